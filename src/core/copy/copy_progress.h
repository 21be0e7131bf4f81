#pragma once

#include <QString>

namespace diskferry {

// The processed share of a run in percent: done / total * 100 in floating point, rounded to the
// nearest integer with halves going to the even one (1 of 8 gives 12, 3 of 8 gives 38).
int processedPercent(int done, int total);

// "Скопировано: <copied> из <total> файлов"
QString copiedLabelText(int copied, int total);

}  // namespace diskferry
