#include "copy/copy_progress.h"
#include "shell/said.h"

#include <cmath>

namespace diskferry {

int processedPercent(int done, int total) {
  const double share = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  // Halves to even whatever the floating-point rounding mode happens to be.
  const double below = std::floor(share);
  const double fraction = share - below;
  double rounded = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) rounded = below + 1.0;
  return static_cast<int>(rounded);
}

QString copiedLabelText(int copied, int total) {
  return Said::tr("Скопировано: %1 из %2 файлов").arg(copied).arg(total);
}

}  // namespace diskferry
