#pragma once

#include <QString>
#include <cstdint>

namespace diskferry {

// Where a run without a window stands: item index (from 0) of total, its list line, and of its
// upload the bytes sent of size over seconds (size -1 while no upload is under way).
struct ProgressState {
  int index = 0;
  int total = 0;
  QString line;
  std::int64_t sent = 0;
  std::int64_t size = -1;
  double seconds = 0;
};

// "[3/10] docs/a.pdf  12,3 МиБ из 100,0 МиБ  12%  4,5 МиБ/с  осталось 0:20", at most width - 1
// characters (a line as wide as the terminal would wrap and could not be redrawn in place): the list
// line gives way in its middle first. The rate and the time left appear once there is a rate to tell.
QString progressLineText(const ProgressState& state, int width);

// A size as the line shows it: "512 Б", "1,5 КиБ", "12,3 МиБ", "2,0 ГиБ".
QString byteSizeText(std::int64_t bytes);

}  // namespace diskferry
