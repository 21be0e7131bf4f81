/*
 * Centres the frame, then clamps left and top separately, so an oversized window spills over right
 * and bottom.
 */
#include "window/window_placement.h"

#include <algorithm>

namespace diskferry {

QPoint windowPlacement(const QSize& window, const QRect& available) {
  QRect frame(QPoint(0, 0), window);
  frame.moveCenter(available.center());
  return {std::max(frame.left(), available.left()), std::max(frame.top(), available.top())};
}

}  // namespace diskferry
