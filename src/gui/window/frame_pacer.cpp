#include "window/frame_pacer.h"

#include <QWidget>

namespace diskferry {

FramePacer::FramePacer(std::chrono::milliseconds frame, QObject* parent) : QObject(parent), m_frame(frame) {
  m_frameEnd.setSingleShot(true);
  m_frameEnd.setTimerType(Qt::PreciseTimer);
  connect(&m_frameEnd, &QTimer::timeout, this, &FramePacer::release);
}

void FramePacer::changing(QWidget* control) {
  // A hidden control paints nothing anyway; a held one is painted at the frame's end. A window of
  // its own is not held: enabling its updates again does not bring its paint back.
  if (!control->isVisible() || control->isWindow() || m_held.contains(control)) return;
  const auto since = std::chrono::milliseconds(m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : m_frame.count());
  if (since >= m_frame) {
    m_sinceFrame.start();
    return;
  }
  control->setUpdatesEnabled(false);
  m_held.append(control);
  if (!m_frameEnd.isActive()) m_frameEnd.start(m_frame - since);
}

void FramePacer::release() {
  // Painted here and now: a paint merely scheduled would find the control held again by the next
  // piece's change, and a steady transfer would never show.
  for (const QPointer<QWidget>& control : std::as_const(m_held)) {
    if (!control) continue;
    control->setUpdatesEnabled(true);
    control->repaint();
  }
  m_held.clear();
  m_sinceFrame.start();
}

}  // namespace diskferry
