#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "config/settings.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"
#include "support/random_bytes.h"

namespace diskferry {
namespace {

using test::randomBytes;

// The window offscreen, signed in to an emulator, with [copy] settings of the test's own, in a
// working directory where the test writes list.txt and the listed files; the destination is dest/.
class ParallelRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.isRunning());
    m_emulator.createFolder(QStringLiteral("dest"));
    m_previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_work.path()));
  }

  void TearDown() override {
    m_window.reset();
    QDir::setCurrent(m_previous);
  }

  void openWindow(const std::vector<std::pair<QString, QString>>& copySettings) {
    {
      QSettings ini(m_emulator.settingsFile(), QSettings::IniFormat);
      for (const auto& [key, value] : copySettings) ini.setValue(QStringLiteral("copy/") + key, value);
    }
    m_window = std::make_unique<TfrmYaDisk>(Settings::load(m_emulator.settingsFile()));
    m_window->Token = m_emulator.obtainToken();
    m_window->Edit2->setText(QStringLiteral("dest/"));
  }

  static void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  // Writes the files (each `size` random bytes) and list.txt naming them.
  void writeItems(const QStringList& lines, qsizetype size) {
    for (const QString& line : lines) writeFile(line, randomBytes(size));
    writeFile(QStringLiteral("list.txt"), lines.join(u'\n').toUtf8());
  }

  QStringList logLines() const {
    const QString text = m_window->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
  }

  int listings() const {
    int count = 0;
    for (const QByteArray& request : m_emulator.journalRequests())
      if (request.startsWith("GET /v1/disk/resources?path=")) ++count;
    return count;
  }

  test::EmulatorProcess m_emulator;
  QTemporaryDir m_work;
  QString m_previous;
  std::unique_ptr<TfrmYaDisk> m_window;
};

// The first item's link is held back: the items after it end first, and the counters, the bar and
// the label move with them, but no line is written before the first item has ended; the lines then
// come in list order, a failed link and a missing file among them, and the run goes on past both.
TEST_F(ParallelRunTest, LinesKeepListOrderWhileCountersMoveAsItemsEnd) {
  openWindow({{QStringLiteral("parallel"), QStringLiteral("3")}});
  const QStringList lines = {QStringLiteral("f1.txt"), QStringLiteral("f2.txt"), QStringLiteral("f3.txt"),
                             QStringLiteral("f4.txt"), QStringLiteral("f5.txt"), QStringLiteral("f6.txt")};
  writeItems(lines, 2000);
  QFile::remove(QStringLiteral("f5.txt"));
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
      R"([{"method":"GET","path":"/v1/disk/resources/upload?path=dest/f1.txt","delay_ms":1500},
          {"method":"GET","path":"/v1/disk/resources/upload?path=dest/f3.txt","status":503}])")));
  // What the log held each time the overall bar moved.
  QList<std::pair<int, int>> barAndLines;
  QObject::connect(m_window->ProgressBarTotal, &QProgressBar::valueChanged, m_window.get(),
                   [this, &barAndLines](int value) {
                     barAndLines.append({value, int(logLines().size())});
                   });

  m_window->Button3->click();

  EXPECT_EQ(
      logLines(),
      (QStringList{QStringLiteral("Ошибка копирования файла: f3.txt"),
                   QStringLiteral("Ошибка копирования файла: f5.txt, ErrorMessage: Cannot open file \"%1/f5.txt\". %2")
                       .arg(QDir::currentPath(), QString::fromLocal8Bit(std::strerror(ENOENT)))}));
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 4 из 6 файлов"));
  ASSERT_EQ(barAndLines.size(), 6);
  EXPECT_EQ(barAndLines.at(4), (std::pair<int, int>{83, 0})) << "five items ended, their lines wait for the first";
  EXPECT_EQ(barAndLines.at(5).first, 100);
  for (const char* name : {"dest/f1.txt", "dest/f2.txt", "dest/f4.txt", "dest/f6.txt"})
    EXPECT_TRUE(m_emulator.exists(QLatin1String(name))) << name;
}

// Pause holds every upload in flight at its next piece for longer than the read time-out, and none
// of them times out; released, they all land. The current-transfer bar tells the bytes of every
// upload in flight of their sizes together.
TEST_F(ParallelRunTest, PauseHoldsEveryTransferPastTheReadTimeOutAndTheBarSumsThem) {
  openWindow({{QStringLiteral("parallel"), QStringLiteral("4")}});
  m_window->idHTTP.setReadTimeout(300);
  constexpr qsizetype kSize = 8 * 1024 * 1024;
  const QStringList lines = {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin"),
                             QStringLiteral("d.bin")};
  writeItems(lines, kSize);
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
  for (const QString& line : lines)
    EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/") + line)) << line.toStdString();
}

// Stop with three uploads in flight cuts all three: each fails as a stopped item does, in list order,
// the interruption line follows once, and no later item begins.
TEST_F(ParallelRunTest, StopCutsEveryTransferInFlightAndTheInterruptionLineFollowsOnce) {
  openWindow({{QStringLiteral("parallel"), QStringLiteral("3")}});
  constexpr qsizetype kSize = 1024 * 1024;
  QStringList lines;
  for (int i = 1; i <= 6; ++i) lines << QStringLiteral("f%1.bin").arg(i);
  writeItems(lines, kSize);
  // The answers are held once the bodies are in, so the three are in flight when Stop comes.
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/upload-target/","times":3,"delay_after_body_ms":5000})")));
  QObject::connect(m_window->ProgressBarCurrent, &QProgressBar::valueChanged, m_window.get(), [this](int value) {
    if (value == 3 * kSize && !m_window->FlsStopCopy) m_window->Button5->click();
  });

  m_window->Button3->click();

  EXPECT_EQ(logLines(),
            (QStringList{
                QStringLiteral("Ошибка копирования файла: f1.bin, ErrorMessage: Connection Closed Gracefully."),
                QStringLiteral("Ошибка копирования файла: f2.bin, ErrorMessage: Connection Closed Gracefully."),
                QStringLiteral("Ошибка копирования файла: f3.bin, ErrorMessage: Connection Closed Gracefully."),
                QStringLiteral("Операция копирования прервана пользователем"),
            }));
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 0 из 6 файлов"));
  EXPECT_EQ(m_window->ProgressBarTotal->value(), 50);
  for (int i = 0; i < lines.size(); ++i)
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("/dest/") + lines.at(i)), i < 3 ? 1 : 0)
        << lines.at(i).toStdString();
}

// With trust_ensured_folders, each level is listed at most once in the run, however many items lie in
// it, and not at all under a level the run has made; without, every item lists its whole chain,
// as before. Side by side the same holds, and a retried
// link and a late answer go the serial way for their item.
TEST_F(ParallelRunTest, EnsuredFoldersAreListedOncePerRunWhenTrusted) {
  struct Case {
    const char* trust;
    const char* parallel;
    int listings;
  };
  const QStringList lines = {QStringLiteral("a/b/1.txt"), QStringLiteral("a/b/2.txt"), QStringLiteral("a/c/3.txt"),
                             QStringLiteral("a/b/4.txt")};
  // Untrusted, 3 per item. Trusted: dest and a for the first item; b and c, under the a the run has
  // made, are made unasked.
  for (const Case& c : {Case{"false", "1", 12}, Case{"true", "1", 2}, Case{"true", "3", 2}}) {
    SCOPED_TRACE(std::string("trust ") + c.trust + ", parallel " + c.parallel);
    QDir(m_emulator.localPath(QStringLiteral("dest/a"))).removeRecursively();
    m_emulator.clearJournal();
    writeItems(lines, 100);
    ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
        R"({"method":"GET","path":"/v1/disk/resources/upload?path=dest/a/b/2.txt","status":503,"retry_after":0})")));
    openWindow({{QStringLiteral("trust_ensured_folders"), QLatin1String(c.trust)},
                {QStringLiteral("parallel"), QLatin1String(c.parallel)},
                {QStringLiteral("retries"), QStringLiteral("1")}});

    m_window->Button3->click();

    EXPECT_EQ(logLines(), QStringList());
    EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 4 из 4 файлов"));
    EXPECT_EQ(listings(), c.listings);
  }
}

// A trusted folder deleted remotely during the run: the next item's link is refused and the item
// fails; it never counts as copied.
TEST_F(ParallelRunTest, ATrustedFolderDeletedMidRunFailsTheItemsInIt) {
  openWindow({{QStringLiteral("trust_ensured_folders"), QStringLiteral("true")}});
  writeItems({QStringLiteral("a/1.txt"), QStringLiteral("a/2.txt")}, 100);
  QObject::connect(m_window->ProgressBarTotal, &QProgressBar::valueChanged, m_window.get(), [this](int value) {
    if (value == 50) QDir(m_emulator.localPath(QStringLiteral("dest/a"))).removeRecursively();
  });

  m_window->Button3->click();

  EXPECT_EQ(logLines(), QStringList{QStringLiteral("Ошибка копирования файла: a/2.txt")});
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 1 из 2 файлов"));
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/a")));
}

// An answer held past the read time-out, side by side: the item is settled by its operation, as in
// the run one item after the other, while the other items go on.
TEST_F(ParallelRunTest, ALateAnswerIsSettledByItsOperation) {
  openWindow({{QStringLiteral("parallel"), QStringLiteral("2")}});
  m_window->idHTTP.setReadTimeout(500);
  writeItems({QStringLiteral("late.bin"), QStringLiteral("next.bin")}, 1000);
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_ms":1500})")));

  m_window->Button3->click();

  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 2 из 2 файлов"));
}

// The upload host closes every connection after its answer: each lane connects to it again for its
// next file and resumes the TLS session its run already made there, instead of a full handshake.
TEST_F(ParallelRunTest, LanesConnectingAgainResumeTheirTlsSessions) {
  openWindow({{QStringLiteral("parallel"), QStringLiteral("2")}});
  const QStringList lines = {QStringLiteral("r1.txt"), QStringLiteral("r2.txt"), QStringLiteral("r3.txt"),
                             QStringLiteral("r4.txt"), QStringLiteral("r5.txt"), QStringLiteral("r6.txt"),
                             QStringLiteral("r7.txt"), QStringLiteral("r8.txt"), QStringLiteral("r9.txt"),
                             QStringLiteral("r10.txt")};
  writeItems(lines, 1000);
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/upload-target/","connection_close":true,"times":100})")));
  const auto uploadCount = [this](const char* group) {
    return m_emulator.stats().value(QLatin1String(group)).toObject().value(QStringLiteral("upload")).toInt();
  };

  m_window->Button3->click();

  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 10 из 10 файлов"));
  EXPECT_EQ(uploadCount("tls_handshakes"), 10) << "one connection per upload";
  // Every connection made again offers the run's session. How many the service takes varies with
  // the timing of the two lanes (all or all but one here, about half under the sanitizers); without
  // the run's shared sessions it would take none.
  EXPECT_GT(uploadCount("tls_resumed"), 0) << "a full handshake per upload";
}

// Every lane is busy with a held upload: the next item's new folder is made meanwhile, so that the
// item can start as soon as a lane comes free instead of waiting for its folder's round trips then.
TEST_F(ParallelRunTest, TheNextItemsFolderIsMadeWhileEveryLaneIsBusy) {
  openWindow({{QStringLiteral("parallel"), QStringLiteral("2")},
              {QStringLiteral("trust_ensured_folders"), QStringLiteral("true")}});
  writeItems({QStringLiteral("a/f1.txt"), QStringLiteral("a/f2.txt"), QStringLiteral("c/f3.txt")}, 1000);
  ASSERT_TRUE(
      m_emulator.addFault(QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_ms":800,"times":2})")));
  QList<bool> folderMadeWhenAnItemEnded;
  QObject::connect(m_window->ProgressBarTotal, &QProgressBar::valueChanged, m_window.get(),
                   [this, &folderMadeWhenAnItemEnded](int value) {
                     if (value > 0) folderMadeWhenAnItemEnded.append(m_emulator.exists(QStringLiteral("dest/c")));
                   });

  m_window->Button3->click();

  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 3 из 3 файлов"));
  ASSERT_FALSE(folderMadeWhenAnItemEnded.isEmpty());
  EXPECT_TRUE(folderMadeWhenAnItemEnded.first()) << "dest/c was made only once a lane came free";
}

// A new folder's creation is slow: the lane that comes free meanwhile takes the items after it whose
// folder the run has made already, and they end before it; their lines still wait for the item
// before them, and come in list order.
TEST_F(ParallelRunTest, ALaneTakesALaterItemInAFolderMadeAlreadyWhileANewFolderIsMade) {
  openWindow({{QStringLiteral("parallel"), QStringLiteral("2")},
              {QStringLiteral("trust_ensured_folders"), QStringLiteral("true")}});
  writeItems(
      {QStringLiteral("a/f1.txt"), QStringLiteral("b/f2.txt"), QStringLiteral("a/f3.txt"), QStringLiteral("a/f4.txt")},
      1000);
  QFile::remove(QStringLiteral("a/f3.txt"));
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/v1/disk/resources/?path=dest/b","delay_ms":1500})")));
  // Whether b/f2.txt had got as far as its link, and how many lines the log held, as each item ended.
  struct Moved {
    bool linkAsked;
    qsizetype lines;
  };
  QList<Moved> moves;
  QObject::connect(m_window->ProgressBarTotal, &QProgressBar::valueChanged, m_window.get(), [&, this](int value) {
    if (value == 0) return;
    const QList<QByteArray> requests = m_emulator.journalRequests();
    const bool linkAsked = std::any_of(requests.begin(), requests.end(), [](const QByteArray& request) {
      return request.startsWith("GET /v1/disk/resources/upload?path=dest/b/f2.txt");
    });
    moves.append({linkAsked, logLines().size()});
  });

  m_window->Button3->click();

  EXPECT_EQ(logLines(), QStringList{QStringLiteral("Ошибка копирования файла: a/f3.txt, ErrorMessage: Cannot open "
                                                   "file \"%1/a/f3.txt\". %2")
                                        .arg(QDir::currentPath(), QString::fromLocal8Bit(std::strerror(ENOENT)))});
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 3 из 4 файлов"));
  ASSERT_EQ(moves.size(), 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(moves.at(i).linkAsked) << "item end " << i << " waited for dest/b";
    EXPECT_EQ(moves.at(i).lines, 0) << "a/f3.txt's line came before b/f2.txt had ended";
  }
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/b/f2.txt")));
}

// Every lane is busy with a held upload: the next item asks its upload link meanwhile, so the lane
// that comes free has only the upload to carry. Each file still costs one link and one upload.
TEST_F(ParallelRunTest, TheNextItemAsksItsLinkWhileEveryLaneIsBusy) {
  openWindow({{QStringLiteral("parallel"), QStringLiteral("2")}});
  writeItems({QStringLiteral("f1.txt"), QStringLiteral("f2.txt"), QStringLiteral("f3.txt")}, 1000);
  ASSERT_TRUE(
      m_emulator.addFault(QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_ms":800,"times":2})")));
  const auto linksAsked = [this] {
    int count = 0;
    for (const QByteArray& request : m_emulator.journalRequests())
      if (request.startsWith("GET /v1/disk/resources/upload?")) ++count;
    return count;
  };
  QList<int> linksWhenAnItemEnded;
  QObject::connect(m_window->ProgressBarTotal, &QProgressBar::valueChanged, m_window.get(), [&](int value) {
    if (value > 0) linksWhenAnItemEnded.append(linksAsked());
  });

  m_window->Button3->click();

  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 3 из 3 файлов"));
  ASSERT_FALSE(linksWhenAnItemEnded.isEmpty());
  EXPECT_EQ(linksWhenAnItemEnded.first(), 3) << "f3.txt's link was asked only once a lane came free";
  EXPECT_EQ(linksAsked(), 3);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("/dest/f3.txt")), 1);
}

}  // namespace
}  // namespace diskferry
