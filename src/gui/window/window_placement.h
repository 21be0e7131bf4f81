#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace diskferry {

// Where a window of the given size opens on a screen whose free area (without panels and docks) is
// available: centred on it, but never beyond its top or left edge, so that a window larger than the
// area (a small screen, a large scale factor) keeps its title bar and its first controls in reach.
QPoint windowPlacement(const QSize& window, const QRect& available);

}  // namespace diskferry
