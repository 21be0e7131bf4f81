#include "copy/copy_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "copy/list_file.h"
#include "http/http_client.h"
#include "shell/run_control.h"
#include "support/closed_port.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"
#include "support/random_bytes.h"

namespace diskferry {
namespace {

using std::chrono::milliseconds;

using test::randomBytes;

// Records what the engine tells, and what it asks of the run control its client carries; its pauses
// pass at once, after onWait.
class RecordingReport final : public CopyReport, public RunControl {
 public:
  void logLine(const QString& line) override { lines << line; }
  void runBegins(int) override {}
  void itemDone(int, int, int) override {}
  bool goOn() override {
    ++pieces;
    if (stopWhileHashing) stop();
    return !stopped();
  }
  bool wait(milliseconds duration) override {
    waits.push_back(duration);
    if (onWait) onWait();
    return !stopped();
  }

  QStringList lines;
  std::vector<milliseconds> waits;
  std::function<void()> onWait;
  int pieces = 0;
  bool stopWhileHashing = false;  // the user's Stop comes while the local file is read
};

// The engine against an emulator, signed in, with a local folder for the files it uploads.
class CopyEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.isRunning());
    m_emulator.createFolder(QStringLiteral("dest"));
    m_http.setCaFile(m_emulator.caFile());
    m_http.setRunControl(&m_report);
    m_token = m_emulator.obtainToken();
  }

  CopyEngine engine(CopyOptions options) {
    return CopyEngine(DiskApi{m_http, m_emulator.apiBase().toStdString(), m_token}, m_report, options);
  }

  QString localFile(const QString& name, const QByteArray& content) {
    const QString path = m_local.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
  }

  int journalCount(const QByteArray& start) const {
    int count = 0;
    for (const QByteArray& block : m_emulator.journalRequests()) count += block.startsWith(start) ? 1 : 0;
    return count;
  }
  int linkRequests() const { return journalCount("GET /v1/disk/resources/upload?"); }

  test::EmulatorProcess m_emulator;
  QTemporaryDir m_local;
  HttpClient m_http;
  QString m_token;
  RecordingReport m_report;
};

// The pauses between attempts follow Retry-After, then grow.
TEST_F(CopyEngineTest, PausesGrowAndHonourRetryAfter) {
  const QString file = localFile(QStringLiteral("f.txt"), "bytes");
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
      R"({"method": "GET", "path": "/v1/disk/resources/upload", "times": 3, "status": 503, "retry_after": 3})")));
  ASSERT_EQ(engine({false, 3}).run(QStringLiteral("dest/"), splitListLines(file)).copied, 1);
  ASSERT_EQ(m_report.waits.size(), 3u);
  // Retry-After's three seconds, then the growth's four to six.
  EXPECT_EQ(m_report.waits[0], milliseconds(3000));
  EXPECT_GE(m_report.waits[1], milliseconds(3000));
  EXPECT_GE(m_report.waits[2], milliseconds(4000));
  EXPECT_LE(m_report.waits[2], milliseconds(6000));
}

// A first attempt that fails at the upload and a second that fails at the link: the item is told as
// the link's failure (no message), not as the upload's.
TEST_F(CopyEngineTest, OnlyTheLastAttemptsFailureIsTold) {
  localFile(QStringLiteral("f.txt"), "bytes");
  m_report.onWait = [this] {
    m_emulator.addFault(QStringLiteral(R"({"method": "GET", "path": "/v1/disk/resources/upload", "status": 400})"));
  };
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method": "PUT", "path": "/upload-target/", "operation_failed": true, "status": 503})")));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(m_local.path()));
  UploadList items;
  QFile list(m_local.filePath(QStringLiteral("list.txt")));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write("f.txt");
  list.close();
  ASSERT_EQ(loadListFile(list.fileName(), QStringLiteral("UTF-8"), items), 0);
  const CopyOutcome outcome = engine({false, 2}).run(QStringLiteral("dest/"), items);
  QDir::setCurrent(previous);
  EXPECT_EQ(outcome.copied, 0);
  EXPECT_EQ(m_report.lines, QStringList{"Ошибка копирования файла: f.txt"});
  EXPECT_EQ(linkRequests(), 2);
}

TEST_F(CopyEngineTest, AStopDuringAPauseEndsItAtOnce) {
  const QString file = localFile(QStringLiteral("f.txt"), "bytes");
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method": "GET", "path": "/v1/disk/resources/upload", "status": 503, "times": 5})")));
  m_report.onWait = [this] { m_report.stop(); };
  EXPECT_EQ(engine({false, 5}).run(QStringLiteral("dest/"), splitListLines(file)).copied, 0);
  EXPECT_EQ(m_report.waits.size(), 1u);
  EXPECT_EQ(linkRequests(), 1);
}

// A level whose listing fails with 503 is listed again, not taken for missing and created.
TEST_F(CopyEngineTest, TheFolderChainsRequestsAreRetriedToo) {
  m_emulator.createFolder(QStringLiteral("dest/sub"));
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method": "GET", "path": "/v1/disk/resources?path=dest/sub", "status": 503})")));
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method": "PUT", "path": "/v1/disk/resources/?path=dest/sub/new", "status": 500})")));
  QString errorMessage = QStringLiteral("not yet");
  EXPECT_EQ(
      engine({false, 1}).ensureFolderChain(QStringLiteral("dest/sub/new/"), QStringLiteral("f.txt"), errorMessage),
      "dest/sub/new/f.txt");
  EXPECT_EQ(errorMessage, "");
  EXPECT_EQ(journalCount("GET /v1/disk/resources?path=dest/sub "), 2);
  EXPECT_EQ(journalCount("PUT /v1/disk/resources/?path=dest/sub "), 0);
  EXPECT_EQ(journalCount("PUT /v1/disk/resources/?path=dest/sub/new "), 2);
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/sub/new")));
}

// A line whose remote folder would hold a ".." level fails and sends nothing: where the service puts
// such a path is not known, and it may lie outside the chosen folder. A "." or an empty level, as find
// and hand-made lists write them, names no folder: the file goes where the line without it would.
TEST_F(CopyEngineTest, DotDotLevelsFailTheirLineAndDotOrEmptyLevelsAreDropped) {
  ASSERT_TRUE(QDir(m_local.path()).mkpath(QStringLiteral("x")));
  const QString good = localFile(QStringLiteral("f.txt"), "f");
  localFile(QStringLiteral("g.txt"), "g");
  localFile(QStringLiteral("h.txt"), "h");
  const QString refused = m_local.path() + QStringLiteral("/x/../f.txt");
  const QStringList dropped = {m_local.path() + QStringLiteral("/./g.txt"), m_local.path() + QStringLiteral("//h.txt")};
  m_emulator.clearJournal();
  const CopyOutcome outcome =
      engine({}).run(QStringLiteral("dest/"), splitListLines((QStringList{refused} + dropped + QStringList{good}).join(u'\n')));
  EXPECT_EQ(outcome.copied, 3);
  EXPECT_EQ(outcome.processed, 4);
  ASSERT_EQ(m_report.lines.size(), 1) << m_report.lines.join(u'\n').toStdString();
  EXPECT_EQ(m_report.lines.at(0), QStringLiteral("Ошибка копирования файла: ") + refused +
                                      QStringLiteral(", error: папка на Диске «dest") + m_local.path() +
                                      QStringLiteral("/x/../» содержит уровень «..»: ничего не отправлено"));
  for (const QByteArray& block : m_emulator.journalRequests()) {
    const QByteArray line = block.left(block.indexOf('\r'));
    EXPECT_FALSE(line.contains("/.") || line.contains("//") || line.contains("%2F.") || line.contains("%2F%2F"))
        << line.constData();
  }
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest") + good), "f");
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest") + m_local.path() + QStringLiteral("/g.txt")), "g");
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest") + m_local.path() + QStringLiteral("/h.txt")), "h");
}

// In the working folder /w the lines /w/a.txt and w/a.txt name two files that map to one remote file:
// the later line fails, naming the earlier one, and its file is not sent. The same file listed again is
// sent again. One upload in flight and three alike.
TEST_F(CopyEngineTest, TwoFilesOntoOneRemoteFileFailTheLaterLine) {
  const QString first = localFile(QStringLiteral("a.txt"), "first");
  const QString relative = first.mid(1);
  ASSERT_TRUE(QDir(m_local.path()).mkpath(QFileInfo(relative).path()));
  localFile(relative, "second");
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(m_local.path()));
  for (const int parallel : {1, 3}) {
    m_report.lines.clear();
    const QString destination = QStringLiteral("dest%1/").arg(parallel);
    m_emulator.createFolder(destination);
    const CopyOutcome outcome =
        engine({false, 0, true, parallel}).run(destination, splitListLines(first + u'\n' + relative + u'\n' + first));
    EXPECT_EQ(outcome.copied, 2) << parallel;
    ASSERT_EQ(m_report.lines.size(), 1) << m_report.lines.join(u'\n').toStdString();
    EXPECT_TRUE(m_report.lines.first().startsWith(QStringLiteral("Ошибка копирования файла: ") + relative +
                                                  QStringLiteral(", error: ")));
    EXPECT_TRUE(m_report.lines.first().contains(QStringLiteral("line 1, \"") + first + u'"'))
        << m_report.lines.first().toStdString();
    EXPECT_EQ(m_emulator.readFile(destination + relative), "first") << parallel;
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("/") + destination + relative), 2) << parallel;
  }
  QDir::setCurrent(previous);
}

// The local file is read through in pieces, with the surroundings asked between them. A Stop ends the
// reading at once, and nothing is asked after it: the file is not sent.
TEST_F(CopyEngineTest, HashingReadsThePiecesAndAStopEndsIt) {
  const QByteArray content = randomBytes(3 * 1024 * 1024 + 5);
  m_emulator.createFile(QStringLiteral("dest/f.bin"), content);
  const QString file = localFile(QStringLiteral("f.bin"), content);
  m_emulator.createFile(QStringLiteral("dest") + file, content);
  ASSERT_EQ(engine({true, 0}).run(QStringLiteral("dest/"), splitListLines(file)).unchanged, 1);
  EXPECT_EQ(m_report.pieces, 4);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest") + file), 0);

  m_report.stopWhileHashing = true;
  m_report.pieces = 0;
  m_emulator.clearJournal();
  ASSERT_EQ(engine({true, 0}).run(QStringLiteral("dest/"), splitListLines(file)).copied, 0);
  EXPECT_EQ(m_report.pieces, 1) << "the reading ends at the first piece";
  EXPECT_EQ(linkRequests(), 0) << "nothing begins after the Stop";
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest") + file), 0);
}

// The upload address comes from the service: on a site other than the API's (localhost here, the API
// on 127.0.0.1) the file goes without the token, and the answer there decides.
TEST(CopyEngineUpload, AnUploadAddressElsewhereGetsNoToken) {
  const auto port = quint16(test::closedLoopbackPort());
  test::EmulatorProcess emulator{
      {.uploadPort = port, .uploadAddress = QStringLiteral("https://localhost:%1").arg(port)}};
  ASSERT_TRUE(emulator.isRunning());
  emulator.createFolder(QStringLiteral("dest"));
  QTemporaryDir local;
  QFile file(local.filePath(QStringLiteral("a.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("elsewhere");
  file.close();
  HttpClient http;
  http.setCaFile(emulator.caFile());
  RecordingReport report;
  http.setRunControl(&report);
  const QString token = emulator.obtainToken();
  emulator.clearJournal();
  const CopyOutcome outcome = CopyEngine(DiskApi{http, emulator.apiBase().toStdString(), token}, report, CopyOptions{})
                                  .run(QStringLiteral("dest/"), splitListLines(file.fileName()));
  EXPECT_EQ(outcome.copied, 1) << report.lines.join(u'\n').toStdString();
  EXPECT_EQ(emulator.readFile(QStringLiteral("dest") + file.fileName()), "elsewhere");
  int puts = 0;
  for (const QByteArray& block : emulator.journalRequests()) {
    if (!block.startsWith("PUT /upload-target/")) {
      EXPECT_TRUE(block.contains("\r\nAuthorization: OAuth ")) << block.constData();
      continue;
    }
    ++puts;
    EXPECT_FALSE(block.toLower().contains("authorization")) << block.constData();
  }
  EXPECT_EQ(puts, 1);
}

// Checking uploads: the folder is listed once, after its last upload, page by page; a file the
// listing's bound leaves out is asked alone and never failed for it.
TEST_F(CopyEngineTest, TheCheckReadsEveryPageAndAsksAloneWhatLiesBeyondTheBound) {
  QStringList lines;
  for (int i = 0; i < 7; ++i) lines << localFile(QStringLiteral("f%1.txt").arg(i), randomBytes(100 + i));
  DiskApi api{m_http, m_emulator.apiBase().toStdString(), m_token};
  api.listingLimits.perPage = 2;
  api.listingLimits.entries = 4;
  CopyOptions options;
  options.verify = true;
  m_emulator.clearJournal();
  const CopyOutcome outcome =
      CopyEngine(api, m_report, options).run(QStringLiteral("dest/"), splitListLines(lines.join(u'\n')));
  EXPECT_EQ(outcome.copied, 7);
  EXPECT_EQ(m_report.lines, QStringList()) << "nothing failed";
  int pages = 0;
  int alone = 0;
  const QByteArray folder =
      "GET /v1/disk/resources?path=" + encodePath(QStringLiteral("dest") + QDir(m_local.path()).absolutePath()).toUtf8();
  for (const QByteArray& block : m_emulator.journalRequests()) {
    pages += block.startsWith(folder + "&fields=") ? 1 : 0;
    alone += block.startsWith(folder + "/f") ? 1 : 0;
  }
  EXPECT_EQ(pages, 2) << "the bound's two pages of two";
  EXPECT_EQ(alone, 3) << "the files beyond the bound";
}

}  // namespace
}  // namespace diskferry
