#include "window/frame_pacer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QProgressBar>
#include <QTest>

namespace diskferry {
namespace {

// A bar in a shown window, and the values it showed each time it was painted.
class PacedBar : public QObject {
 public:
  PacedBar() : bar(&window) {
    window.resize(320, 40);
    bar.setGeometry(10, 10, 300, 20);
    bar.setTextVisible(false);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    bar.installEventFilter(this);
  }

  QWidget window;
  QProgressBar bar;
  FramePacer pacer{std::chrono::milliseconds(16)};
  QList<int> painted;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted << bar.value();
    return false;
  }
};

// A bar moved once per piece of a transfer, the events handled between pieces, paints about once
// a frame, not once per move; its value and signals follow every move, and its last state is
// painted once the frame is over.
TEST(FramePacer, AControlChangedOftenPaintsOnceAFrameAndEndsShowingItsLastState) {
  PacedBar paced;
  paced.bar.setRange(0, 1000);
  int signalled = 0;
  QObject::connect(&paced.bar, &QProgressBar::valueChanged, [&signalled] { ++signalled; });

  QElapsedTimer clock;
  clock.start();
  int moves = 0;
  while (clock.elapsed() < 300) {
    QCoreApplication::processEvents();
    paced.pacer.changing(&paced.bar);
    paced.bar.setValue(++moves % 1000);  // every frame's worth of moves needs a paint
  }
  const qint64 elapsed = clock.elapsed();
  EXPECT_EQ(signalled, moves);
  EXPECT_LE(paced.painted.size(), elapsed / 16 + 2) << moves << " moves in " << elapsed << " ms";
  EXPECT_GE(paced.painted.size(), elapsed / 64) << "painted while the moves go on";

  const QDeadlineTimer deadline(5000);
  while ((paced.painted.isEmpty() || paced.painted.last() != moves % 1000) && !deadline.hasExpired())
    QTest::qWait(10);
  ASSERT_FALSE(paced.painted.isEmpty());
  EXPECT_EQ(paced.painted.last(), moves % 1000);
  EXPECT_TRUE(paced.bar.updatesEnabled());
}

// A change that comes after a quiet frame is painted at once, as without the pacer.
TEST(FramePacer, AChangeAfterAQuietFramePaintsAtOnce) {
  PacedBar paced;
  paced.bar.setRange(0, 100);
  QTest::qWait(40);
  paced.painted.clear();
  paced.pacer.changing(&paced.bar);
  paced.bar.setValue(50);
  EXPECT_EQ(paced.painted, QList<int>{50});
}

}  // namespace
}  // namespace diskferry
