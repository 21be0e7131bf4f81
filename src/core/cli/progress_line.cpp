/*
 * Builds the one-line text of a run's progress from its current state. progressLineText puts the
 * counter first and the figures last, formatting them with byteSizeText and durationText, and
 * gives the item's name whatever width is left. Everything comes from the arguments, so no state
 * is kept between calls.
 */
#include "cli/progress_line.h"

#include <QStringList>
#include <cmath>

#include "shell/log_line.h"
#include "shell/said.h"

namespace diskferry {

namespace {

// Half a second of an upload is too little to tell its rate by.
constexpr double kLeastSecondsForRate = 0.5;

// Minutes are padded only after an hour: 65 gives 1:05, 3725 gives 1:02:05.
QString durationText(std::int64_t seconds) {
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  const QString rest = QStringLiteral("%1:%2").arg(minutes).arg(seconds % 60, 2, 10, QLatin1Char('0'));
  if (hours == 0) return rest;
  return QStringLiteral("%1:%2").arg(hours).arg(rest.rightJustified(5, QLatin1Char('0')));
}

}  // namespace

QString byteSizeText(std::int64_t bytes) {
  const QString units[] = {Said::tr("КиБ"), Said::tr("МиБ"), Said::tr("ГиБ"), Said::tr("ТиБ"), Said::tr("ПиБ")};
  if (bytes < 1024) return Said::tr("%1 Б").arg(bytes);
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Past the last unit the number just grows, so the index stays inside the array.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  return saidLocale().toString(value, 'f', 1) + u' ' + units[unit];
}

QString progressLineText(const ProgressState& state, int width) {
  const QString counter = QStringLiteral("[%1/%2] ").arg(state.index + 1).arg(state.total);
  QStringList figures;
  if (state.size >= 0) {
    figures << byteSizeText(state.sent) + Said::tr(" из ") + byteSizeText(state.size);
    // An empty file gets no percentage, which would divide by zero.
    if (state.size > 0) figures << QStringLiteral("%1%").arg(state.sent * 100 / state.size);
    if (state.seconds >= kLeastSecondsForRate && state.sent > 0) {
      const double rate = static_cast<double>(state.sent) / state.seconds;
      figures << byteSizeText(static_cast<std::int64_t>(rate)) + Said::tr("/с");
      const double left = static_cast<double>(state.size - state.sent) / rate;
      figures << Said::tr("осталось ") + durationText(static_cast<std::int64_t>(std::ceil(left)));
    }
  }
  const QString tail = figures.isEmpty() ? QString() : QStringLiteral("  ") + figures.join(QStringLiteral("  "));
  QString name = oneTerminalLine(state.line);
  const qsizetype room = qsizetype(width) - 1 - counter.size() - tail.size();
  if (name.size() > room) {
    // The beginning and the end of a path tell the most: the middle gives way.
    const qsizetype kept = std::max<qsizetype>(room - 1, 0);
    // An odd count favours the beginning: with room for 8, 7 are kept, 4 before the ellipsis and 3
    // after it.
    name = kept == 0 ? QString() : name.left(kept - kept / 2) + QStringLiteral("…") + name.right(kept / 2);
  }
  // The counter and figures alone can be too wide for a narrow terminal. The floor of 0 matters
  // because left() returns the whole string for a negative length.
  return (counter + name + tail).left(std::max(width - 1, 0));
}

}  // namespace diskferry
