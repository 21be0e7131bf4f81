#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

class QWidget;

namespace diskferry {

// Keeps controls that change far more often than a screen shows from painting more often than
// once a frame. The transfer bar moves with every 32 KiB piece (thousands of times a second on a
// fast link) and a run of small files changes the bars and the label several times per file, and
// QProgressBar::setValue paints at once. A change that comes within a frame of the last paint is
// held instead (the control's updates are off) and painted once the frame is over, with whatever
// the control shows by then, so the last state always shows. The controls' values and signals are
// not touched; only when they are painted. Only controls inside a window are held.
class FramePacer : public QObject {
 public:
  explicit FramePacer(std::chrono::milliseconds frame, QObject* parent = nullptr);

  // Called just before the control changes.
  void changing(QWidget* control);

 private:
  void release();

  std::chrono::milliseconds m_frame;
  QElapsedTimer m_sinceFrame;  // since a change was last let through or the held ones painted
  QTimer m_frameEnd;
  QList<QPointer<QWidget>> m_held;
};

}  // namespace diskferry
