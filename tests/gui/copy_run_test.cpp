#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "copy/copy_engine.h"
#include "copy/copy_progress.h"
#include "copy/overdue_upload.h"
#include "disk/disk_requests.h"
#include "fixtures/raw_server.h"
#include "http/http_client.h"
#include "shell/run_control.h"
#include "support/copy_window_fixture.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"
#include "support/random_bytes.h"
#include "window/desktop_notifier.h"
#include "window/main_window.h"

namespace diskferry {
namespace {

using test::randomBytes;

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

qint64 requests(const QJsonObject& stats, const char* kind) {
  return stats.value(QStringLiteral("requests")).toObject().value(QLatin1String(kind)).toInteger();
}

// The shared window fixture, and the positions of the overall bar.
class CopyRunTest : public test::CopyWindowFixture {
 protected:
  // Every position the overall bar takes from now on.
  std::shared_ptr<QList<int>> recordTotalBar() {
    auto values = std::make_shared<QList<int>>();
    QObject::connect(m_window->ProgressBarTotal, &QProgressBar::valueChanged, m_window.get(),
                     [values](int value) { values->append(value); });
    return values;
  }
};

TEST_F(CopyRunTest, EightFilesLandWithTheirBytesWhileTheBarStepsAndTheLabelCounts) {
  const QString absolute = m_work.filePath(QStringLiteral("abs/файл.bin"));
  const QStringList lines = {
      QStringLiteral("Документы/отчёт за май.txt"),
      QStringLiteral("R&D/a+b #1.bin"),
      QStringLiteral("plain.txt"),
      QStringLiteral("deep/er/est/x.bin"),
      QStringLiteral("Фото 2024/снимок 1.jpg"),
      QStringLiteral("100% ok/=?;'() a:b.txt"),
      QStringLiteral("big/piece by piece.bin"),
      absolute,
  };
  QList<QByteArray> contents;
  for (const QString& line : lines) {
    contents << randomBytes(line.startsWith(QLatin1String("big/")) ? 200000 : 1000 + contents.size());
    writeFile(line, contents.last());
  }
  writeList(lines);
  const auto bar = recordTotalBar();
  // A Start pressed inside the run's own transfer events must find the run busy and do nothing.
  QList<bool> busy;
  QObject::connect(m_window->ProgressBarCurrent, &QProgressBar::valueChanged, m_window.get(), [this, &busy] {
    busy << m_window->FlsConnect;
    if (busy.size() == 3) m_window->Button3->click();
  });

  m_window->Button3->click();

  EXPECT_EQ(*bar, (QList<int>{12, 25, 38, 50, 62, 75, 88, 100}));
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 8 из 8 файлов"));
  EXPECT_EQ(logLines(), QStringList());
  EXPECT_FALSE(m_window->FlsConnect);
  EXPECT_GE(busy.size(), 3);
  EXPECT_EQ(busy.count(false), 0);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString remote = QStringLiteral("dest/") + (i == 7 ? absolute.mid(1) : lines.at(i));
    SCOPED_TRACE(remote.toStdString());
    ASSERT_TRUE(m_emulator.exists(remote));
    EXPECT_EQ(sha256(m_emulator.readFile(remote)), sha256(contents.at(i)));
  }
}

TEST_F(CopyRunTest, FolderChainListsEveryLevelAndCreatesOnlyWhatIsMissing) {
  m_emulator.clearJournal();
  const QString directory = QStringLiteral("dest/Фото/a b/");
  QString error = QStringLiteral("stale");
  for (const char* name : {"x.txt", "y.txt"}) {
    EXPECT_EQ(m_window->ChangeFolderYandexDisk(directory, QLatin1String(name), error),
              QStringLiteral("dest/%D0%A4%D0%BE%D1%82%D0%BE/a%20b/") + QLatin1String(name));
    EXPECT_EQ(error, QString());
  }
  QStringList requestLines;
  for (const QByteArray& block : m_emulator.journalRequests())
    requestLines << QString::fromUtf8(block.left(block.indexOf("\r\n")));
  const QString foto = QStringLiteral("dest/%D0%A4%D0%BE%D1%82%D0%BE");
  EXPECT_EQ(requestLines, (QStringList{
                              "GET /v1/disk/resources?path=dest HTTP/1.1",
                              "GET /v1/disk/resources?path=" + foto + " HTTP/1.1",
                              "PUT /v1/disk/resources/?path=" + foto + " HTTP/1.1",
                              "GET /v1/disk/resources?path=" + foto + "/a%20b HTTP/1.1",
                              "PUT /v1/disk/resources/?path=" + foto + "/a%20b HTTP/1.1",
                              "GET /v1/disk/resources?path=dest HTTP/1.1",
                              "GET /v1/disk/resources?path=" + foto + " HTTP/1.1",
                              "GET /v1/disk/resources?path=" + foto + "/a%20b HTTP/1.1",
                          }));
}

// A level holding more than one page of entries still costs one listing: only whether it can be
// listed counts, so no further page is asked for (and none can fail and make it look missing).
TEST_F(CopyRunTest, FolderChainAsksOneListingPerLevelHoweverFullTheLevelIs) {
  for (int i = 0; i < 25; ++i) m_emulator.createFile(QStringLiteral("dest/f%1.txt").arg(i), "f");
  ASSERT_TRUE(
      m_emulator.addFault(QStringLiteral(R"({"method":"GET","path":"/v1/disk/resources?path=dest&","status":500})")));
  m_emulator.clearJournal();
  QString error = QStringLiteral("stale");
  EXPECT_EQ(m_window->ChangeFolderYandexDisk(QStringLiteral("dest/sub/"), QStringLiteral("x.txt"), error),
            QStringLiteral("dest/sub/x.txt"));
  EXPECT_EQ(error, QString());
  QStringList requestLines;
  for (const QByteArray& block : m_emulator.journalRequests())
    requestLines << QString::fromUtf8(block.left(block.indexOf("\r\n")));
  EXPECT_EQ(requestLines, (QStringList{
                              "GET /v1/disk/resources?path=dest HTTP/1.1",
                              "GET /v1/disk/resources?path=dest/sub HTTP/1.1",
                              "PUT /v1/disk/resources/?path=dest/sub HTTP/1.1",
                          }));
}

// A FIFO named in the list would hold an open for reading until some writer came; it fails its item
// at the open, like any file that cannot be opened, and the run goes on.
TEST_F(CopyRunTest, AFifoInTheListFailsItsItemAndTheRunGoesOn) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0) << std::strerror(errno);
  writeFile(QStringLiteral("after.txt"), "after");
  writeList({QStringLiteral("fifo"), QStringLiteral("after.txt")});
  // Should the open wait after all, a writer comes by, so that the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread rescue([&done] {
    for (int tick = 0; !done; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (tick >= 30 && tick % 10 == 0)
        if (const int fd = ::open("fifo", O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
  });

  m_window->Button3Click();
  done = true;
  rescue.join();

  EXPECT_EQ(logLines(), QStringList{QStringLiteral("Ошибка копирования файла: fifo, ErrorMessage: "
                                                   "Cannot open file \"%1/fifo\". %2")
                                        .arg(QDir::currentPath(), QString::fromLocal8Bit(std::strerror(EOPNOTSUPP)))});
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 1 из 2 файлов"));
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/after.txt")), "after");
}

TEST_F(CopyRunTest, ThreeItemsFailEachWithItsOwnLineAndTheRunGoesOn) {
  writeFile(QStringLiteral("chain/sub/a.txt"), "a");
  writeFile(QStringLiteral("link.txt"), "b");
  writeFile(QStringLiteral("put.txt"), "c");
  writeList({QStringLiteral("chain/sub/a.txt"), QStringLiteral("link.txt"), QStringLiteral("put.txt")});
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
      R"([{"method":"PUT","path":"/v1/disk/resources/?path=dest/chain/sub","status":500},
          {"method":"GET","path":"/v1/disk/resources/upload?path=dest/link.txt","status":503},
          {"method":"PUT","path":"/upload-target/","status":507}])")));
  const auto bar = recordTotalBar();

  m_window->Button3Click();

  EXPECT_EQ(logLines(),
            (QStringList{
                QStringLiteral("Ошибка копирования файла: chain/sub/a.txt, error: HTTP/1.1 500 Internal Server Error"),
                QStringLiteral("Ошибка копирования файла: link.txt"),
                QStringLiteral("Ошибка копирования файла: put.txt, ErrorMessage: HTTP/1.1 507 Insufficient Storage"),
            }));
  EXPECT_EQ(*bar, (QList<int>{33, 67, 100}));
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 0 из 3 файлов"));
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/chain"))) << "a level made before the failure stays";
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/chain/sub")));
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/put.txt")));
}

// An upload address outside TLS would carry the file and the token in the clear: the item fails
// before anything is sent there, and the run goes on.
TEST_F(CopyRunTest, AnUploadAddressThatIsNotHttpsFailsTheItemUnsent) {
  test::RawServer plain;
  writeFile(QStringLiteral("clear.txt"), "secret");
  writeFile(QStringLiteral("next.txt"), "n");
  writeList({QStringLiteral("clear.txt"), QStringLiteral("next.txt")});
  const QJsonObject fault{
      {"method", "GET"},
      {"path", "/v1/disk/resources/upload?path=dest/clear.txt"},
      {"status", 200},
      {"body", QString::fromStdString(R"({"href":")" + plain.base() + R"(/upload-target/x","method":"PUT"})")}};
  ASSERT_TRUE(m_emulator.addFault(QString::fromUtf8(QJsonDocument(fault).toJson(QJsonDocument::Compact))));

  m_window->Button3Click();

  EXPECT_EQ(logLines(), QStringList{QStringLiteral("Ошибка копирования файла: clear.txt, ErrorMessage: The upload "
                                                   "address is not an https address; the file was not sent.")});
  EXPECT_EQ(plain.connections(), 0);
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 1 из 2 файлов"));
}

TEST_F(CopyRunTest, StopDuringTheThirdOfFiveUploadsFailsItAndEndsTheRun) {
  QStringList lines;
  for (int i = 1; i <= 5; ++i) {
    lines << QStringLiteral("f%1.bin").arg(i);
    writeFile(lines.last(), randomBytes(256 * 1024));
  }
  writeList(lines);
  // Stop is pressed once the third file's body has begun to move.
  QObject::connect(m_window->ProgressBarCurrent, &QProgressBar::valueChanged, m_window.get(), [this](int value) {
    if (value > 0 && m_window->ProgressBarCurrent->maximum() == 256 * 1024 &&
        m_window->Label1->text() == QStringLiteral("Скопировано: 2 из 5 файлов") && !m_window->FlsStopCopy)
      m_window->Button5->click();
  });

  m_window->Button3->click();

  EXPECT_EQ(logLines(),
            (QStringList{
                QStringLiteral("Ошибка копирования файла: f3.bin, ErrorMessage: Connection Closed Gracefully."),
                QStringLiteral("Операция копирования прервана пользователем"),
            }));
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 2 из 5 файлов"));
  EXPECT_EQ(m_window->ProgressBarTotal->value(), 60);
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/f2.bin")));
  for (const char* name : {"dest/f3.bin", "dest/f4.bin", "dest/f5.bin"})
    EXPECT_FALSE(m_emulator.exists(QLatin1String(name))) << name;
}

// [copy] skip_identical and [copy] retries reach Start: the file already there is not sent again (the
// log says how many were not), and the link refused once with 503 is asked again after the pause
// Retry-After asks for.
TEST_F(CopyRunTest, TheSettingsCanAskStartToSkipIdenticalFilesAndToRetry) {
  const QByteArray same = randomBytes(5000);
  writeFile(QStringLiteral("same.bin"), same);
  writeFile(QStringLiteral("new.bin"), "new");
  m_emulator.createFile(QStringLiteral("dest/same.bin"), same);
  writeList({QStringLiteral("same.bin"), QStringLiteral("new.bin")});
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method": "GET", "path": "/v1/disk/resources/upload", "status": 503, "retry_after": 1})")));
  reopenWithSettings({{QStringLiteral("copy/skip_identical"), QStringLiteral("true")},
                      {QStringLiteral("copy/retries"), QStringLiteral("2")}});

  m_window->Button3->click();

  EXPECT_EQ(logLines(), QStringList{QStringLiteral("Без изменений, не отправлено: 1 из 2 файлов")});
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 2 из 2 файлов"));
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/same.bin")), 0);
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/new.bin")), "new");
  EXPECT_EQ(requests(m_emulator.stats(), "upload_link"), 2);
}

// By default Start believes the upload's answer; [copy] verify checks each file on the disk, and one
// told stored that is not there gets its line and is not counted.
TEST_F(CopyRunTest, TheSettingsCanAskStartToCheckEachFileOnTheDisk) {
  writeFile(QStringLiteral("kept.bin"), "kept");
  writeFile(QStringLiteral("lost.bin"), "lost");
  writeList({QStringLiteral("kept.bin"), QStringLiteral("lost.bin")});
  const QString toldStored =
      QStringLiteral(R"({"method": "PUT", "path": "/upload-target/", "contains": "lost.bin", "status": 201})");
  ASSERT_TRUE(m_emulator.addFault(toldStored));
  m_window->Button3->click();
  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 2 из 2 файлов"));

  ASSERT_TRUE(m_emulator.addFault(toldStored));
  reopenWithSettings({{QStringLiteral("copy/verify"), QStringLiteral("true")}});
  m_window->Button3->click();
  EXPECT_EQ(logLines(),
            QStringList{QStringLiteral("Файл не прошёл проверку на Диске: lost.bin: нет на Диске после загрузки")});
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 1 из 2 файлов"));
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/lost.bin")));
}

TEST_F(CopyRunTest, ACopySettingThatCannotBeReadKeepsStartFromRunning) {
  writeFile(QStringLiteral("one.txt"), "1");
  writeList({QStringLiteral("one.txt")});
  reopenWithSettings({{QStringLiteral("copy/retries"), QStringLiteral("many")}});

  m_window->Button3->click();

  EXPECT_EQ(logLines(), QStringList{QStringLiteral("Ошибка настройки: в файле настроек \"%1\" неверное значение "
                                                   "параметра [copy] retries: \"many\"")
                                        .arg(m_emulator.settingsFile())});
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/one.txt")));
}

TEST_F(CopyRunTest, StartAfterStopRunsAndStartWhileBusyDoesNothing) {
  writeFile(QStringLiteral("one.txt"), "1");
  writeList({QStringLiteral("one.txt")});

  m_window->FlsConnect = true;  // another command's request is in flight
  m_window->Button3->click();
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Label1"));
  EXPECT_EQ(logLines(), QStringList());
  m_window->FlsConnect = false;

  m_window->Button5->click();
  m_window->Button3->click();
  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 1 из 1 файлов"));
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/one.txt")));
  EXPECT_FALSE(m_window->FlsStopCopy);
}

TEST_F(CopyRunTest, MissingFileCostsTheChainAndTheLinkThenCannotBeOpened) {
  writeList({QStringLiteral("gone/x.bin")});
  const QJsonObject before = m_emulator.stats();

  m_window->Button3Click();

  const QJsonObject after = m_emulator.stats();
  EXPECT_EQ(logLines(), QStringList{QStringLiteral("Ошибка копирования файла: gone/x.bin, ErrorMessage: "
                                                   "Cannot open file \"%1/gone/x.bin\". %2")
                                        .arg(QDir::currentPath(), QString::fromLocal8Bit(std::strerror(ENOENT)))});
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/gone")));
  EXPECT_EQ(requests(after, "upload_link") - requests(before, "upload_link"), 1);
  EXPECT_EQ(requests(after, "upload") - requests(before, "upload"), 0);
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 0 из 1 файлов"));
}

TEST_F(CopyRunTest, AnEmptyLineIsAnItemThatFailsAgainstTheDestinationItself) {
  writeFile(QStringLiteral("list.txt"), "\n");
  m_window->Button3Click();
  EXPECT_EQ(logLines(), QStringList{QStringLiteral("Ошибка копирования файла: ")});
  EXPECT_EQ(m_window->ProgressBarTotal->value(), 100);
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 0 из 1 файлов"));
}

// The list ends at a NUL, as it always did, and one line says where and how much was left unread.
TEST_F(CopyRunTest, AListCutByANulSaysSo) {
  writeFile(QStringLiteral("one.txt"), "1");
  writeFile(QStringLiteral("list.txt"), QByteArray("one.txt\n\0\nsub/b.txt\n", 20));
  m_window->Button3Click();
  EXPECT_EQ(logLines(),
            QStringList{QStringLiteral("Список файлов обрывается на нулевом байте в строке 2; не прочитано байт: 11")});
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 1 из 1 файлов"));
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/one.txt")));
}

TEST_F(CopyRunTest, NoListOrAnEmptyListRunsNothing) {
  m_window->ProgressBarTotal->setValue(40);
  const QJsonObject before = m_emulator.stats();

  m_window->Button3Click();
  ASSERT_TRUE(QDir().mkdir(QStringLiteral("list.txt")));
  m_window->Button3Click();
  ASSERT_TRUE(QDir().rmdir(QStringLiteral("list.txt")));
  writeFile(QStringLiteral("list.txt"), "");
  m_window->Button3Click();

  const QString missing = QStringLiteral("Ошибка копирования. Список файлов для копирования не найден!");
  EXPECT_EQ(logLines(), (QStringList{missing, missing, QStringLiteral("Отсутствуют данные для копирования")}));
  EXPECT_EQ(m_window->Label1->text(), QString());
  EXPECT_EQ(m_window->ProgressBarTotal->value(), 40);
  const QJsonObject after = m_emulator.stats();
  for (const char* kind : {"list", "create_folder", "upload_link", "upload"})
    EXPECT_EQ(requests(after, kind), requests(before, kind)) << kind;
}

// What the window would tell the desktop.
class RecordingNotifier final : public RunNotifier {
 public:
  explicit RecordingNotifier(std::shared_ptr<QStringList> told) : m_told(std::move(told)) {}
  void notify(const QString& summary, const QString& body) override { *m_told << summary + u'|' + body; }

 private:
  std::shared_ptr<QStringList> m_told;
};

// A user who turned to another window during a long run hears of its end with the counters line the
// window shows; one who watches the window, or whose run was short, is not disturbed.
TEST_F(CopyRunTest, ALongRunThatEndsBehindAnotherWindowIsToldWithItsCounters) {
  writeFile(QStringLiteral("a.txt"), "a");
  writeList({QStringLiteral("a.txt"), QStringLiteral("missing.txt")});
  const struct {
    const char* what;
    std::chrono::milliseconds longRun;
    bool windowActive;
    QStringList told;
  } rows[] = {
      {"long, behind another window",
       std::chrono::milliseconds(0),
       false,
       {QStringLiteral("Копирование завершено|Скопировано: 1 из 2 файлов")}},
      {"long, the window active", std::chrono::milliseconds(0), true, {}},
      {"short, behind another window", TfrmYaDisk::kLongRun, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    QWidget other;
    reopenWithSettings({});
    const auto told = std::make_shared<QStringList>();
    m_window->setRunNotifier(std::make_unique<RecordingNotifier>(told), row.longRun);
    m_window->show();
    QWidget* active = row.windowActive ? static_cast<QWidget*>(m_window.get()) : &other;
    active->show();
    QApplication::setActiveWindow(active);
    ASSERT_TRUE(QTest::qWaitForWindowActive(active));

    m_window->Button3->click();

    EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 1 из 2 файлов"));
    EXPECT_EQ(*told, row.told);
  }
}

// The service may hold its answer to an upload while it processes the body it received, so the
// read time-out passes although the file is about to land. The upload's operation tells: asked
// until it reads success, the item counts as copied.
TEST_F(CopyRunTest, AnAnswerHeldPastTheReadTimeOutIsSettledByTheUploadsOperation) {
  writeFile(QStringLiteral("slow.bin"), randomBytes(100000));
  writeList({QStringLiteral("slow.bin")});
  m_window->idHTTP.setReadTimeout(500);
  ASSERT_TRUE(
      m_emulator.addFault(QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":1500})")));
  const QJsonObject before = m_emulator.stats();

  m_window->Button3Click();

  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 1 из 1 файлов"));
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/slow.bin")));
  // Asked while it was still in progress, and again until it had landed.
  EXPECT_GE(requests(m_emulator.stats(), "operation") - requests(before, "operation"), 2);
}

TEST_F(CopyRunTest, ALateAnswerEndsAsTheServiceSaysOrAsItTimedOutWhenTheServiceCannotSay) {
  struct LateCase {
    const char* name;
    QString faults;  // %1: the upload address, for a link answer of the test's own
    bool withoutOperationId;
    QString errorMessage;  // empty: copied
    bool asked;            // the operation was asked after
  };
  const QString late = QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":1500})");
  const LateCase cases[] = {
      {"the file in place, its answer late",
       QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_ms":1500})"),
       false,
       {},
       true},
      {"the service fails the upload",
       QStringLiteral(
           R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":1500,"operation_failed":true})"),
       false, kUploadFailedByService, true},
      {"the question fails",
       QStringLiteral(R"([%1,{"method":"GET","path":"/v1/disk/operations/","status":500}])").arg(late), false,
       QStringLiteral("Read timed out."), true},
      {"no operation id in the link's answer", late, true, QStringLiteral("Read timed out."), false},
  };
  m_window->idHTTP.setReadTimeout(500);
  int item = 0;
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QStringLiteral("late%1.bin").arg(++item);
    writeFile(name, randomBytes(50000));
    writeList({name});
    if (c.withoutOperationId) {
      const test::HttpReply link =
          m_emulator.request("GET", "/v1/disk/resources/upload?path=dest/" + name.toStdString() + "&overwrite=true",
                             {"Authorization: OAuth " + m_window->Token.toStdString()});
      const QString href = QJsonDocument::fromJson(QByteArray::fromStdString(link.body))
                               .object()
                               .value(QStringLiteral("href"))
                               .toString();
      ASSERT_FALSE(href.isEmpty()) << link.body;
      const QJsonObject answer{{"method", "GET"},
                               {"path", "/v1/disk/resources/upload?path=dest/" + name},
                               {"status", 200},
                               {"body", QString::fromUtf8(QJsonDocument(QJsonObject{{"href", href}}).toJson())}};
      ASSERT_TRUE(m_emulator.addFault(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))));
    }
    ASSERT_TRUE(m_emulator.addFault(c.faults));
    m_window->Memo1->clear();
    const QJsonObject before = m_emulator.stats();

    m_window->Button3Click();

    const QString failed = QStringLiteral("Ошибка копирования файла: ") + name + QStringLiteral(", ErrorMessage: ");
    EXPECT_EQ(logLines(), c.errorMessage.isEmpty() ? QStringList() : QStringList{failed + c.errorMessage});
    EXPECT_EQ(m_window->Label1->text(), copiedLabelText(c.errorMessage.isEmpty() ? 1 : 0, 1));
    EXPECT_EQ(requests(m_emulator.stats(), "operation") > requests(before, "operation"), c.asked);
    m_emulator.clearFaults();
  }
}

// Pause holds the questions after a late answer, the window answering meanwhile; Stop ends them:
// the item fails as a stopped one does and the run ends there.
TEST_F(CopyRunTest, PauseHoldsTheQuestionsAfterALateAnswerAndStopEndsThem) {
  writeFile(QStringLiteral("a.bin"), randomBytes(50000));
  writeFile(QStringLiteral("b.bin"), randomBytes(50000));
  writeList({QStringLiteral("a.bin"), QStringLiteral("b.bin")});
  m_window->idHTTP.setReadTimeout(500);
  // The operation reads "in-progress" until the held answer has gone, long after this test's steps.
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_ms":20000,"operation_held":true})")));
  const qint64 base = requests(m_emulator.stats(), "operation");
  const auto asked = [this, base] { return requests(m_emulator.stats(), "operation") - base; };

  // The steps run from a timer, inside the run, as the user's clicks would.
  enum class Step { AwaitQuestion, Paused, AwaitResumed, Stopped } step = Step::AwaitQuestion;
  qint64 askedWhenPaused = -1, askedAfterPause = -1, askedWhenStopped = -1;
  QElapsedTimer paused;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, m_window.get(), [&] {
    switch (step) {
      case Step::AwaitQuestion:
        if (asked() == 0) return;
        m_window->Button6->click();
        askedWhenPaused = asked();
        paused.start();
        step = Step::Paused;
        return;
      case Step::Paused:
        if (paused.elapsed() < 2500) return;
        askedAfterPause = asked();
        m_window->Button6->click();
        step = Step::AwaitResumed;
        return;
      case Step::AwaitResumed:
        if (asked() == askedAfterPause) return;
        m_window->Button5->click();
        askedWhenStopped = asked();
        step = Step::Stopped;
        return;
      case Step::Stopped:
        return;
    }
  });
  user.start(50);

  m_window->Button3Click();
  user.stop();

  ASSERT_EQ(step, Step::Stopped);
  EXPECT_EQ(askedAfterPause, askedWhenPaused) << "no question while paused";
  EXPECT_EQ(asked(), askedWhenStopped) << "no question after Stop";
  EXPECT_EQ(logLines(),
            (QStringList{
                QStringLiteral("Ошибка копирования файла: a.bin, ErrorMessage: Connection Closed Gracefully."),
                QStringLiteral("Операция копирования прервана пользователем"),
            }));
  EXPECT_EQ(m_window->Label1->text(), QStringLiteral("Скопировано: 0 из 2 файлов"));
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/b.bin")));
}

// A run's report and run control that let no time pass: every wait is recorded and returns at once,
// so the questions after a late answer run through their whole schedule; the user stops after
// stopAfterWaits of them.
class InstantReport final : public CopyReport, public RunControl {
 public:
  std::vector<std::chrono::milliseconds> waits;
  std::size_t stopAfterWaits = SIZE_MAX;
  QStringList lines;

  void logLine(const QString& line) override { lines << line; }
  void runBegins(int) override {}
  void itemDone(int, int, int) override {}
  bool wait(std::chrono::milliseconds duration) override {
    waits.push_back(duration);
    if (waits.size() >= stopAfterWaits) stop();
    return !stopped();
  }
};

TEST(OverdueUpload, QuestionsGrowApartAndEndWithinTheirBound) {
  test::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  QTemporaryDir local;
  const QString file = local.filePath(QStringLiteral("q.bin"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(randomBytes(100000));
  }
  HttpClient http;
  http.setCaFile(emulator.caFile());
  http.setReadTimeout(300);
  InstantReport report;
  http.setRunControl(&report);
  CopyEngine engine(DiskApi{http, emulator.apiBase().toStdString(), emulator.obtainToken()}, report);
  const QString held = QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":5000})");

  ASSERT_TRUE(emulator.addFault(held));
  qint64 before = requests(emulator.stats(), "operation");
  EXPECT_EQ(engine.run(QString(), splitListLines(file)).copied, 0);
  EXPECT_EQ(report.lines, QStringList{QStringLiteral("Ошибка копирования файла: %1, ErrorMessage: Read timed out.")
                                          .arg(file)})
      << "the service never said";
  EXPECT_EQ(requests(emulator.stats(), "operation") - before, qint64(report.waits.size()) + 1);
  ASSERT_GE(report.waits.size(), 2u);
  EXPECT_EQ(report.waits.front(), std::chrono::seconds(1));
  std::chrono::milliseconds total{0};
  for (std::size_t i = 0; i < report.waits.size(); ++i) {
    total += report.waits[i];
    EXPECT_LE(report.waits[i], std::chrono::seconds(10));
    if (i > 0 && i + 1 < report.waits.size()) {
      EXPECT_GE(report.waits[i], report.waits[i - 1]);
      EXPECT_LE(report.waits[i], report.waits[i - 1] * 3 / 2);
    }
  }
  // The bound counts the questions' own time too: the pauses come to just under it.
  EXPECT_GE(total, std::chrono::minutes(5) - std::chrono::seconds(10));
  EXPECT_LE(total, std::chrono::minutes(6));

  // Stop during the questions: the item fails as a stopped one does, and nothing more is asked.
  report.waits.clear();
  report.lines.clear();
  report.stopAfterWaits = 2;
  ASSERT_TRUE(emulator.addFault(held));
  before = requests(emulator.stats(), "operation");
  EXPECT_EQ(engine.run(QString(), splitListLines(file)).copied, 0);
  EXPECT_EQ(report.lines,
            QStringList{QStringLiteral("Ошибка копирования файла: %1, ErrorMessage: Connection Closed Gracefully.")
                            .arg(file)});
  EXPECT_EQ(requests(emulator.stats(), "operation") - before, 2);

  // A slow status endpoint uses the bound up as pauses do: with a bound of 3 s and questions that
  // take 1.5 s each, two questions are asked, not the four the pauses alone would allow.
  report.waits.clear();
  report.stopAfterWaits = SIZE_MAX;
  report.clearStop();
  http.setReadTimeout(3000);  // longer than a question takes, shorter than the upload's answer is held
  ASSERT_TRUE(emulator.addFault(held));
  ASSERT_TRUE(emulator.addFault(
      QStringLiteral(R"({"method":"GET","path":"/v1/disk/operations/","delay_ms":1500,"times":100})")));
  before = requests(emulator.stats(), "operation");
  QFile body(file);
  ASSERT_TRUE(body.open(QIODevice::ReadOnly));
  const DiskApi api{http, emulator.apiBase().toStdString(), emulator.obtainToken()};
  const std::optional<UploadLink> link = requestUploadLink(api, QStringLiteral("q3.bin"));
  ASSERT_TRUE(link.has_value());
  try {
    upload(http, link->href, body);
    ADD_FAILURE() << "the answer came in time";
  } catch (const HttpError& late) {
    ASSERT_TRUE(answerOverdue(late.failure()));
    QString error;
    EXPECT_EQ(settleOverdueUpload(api, *link, body.size(), late, error, std::chrono::seconds(3)), -1);
    EXPECT_EQ(error, QStringLiteral("Read timed out."));
  }
  EXPECT_EQ(requests(emulator.stats(), "operation") - before, 2);
}

}  // namespace
}  // namespace diskferry
