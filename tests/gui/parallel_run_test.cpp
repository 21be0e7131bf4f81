#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "window/main_window.h"
#include "support/copy_window_fixture.h"
#include "support/qt_print.h"
#include "support/random_bytes.h"

namespace diskferry {
namespace {

using test::randomBytes;

// The window's bars and label over a run with transfers side by side; what the run itself does side
// by side is tested in the core, against a recording report (copy_policy_test).
class ParallelRunTest : public test::CopyWindowFixture {};

// Pause holds every upload in flight at its next piece for longer than the read time-out, and none
// of them times out; released, they all land. The current-transfer bar tells the bytes of every
// upload in flight of their sizes together.
TEST_F(ParallelRunTest, PauseHoldsEveryTransferPastTheReadTimeOutAndTheBarSumsThem) {
  reopenWithSettings({{QStringLiteral("copy/parallel"), QStringLiteral("4")}});
  m_window->idHTTP.setReadTimeout(300);
  constexpr qsizetype kSize = 8 * 1024 * 1024;
  const QStringList lines = {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin"),
                             QStringLiteral("d.bin")};
  for (const QString& line : lines) writeFile(line, randomBytes(kSize));
  writeList(lines);
  // Paused once three are in flight; what the bar shows is read once the pieces under way have gone
  // out, and again after more than twice the read time-out.
  bool paused = false;
  int held = -1;
  int heldAfter = -1;
  int widest = 0;
  QObject::connect(m_window->ProgressBarCurrent, &QProgressBar::valueChanged, m_window.get(), [&, this](int value) {
    widest = std::max(widest, m_window->ProgressBarCurrent->maximum());
    if (paused || m_window->ProgressBarCurrent->maximum() < 3 * kSize || value == 0) return;
    paused = true;
    m_window->Button6->click();  // Pause
    QTimer::singleShot(200, m_window.get(), [&, this] { held = m_window->ProgressBarCurrent->value(); });
    QTimer::singleShot(1000, m_window.get(), [&, this] {
      heldAfter = m_window->ProgressBarCurrent->value();
      m_window->Button6->click();  // and on
    });
  });

  m_window->Button3->click();

  ASSERT_GE(held, 0) << "three uploads were never in flight at once";
  EXPECT_EQ(heldAfter, held) << "nothing moved while paused";
  EXPECT_GE(widest, 3 * kSize);
  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 4 из 4 файлов"));
  EXPECT_EQ(m_window->ProgressBarTotal->value(), 100);
  for (const QString& line : lines)
    EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/") + line)) << line.toStdString();
}

}  // namespace
}  // namespace diskferry
