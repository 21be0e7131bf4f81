#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "copy/copy_engine.h"
#include "copy/digest_cache.h"
#include "copy/list_file.h"
#include "copy/overdue_upload.h"
#include "http/http_client.h"
#include "shell/run_control.h"
#include "support/emulator/emulator_fixture.h"
#include "support/hang_watch.h"
#include "support/qt_print.h"
#include "support/random_bytes.h"

namespace diskferry {
namespace {

using std::chrono::milliseconds;
using test::randomBytes;

const QString kStopped = QStringLiteral("Ошибка копирования файла: %1, ErrorMessage: Connection Closed Gracefully.");

// The window's side of a run, recorded: the report's calls and the client's transfer events. Stop and
// Pause are the client's run control's, as the window's buttons set them: every request holds and is
// cut by them at its transfer events, and the run reads them between its steps. Waits pass at once
// unless waitsTakeTime is set; the hooks stand for the user's clicks.
class RecordingHarness final : public CopyReport, public TransferEvents, public RunControl {
 public:
  struct Done {
    int copied;
    int processed;
    int total;
    qsizetype linesBefore;  // how many lines had been written when it came
  };

  explicit RecordingHarness(HttpClient& http) { http.setRunControl(this); }

  void pressStop() { stop(); }
  void pressPause() { setPaused(!paused()); }
  // Bytes sent of the uploads in flight, of their sizes together, as last told.
  std::int64_t sent() const { return m_sent; }

  // What a table's row leaves behind goes before the next.
  void forget() {
    lines.clear();
    done.clear();
    waits.clear();
    onItemDone = {};
    onMoved = {};
    waitsTakeTime = false;
    clearStop();
    setPaused(false);
  }

  // CopyReport
  void logLine(const QString& line) override { lines << line; }
  void runBegins(int) override {}
  void itemDone(int copied, int processed, int total) override {
    done.push_back({copied, processed, total, lines.size()});
    if (onItemDone) onItemDone();
  }
  bool wait(milliseconds duration) override {
    waits.push_back(duration);
    if (!waitsTakeTime) return !stopped();
    return RunControl::wait(duration);
  }
  void transfersMoved(std::int64_t sent, std::int64_t size) override { moved(sent, size); }

  // TransferEvents
  void workBegin(WorkMode mode, std::int64_t workCountMax) override {
    if (mode == WorkMode::Write) {
      m_size = workCountMax;
      moved(0, m_size);
    }
    step();
  }
  void work(WorkMode mode, std::int64_t workCount) override {
    if (mode == WorkMode::Write) moved(workCount, m_size);
    step();
  }
  void workEnd(WorkMode) override { step(); }

  QStringList lines;
  std::vector<Done> done;
  std::vector<milliseconds> waits;
  bool waitsTakeTime = false;
  std::function<void()> onItemDone;
  // The bytes of the uploads in flight moved: one upload's in the serial run, all of them side by side.
  std::function<void(std::int64_t sent, std::int64_t size)> onMoved;

 private:
  void moved(std::int64_t sent, std::int64_t size) {
    m_sent = sent;
    if (onMoved) onMoved(sent, size);
  }
  void step() { QCoreApplication::processEvents(); }

  std::int64_t m_size = 0;
  std::int64_t m_sent = 0;
};

// The engine against an emulator, signed in, in a working directory of its own where the test writes
// the listed files; the destination is dest/.
class CopyRunFixture {
 protected:
  void setUp() {
    ASSERT_TRUE(m_emulator.isRunning());
    m_emulator.createFolder(QStringLiteral("dest"));
    m_previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_work.path()));
    m_http.setCaFile(m_emulator.caFile());
    m_http.setEvents(&m_harness);
    m_token = m_emulator.obtainToken();
  }
  void tearDown() {
    m_http.setEvents(nullptr);
    QDir::setCurrent(m_previous);
  }

  CopyOutcome run(const QStringList& lines, const CopyOptions& options) {
    const DiskApi api{m_http, m_emulator.apiBase().toStdString(), m_token};
    return CopyEngine(api, m_harness, options).run(QStringLiteral("dest/"), splitListLines(lines.join(u'\n')));
  }

  static void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  static void writeItems(const QStringList& lines, qsizetype size) {
    for (const QString& line : lines) writeFile(line, randomBytes(size));
  }

  // A table's next row starts from an empty destination, no fault and an empty journal.
  void nextRow() {
    QDir(m_emulator.localPath(QStringLiteral("dest"))).removeRecursively();
    m_emulator.createFolder(QStringLiteral("dest"));
    m_emulator.clearFaults();
    m_emulator.clearJournal();
    m_harness.forget();
  }

  int journalCount(const QByteArray& start) const {
    int count = 0;
    for (const QByteArray& block : m_emulator.journalRequests()) count += block.startsWith(start) ? 1 : 0;
    return count;
  }
  int linkRequests() const { return journalCount("GET /v1/disk/resources/upload?"); }
  int listings() const { return journalCount("GET /v1/disk/resources?path="); }
  qint64 statsCount(const char* group, const char* kind) {
    return m_emulator.stats().value(QLatin1String(group)).toObject().value(QLatin1String(kind)).toInteger();
  }
  qint64 operationQuestions() { return statsCount("requests", "operation"); }
  // The service reads a request at its own pace: one cut right after its body was sent may not have
  // been read yet when the run ends.
  void awaitRequests(const char* kind, qint64 count) {
    const QDeadlineTimer deadline(10000);
    while (statsCount("requests", kind) < count && !deadline.hasExpired()) QThread::msleep(20);
  }

  static QString missingFileLine(const QString& line) {
    return QStringLiteral("Ошибка копирования файла: %1, ErrorMessage: Cannot open file \"%2/%1\". %3")
        .arg(line, QDir::currentPath(), QString::fromLocal8Bit(std::strerror(ENOENT)));
  }

  test::EmulatorProcess m_emulator;
  QTemporaryDir m_work;
  QString m_previous;
  HttpClient m_http;
  QString m_token;
  RecordingHarness m_harness{m_http};
};

// How a run carries its items: how many may be in flight at once, and whether one after the other
// reads ahead.
struct Carrying {
  int parallel;
  bool readAhead;
  const char* name;
};
void PrintTo(const Carrying& carrying, std::ostream* out) { *out << carrying.name; }

// The policies of a run, the same tables for the serial run, the serial run reading ahead and the run
// side by side.
class CopyPolicyTest : public CopyRunFixture, public ::testing::TestWithParam<Carrying> {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }

  int parallel() const { return GetParam().parallel; }
  bool readsAhead() const { return GetParam().readAhead; }
  CopyOptions options(CopyOptions options = {}) const {
    options.parallel = parallel();
    options.readAhead = readsAhead();
    return options;
  }
};

INSTANTIATE_TEST_SUITE_P(InFlight, CopyPolicyTest,
                         ::testing::Values(Carrying{1, false, "OneInFlight"}, Carrying{1, true, "OneReadingAhead"},
                                           Carrying{3, false, "ThreeInFlight"}),
                         [](const ::testing::TestParamInfo<Carrying>& info) { return std::string(info.param.name); });

// What is tried again and how often: the kind of failure decides, each attempt asks a link of its own,
// and a failure that is not tried again (or past its last retry) gives the item's line.
TEST_P(CopyPolicyTest, RetriesFollowTheKindOfFailure) {
  const char* linkFailed = "Ошибка копирования файла: f.txt";
  const struct {
    const char* what;
    const char* faults;
    int retries;
    int links;
    int uploads;
    std::size_t pauses;
    const char* line;  // none when the item lands
  } rows[] = {
      {"two 503s, two retries",
       R"({"method": "GET", "path": "/v1/disk/resources/upload", "times": 2, "status": 503, "retry_after": 1})", 2, 3,
       1, 2, nullptr},
      {"three 503s, two retries",
       R"({"method": "GET", "path": "/v1/disk/resources/upload", "times": 3, "status": 503})", 2, 3, 0, 2, linkFailed},
      {"429", R"({"method": "GET", "path": "/v1/disk/resources/upload", "status": 429})", 1, 2, 1, 1, nullptr},
      {"404 is never retried", R"({"method": "GET", "path": "/v1/disk/resources/upload", "status": 404})", 3, 1, 0, 0,
       linkFailed},
      // The link goes on the engine's kept connection to the API, which sends it again by itself when
      // the service closed it unanswered: no pause.
      {"a connection closed before the answer",
       R"({"method": "GET", "path": "/v1/disk/resources/upload", "close_before_status": true})", 1, 2, 1, 0, nullptr},
      // Sent again on a new connection, closed again there: then the run tries again after a pause.
      {"a connection closed before the answer, twice",
       R"({"method": "GET", "path": "/v1/disk/resources/upload", "close_before_status": true, "times": 2})", 1, 3, 1, 1,
       nullptr},
      {"an upload that fails asks a fresh link",
       R"({"method": "PUT", "path": "/upload-target/", "operation_failed": true})", 1, 2, 2, 1, nullptr},
      {"an upload refused with 403 is told, not retried",
       R"({"method": "PUT", "path": "/upload-target/", "status": 403})", 2, 1, 1, 0,
       "Ошибка копирования файла: f.txt, ErrorMessage: HTTP/1.1 403 Forbidden"},
      {"a Retry-After of an hour ends the retries",
       R"({"method": "GET", "path": "/v1/disk/resources/upload", "status": 503, "retry_after": 3600})", 3, 1, 0, 0,
       linkFailed},
      {"no retries asked for", R"({"method": "GET", "path": "/v1/disk/resources/upload", "status": 503})", 0, 1, 0, 0,
       linkFailed},
  };
  writeFile(QStringLiteral("f.txt"), "bytes");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    nextRow();
    ASSERT_TRUE(m_emulator.addFault(QString::fromUtf8(row.faults)));

    const CopyOutcome outcome = run({QStringLiteral("f.txt")}, options({.retries = row.retries}));

    EXPECT_EQ(m_harness.lines, row.line ? QStringList{QString::fromUtf8(row.line)} : QStringList());
    EXPECT_EQ(outcome.copied, row.line ? 0 : 1);
    EXPECT_EQ(outcome.processed, 1);
    EXPECT_EQ(linkRequests(), row.links);
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/f.txt")), row.uploads);
    EXPECT_EQ(m_harness.waits.size(), row.pauses);
  }
}

// Only a remote file of the same size and SHA-256 spares the upload (and its link); every doubt uploads.
TEST_P(CopyPolicyTest, SkipIdenticalSendsNothingOnlyForTheSameBytes) {
  const QByteArray content = randomBytes(256 * 1024 + 5);
  QByteArray oneBitElse = content;
  oneBitElse[oneBitElse.size() / 2] = static_cast<char>(oneBitElse[oneBitElse.size() / 2] ^ 1);
  // The comparison reads the remote folder's listing of its files.
  const QString listing = QStringLiteral("/v1/disk/resources?path=dest&fields=");
  const struct {
    const char* what;
    bool skipIdentical;
    std::optional<QByteArray> remote;
    QString fault;
    int uploads;
  } rows[] = {
      {"the same bytes", true, content, {}, 0},
      {"the same bytes, not asked to skip", false, content, {}, 1},
      {"one bit else", true, oneBitElse, {}, 1},
      {"another size", true, content.left(100), {}, 1},
      {"nothing there", true, std::nullopt, {}, 1},
      {"the listing fails, asked ahead and again", true, content,
       QStringLiteral(R"({"method": "GET", "path": "%1", "status": 500, "times": 2})").arg(listing), 1},
      {"a listing without a hash", true, content,
       QStringLiteral(R"({"method": "GET", "path": "%1", "status": 200, "body": )"
                      R"("{\"_embedded\": {\"items\": [{\"name\": \"f.bin\", \"type\": \"file\", \"size\": %2}], )"
                      R"(\"total\": 1, \"limit\": 1000, \"offset\": 0}}"})")
           .arg(listing)
           .arg(content.size()),
       1},
  };
  writeFile(QStringLiteral("f.bin"), content);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    nextRow();
    if (row.remote) m_emulator.createFile(QStringLiteral("dest/f.bin"), *row.remote);
    if (!row.fault.isEmpty()) {
      ASSERT_TRUE(m_emulator.addFault(row.fault));
    }

    const CopyOutcome outcome = run({QStringLiteral("f.bin")}, options({.skipIdentical = row.skipIdentical}));

    EXPECT_EQ(m_harness.lines, QStringList());
    EXPECT_EQ(outcome.copied, 1);
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/f.bin")), row.uploads);
    EXPECT_EQ(linkRequests(), row.uploads) << "no link is asked for a file that is not sent";
    EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/f.bin")), content);
  }
}

// Trusting ensured folders, each level is listed at most once in the run, however many items lie in
// it, and not at all under a level the run has made; without, every item lists its whole chain. A
// retried link goes its own way meanwhile.
TEST_P(CopyPolicyTest, EnsuredFoldersAreListedOncePerRunWhenTrusted) {
  const QStringList lines = {QStringLiteral("a/b/1.txt"), QStringLiteral("a/b/2.txt"), QStringLiteral("a/c/3.txt"),
                             QStringLiteral("a/b/4.txt")};
  writeItems(lines, 100);
  // Untrusted, 3 per item. Trusted: dest and a for the first item; b and c, under the a the run has
  // made, are made unasked.
  const struct {
    bool trust;
    int listings;
  } rows[] = {{false, 12}, {true, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.trust ? "trusted" : "not trusted");
    nextRow();
    ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
        R"({"method":"GET","path":"/v1/disk/resources/upload?path=dest/a/b/2.txt","status":503,"retry_after":0})")));

    const CopyOutcome outcome = run(lines, options({.retries = 1, .trustEnsuredFolders = row.trust}));

    EXPECT_EQ(m_harness.lines, QStringList());
    EXPECT_EQ(outcome.copied, 4);
    EXPECT_EQ(listings(), row.listings);
    for (const QString& line : lines)
      EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/") + line)) << line.toStdString();
  }
}

// A trusted folder deleted remotely once the first item has ended: the next item in it is not listed
// again, its link is refused and it fails; it never counts as copied. Its link is held back so that,
// side by side too, it is carried out only after the deletion.
TEST_P(CopyPolicyTest, ATrustedFolderDeletedMidRunFailsTheItemsInIt) {
  writeItems({QStringLiteral("a/1.txt"), QStringLiteral("a/2.txt")}, 100);
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
      R"({"method":"GET","path":"/v1/disk/resources/upload?path=dest/a/2.txt","delay_after_body_ms":2000})")));
  m_harness.onItemDone = [this] {
    if (m_harness.done.size() == 1) QDir(m_emulator.localPath(QStringLiteral("dest/a"))).removeRecursively();
  };

  const CopyOutcome outcome =
      run({QStringLiteral("a/1.txt"), QStringLiteral("a/2.txt")}, options({.trustEnsuredFolders = true}));

  EXPECT_EQ(m_harness.lines, QStringList{QStringLiteral("Ошибка копирования файла: a/2.txt")});
  ASSERT_EQ(m_harness.done.size(), 2u);
  EXPECT_EQ(m_harness.done.back().copied, 1);
  EXPECT_EQ(outcome.copied, 1);
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/a")));
}

// An upload's answer held past the read time-out: its operation settles the item, which is not sent
// again; only the service's word that it failed gives the item a line.
TEST_P(CopyPolicyTest, ALateAnswerIsSettledByTheUploadsOperation) {
  const struct {
    const char* what;
    const char* fault;
    bool waitsTakeTime;  // the operation reads in-progress for a while: the pauses between the questions count
    QString message;     // empty: copied
  } rows[] = {
      {"the file in place, its answer late", R"({"method":"PUT","path":"/upload-target/","delay_ms":1500})", false, {}},
      {"the file still on its way at the first question",
       R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":1500})",
       true,
       {}},
      {"the service fails the upload",
       R"({"method":"PUT","path":"/upload-target/","delay_ms":1500,"operation_failed":true})", false,
       kUploadFailedByService},
  };
  m_http.setReadTimeout(500);
  writeItems({QStringLiteral("late.bin")}, 50000);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    nextRow();
    ASSERT_TRUE(m_emulator.addFault(QString::fromUtf8(row.fault)));
    m_harness.waitsTakeTime = row.waitsTakeTime;
    const qint64 questionsBefore = operationQuestions();

    const CopyOutcome outcome = run({QStringLiteral("late.bin")}, options({.retries = 2}));

    EXPECT_EQ(m_harness.lines,
              row.message.isEmpty()
                  ? QStringList()
                  : QStringList{QStringLiteral("Ошибка копирования файла: late.bin, ErrorMessage: ") + row.message});
    EXPECT_EQ(outcome.copied, row.message.isEmpty() ? 1 : 0);
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/late.bin")), 1) << "a late answer is not sent again";
    EXPECT_GT(operationQuestions(), questionsBefore);
    if (row.waitsTakeTime) {
      EXPECT_FALSE(m_harness.waits.empty()) << "asked again after a pause";
    }
  }
}

// Stop once every upload in flight has sent its body (their answers held) and, side by side, the next
// item has been made ready: each upload fails as a stopped item does, in list order, the interruption
// line follows once, and no later item is sent.
TEST_P(CopyPolicyTest, StopCutsEveryTransferInFlightAndTheInterruptionLineFollowsOnce) {
  constexpr qsizetype kSize = 1024 * 1024;
  QStringList lines;
  for (int i = 1; i <= 6; ++i) lines << QStringLiteral("f%1.bin").arg(i);
  writeItems(lines, kSize);
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/upload-target/","times":%1,"delay_after_body_ms":5000})")
          .arg(parallel())));
  bool sent = false;
  m_harness.onMoved = [this, &sent](std::int64_t bytes, std::int64_t size) {
    sent = sent || (size == parallel() * kSize && bytes == size);
  };
  // The Stop comes while the client waits, not inside the last piece's own event; side by side, once
  // the item after those in flight has its link (a Stop while its folder is listed would fail it).
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (sent && (parallel() == 1 || linkRequests() == parallel() + 1)) {
      watch.stop();
      m_harness.pressStop();
    }
  });
  watch.start(5);

  const CopyOutcome outcome = run(lines, options());
  awaitRequests("upload", parallel());

  QStringList expected;
  for (int i = 0; i < parallel(); ++i) expected << kStopped.arg(lines.at(i));
  expected << copyStoppedLine();
  EXPECT_EQ(m_harness.lines, expected);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.copied, 0);
  EXPECT_EQ(outcome.processed, parallel());
  ASSERT_FALSE(m_harness.done.empty());
  EXPECT_EQ(m_harness.done.back().processed, parallel());
  for (int i = 0; i < lines.size(); ++i)
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("/dest/") + lines.at(i)), i < parallel() ? 1 : 0)
        << lines.at(i).toStdString();
  // Side by side, the item after those in flight was made ready while every lane was busy: its folder
  // chain listed and its link asked, a link the Stop leaves unused. One after the other, nothing is
  // asked ahead; reading ahead, the later items' reads may have gone out before the Stop, never more
  // than one of each per item.
  if (readsAhead()) {
    EXPECT_LE(listings(), 6);
    EXPECT_LE(linkRequests(), 6);
  } else {
    EXPECT_EQ(listings(), parallel() == 1 ? 1 : 4);
    EXPECT_EQ(linkRequests(), parallel() == 1 ? 1 : 4);
  }
}

// A service that closes its kept connections or cuts its answers short: every file lands byte for byte,
// and no line is written. (Stray answers, whose timing a test cannot pin, are bench_hostile_service's.)
TEST_P(CopyPolicyTest, ServicesThatCloseOrCutAtBadMomentsLoseNoFile) {
  const struct {
    const char* what;
    const char* faults;
    int retries;
  } rows[] = {
      // Each kept connection closed 2 ms after its answer: a request racing the close goes again.
      {"every connection closed 2 ms after its answer", R"({"close_after_ms": 2, "times": 100000})", 0},
      // The link's answer cut 20 bytes into its body fails its attempt, worth another try.
      {"the first link's answer cut short, retried",
       R"({"method": "GET", "path": "/v1/disk/resources/upload", "cut_after": 20})", 1},
  };
  QStringList lines;
  for (int i = 1; i <= 12; ++i) lines << QStringLiteral("m%1.bin").arg(i);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    nextRow();
    QList<QByteArray> contents;
    for (const QString& line : lines) {
      contents << randomBytes(4096);
      writeFile(line, contents.last());
    }
    ASSERT_TRUE(m_emulator.addFault(QString::fromUtf8(row.faults)));

    const CopyOutcome outcome = run(lines, options({.retries = row.retries}));

    EXPECT_EQ(m_harness.lines, QStringList());
    EXPECT_EQ(outcome.copied, lines.size());
    for (int i = 0; i < lines.size(); ++i)
      EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/") + lines.at(i)), contents.at(i))
          << lines.at(i).toStdString();
  }
}

// Pause, pressed while an upload is under way, holds the transfers for three times the read time-out:
// nothing moves meanwhile and nothing times out (no operation is asked after a late answer); released,
// every item lands.
TEST_P(CopyPolicyTest, PauseHoldsTheTransfersPastTheReadTimeOut) {
  constexpr qsizetype kSize = 4 * 1024 * 1024;
  const QStringList lines = {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
  writeItems(lines, kSize);
  m_http.setReadTimeout(500);
  bool pressed = false;
  std::int64_t held = -1;
  std::int64_t heldAfter = -1;
  QObject context;
  m_harness.onMoved = [&](std::int64_t sent, std::int64_t) {
    if (pressed || sent == 0) return;
    pressed = true;
    m_harness.pressPause();
    QTimer::singleShot(300, &context, [&] { held = m_harness.sent(); });
    QTimer::singleShot(1500, &context, [&] {
      heldAfter = m_harness.sent();
      m_harness.pressPause();
    });
  };

  const CopyOutcome outcome = run(lines, options());

  ASSERT_GE(held, 0) << "never paused";
  EXPECT_EQ(heldAfter, held) << "nothing moved while paused";
  EXPECT_EQ(m_harness.lines, QStringList());
  EXPECT_EQ(outcome.copied, 3);
  EXPECT_EQ(operationQuestions(), 0) << "an answer was overdue";
  for (const QString& line : lines)
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/") + line), 1) << line.toStdString();
}

// A delayed first link, a failing link and a missing local file among six items: the lines come in
// list order and the run goes on past both failures; every item is counted as it ends.
TEST_P(CopyPolicyTest, LinesComeInListOrderAndEveryItemIsCounted) {
  QStringList lines;
  for (int i = 1; i <= 6; ++i) lines << QStringLiteral("f%1.txt").arg(i);
  writeItems(lines, 2000);
  QFile::remove(QStringLiteral("f5.txt"));
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
      R"([{"method":"GET","path":"/v1/disk/resources/upload?path=dest/f1.txt","delay_ms":2500},
          {"method":"GET","path":"/v1/disk/resources/upload?path=dest/f3.txt","status":503}])")));

  const CopyOutcome outcome = run(lines, options());

  EXPECT_EQ(m_harness.lines, (QStringList{QStringLiteral("Ошибка копирования файла: f3.txt"),
                                          missingFileLine(QStringLiteral("f5.txt"))}));
  EXPECT_EQ(outcome.copied, 4);
  ASSERT_EQ(m_harness.done.size(), 6u);
  std::vector<int> processed;
  std::vector<qsizetype> linesBefore;
  for (const RecordingHarness::Done& done : m_harness.done) {
    processed.push_back(done.processed);
    linesBefore.push_back(done.linesBefore);
    EXPECT_EQ(done.total, 6);
  }
  EXPECT_EQ(processed, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m_harness.done.back().copied, 4);
  // One after the other, an item's line is written as it ends. Side by side the five items after the
  // held first one end before it, and their lines wait for it: the counters move, the log does not.
  EXPECT_EQ(linesBefore,
            parallel() == 1 ? (std::vector<qsizetype>{0, 0, 1, 1, 2, 2}) : (std::vector<qsizetype>{0, 0, 0, 0, 0, 0}));
  for (const char* name : {"dest/f1.txt", "dest/f2.txt", "dest/f4.txt", "dest/f6.txt"})
    EXPECT_TRUE(m_emulator.exists(QLatin1String(name))) << name;
}

// The run side by side: how its lanes share out the items and their requests.
class SideBySideTest : public CopyRunFixture, public ::testing::Test {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }

  bool linkAsked(const QByteArray& path) const {
    return journalCount("GET /v1/disk/resources/upload?path=" + path) > 0;
  }
};

// An answer held past the read time-out: the item is settled by its operation, as in the serial run,
// while the other item goes on and ends first.
TEST_F(SideBySideTest, ALateAnswerIsSettledByItsOperationWhileTheOtherItemGoesOn) {
  m_http.setReadTimeout(500);
  writeItems({QStringLiteral("late.bin"), QStringLiteral("next.bin")}, 1000);
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_ms":1500})")));
  const qint64 questionsBefore = operationQuestions();
  qint64 questionsAtFirstEnd = -1;
  m_harness.onItemDone = [&, this] {
    if (m_harness.done.size() == 1) questionsAtFirstEnd = operationQuestions() - questionsBefore;
  };

  const CopyOutcome outcome = run({QStringLiteral("late.bin"), QStringLiteral("next.bin")}, {.parallel = 2});

  EXPECT_EQ(m_harness.lines, QStringList());
  EXPECT_EQ(outcome.copied, 2);
  EXPECT_EQ(questionsAtFirstEnd, 0) << "the other item waited for the late one";
  EXPECT_GT(operationQuestions(), questionsBefore);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/late.bin")), 1);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/next.bin")), 1);
}

// The upload host closes every connection after its answer: each lane connects to it again for its
// next file and resumes the TLS session its run already made there, instead of a full handshake.
TEST_F(SideBySideTest, LanesConnectingAgainResumeTheirTlsSessions) {
  QStringList lines;
  for (int i = 1; i <= 10; ++i) lines << QStringLiteral("r%1.txt").arg(i);
  writeItems(lines, 1000);
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/upload-target/","connection_close":true,"times":100})")));

  const CopyOutcome outcome = run(lines, {.parallel = 2});

  EXPECT_EQ(m_harness.lines, QStringList());
  EXPECT_EQ(outcome.copied, 10);
  EXPECT_EQ(statsCount("tls_handshakes", "upload"), 10) << "one connection per upload";
  // Every connection made again offers the run's session. How many the service takes varies with
  // the timing of the two lanes; without the run's shared sessions it would take none.
  EXPECT_GT(statsCount("tls_resumed", "upload"), 0) << "a full handshake per upload";
}

// Every lane is busy with a held upload: the next item's new folder is made meanwhile, so that the
// item can start as soon as a lane comes free instead of waiting for its folder's round trips then.
TEST_F(SideBySideTest, TheNextItemsFolderIsMadeWhileEveryLaneIsBusy) {
  const QStringList lines = {QStringLiteral("a/f1.txt"), QStringLiteral("a/f2.txt"), QStringLiteral("c/f3.txt")};
  writeItems(lines, 1000);
  ASSERT_TRUE(
      m_emulator.addFault(QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_ms":800,"times":2})")));
  QList<bool> folderMadeWhenAnItemEnded;
  m_harness.onItemDone = [&, this] { folderMadeWhenAnItemEnded.append(m_emulator.exists(QStringLiteral("dest/c"))); };

  const CopyOutcome outcome = run(lines, {.trustEnsuredFolders = true, .parallel = 2});

  EXPECT_EQ(outcome.copied, 3);
  ASSERT_FALSE(folderMadeWhenAnItemEnded.isEmpty());
  EXPECT_TRUE(folderMadeWhenAnItemEnded.first()) << "dest/c was made only once a lane came free";
}

// A new folder's creation is slow: the lane that comes free meanwhile takes the items after it whose
// folder the run has made already, and they end before it; their lines still wait for the item
// before them, and come in list order.
TEST_F(SideBySideTest, ALaneTakesALaterItemInAFolderMadeAlreadyWhileANewFolderIsMade) {
  const QStringList lines = {QStringLiteral("a/f1.txt"), QStringLiteral("b/f2.txt"), QStringLiteral("a/f3.txt"),
                             QStringLiteral("a/f4.txt")};
  writeItems(lines, 1000);
  QFile::remove(QStringLiteral("a/f3.txt"));
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/v1/disk/resources/?path=dest/b","delay_ms":1500})")));
  // Whether b/f2.txt had got as far as its link as each item ended.
  QList<bool> linkAskedWhenAnItemEnded;
  m_harness.onItemDone = [&, this] { linkAskedWhenAnItemEnded.append(linkAsked("dest/b/f2.txt")); };

  const CopyOutcome outcome = run(lines, {.trustEnsuredFolders = true, .parallel = 2});

  EXPECT_EQ(m_harness.lines, QStringList{missingFileLine(QStringLiteral("a/f3.txt"))});
  EXPECT_EQ(outcome.copied, 3);
  ASSERT_EQ(m_harness.done.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(linkAskedWhenAnItemEnded.at(i)) << "item end " << i << " waited for dest/b";
    EXPECT_EQ(m_harness.done.at(i).linesBefore, 0) << "a/f3.txt's line came before b/f2.txt had ended";
  }
  EXPECT_TRUE(m_emulator.exists(QStringLiteral("dest/b/f2.txt")));
}

// Every lane is busy with a held upload: the next item asks its upload link meanwhile, so the lane
// that comes free has only the upload to carry. Each file still costs one link and one upload.
TEST_F(SideBySideTest, TheNextItemAsksItsLinkWhileEveryLaneIsBusy) {
  const QStringList lines = {QStringLiteral("f1.txt"), QStringLiteral("f2.txt"), QStringLiteral("f3.txt")};
  writeItems(lines, 1000);
  ASSERT_TRUE(
      m_emulator.addFault(QStringLiteral(R"({"method":"PUT","path":"/upload-target/","delay_ms":800,"times":2})")));
  QList<int> linksWhenAnItemEnded;
  m_harness.onItemDone = [&, this] { linksWhenAnItemEnded.append(linkRequests()); };

  const CopyOutcome outcome = run(lines, {.parallel = 2});

  EXPECT_EQ(m_harness.lines, QStringList());
  EXPECT_EQ(outcome.copied, 3);
  ASSERT_FALSE(linksWhenAnItemEnded.isEmpty());
  EXPECT_EQ(linksWhenAnItemEnded.first(), 3) << "f3.txt's link was asked only once a lane came free";
  EXPECT_EQ(linkRequests(), 3);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("/dest/f3.txt")), 1);
}

// One after the other, reading ahead: the same requests, only sooner.
class ReadAheadTest : public CopyRunFixture, public ::testing::Test {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }

  // "METHOD TARGET" of every request the journal holds, an upload's opaque address left out.
  QStringList requests() const {
    QStringList requests;
    for (const QByteArray& block : m_emulator.journalRequests()) {
      QString head = QString::fromUtf8(block.left(block.indexOf("\r\n")));
      head = head.section(u' ', 0, 1);
      if (head.startsWith(QLatin1String("PUT /upload-target/"))) head = QStringLiteral("PUT upload");
      requests << head;
    }
    return requests;
  }
  static QStringList only(const QStringList& requests, const QString& start) {
    QStringList kept;
    for (const QString& request : requests)
      if (request.startsWith(start)) kept << request;
    return kept;
  }
};

// Lines that find their folders, make new ones, and share them with later lines: reading ahead asks
// exactly what the run one line after the other asks, and creates the same folders and sends the files
// in the same order (a link may be asked before an earlier line's, whose folder is still to be made).
TEST_F(ReadAheadTest, EveryLineMakesTheSameRequestsAndTheFoldersComeInTheSameOrder) {
  const QStringList lines = {QStringLiteral("a/1.txt"),   QStringLiteral("a/2.txt"), QStringLiteral("a/b/3.txt"),
                             QStringLiteral("c/4.txt"),   QStringLiteral("a/b/5.txt"), QStringLiteral("6.txt"),
                             QStringLiteral("c/d/e/7.txt"), QStringLiteral("gone/8.txt")};
  writeItems(lines.first(7), 3000);
  m_emulator.createFolder(QStringLiteral("dest/a"));
  QStringList seen[2];
  for (const bool readAhead : {false, true}) {
    nextRow();
    m_emulator.createFolder(QStringLiteral("dest/a"));
    CopyOptions options;
    options.readAhead = readAhead;
    const CopyOutcome outcome = run(lines, options);
    EXPECT_EQ(outcome.copied, 7) << readAhead;
    EXPECT_EQ(m_harness.lines, QStringList{missingFileLine(QStringLiteral("gone/8.txt"))}) << readAhead;
    seen[readAhead] = requests();
  }
  QStringList serial = seen[0];
  QStringList ahead = seen[1];
  for (const char* start : {"PUT /v1/disk/resources/", "PUT upload"})
    EXPECT_EQ(only(ahead, QLatin1String(start)), only(serial, QLatin1String(start))) << start;
  serial.sort();
  ahead.sort();
  EXPECT_EQ(ahead, serial);
}

// While an upload's answer is held, the next lines' listings and links go out; a Stop then cuts the
// upload waiting for its answer and ends the run before the next line's turn, and nothing is created
// for a line whose turn never came.
TEST_F(ReadAheadTest, ReadsGoOutWhileAnUploadIsUnderWayAndAStopCreatesNothingMore) {
  const QStringList lines = {QStringLiteral("a/1.bin"), QStringLiteral("a/2.txt"), QStringLiteral("b/3.txt")};
  writeItems(lines, 5000);
  m_emulator.createFolder(QStringLiteral("dest/a"));
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/upload-target/","times":1,"delay_after_body_ms":1500})")));
  const auto asked = [this](const char* start) { return journalCount(start) > 0; };
  bool readAhead = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // The first file's body sent whole, its answer held: the Stop comes while the client waits for it.
    if (m_harness.sent() == 5000 && asked("GET /v1/disk/resources/upload?path=dest/a/2.txt") &&
        asked("GET /v1/disk/resources?path=dest/b ")) {
      readAhead = true;
      watch.stop();
      QTimer::singleShot(200, &watch, [this] { m_harness.pressStop(); });
    }
  });
  watch.start(10);
  CopyOptions options;
  options.readAhead = true;
  const CopyOutcome outcome = run(lines, options);

  EXPECT_TRUE(readAhead) << "the next lines' reads did not go out while the upload was held";
  EXPECT_EQ(m_harness.lines, (QStringList{kStopped.arg(lines.at(0)), copyStoppedLine()}));
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.copied, 0);
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/b")));
  EXPECT_EQ(journalCount("PUT /v1/disk/resources/"), 0);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("/dest/a/2.txt")), 0);
}

// A Stop while a line waits in its turn for a level listing asked ahead for it ends the run at once,
// also pressed while paused: nothing the Stop found on its way is waited for, nothing is asked after
// it, and the line's file is not sent. An answer that came during the wait once queued the line's
// link after the Stop, and the run waited for it for ever.
TEST_F(ReadAheadTest, AStopWhileALineWaitsForItsReadsAskedAheadEndsTheRun) {
  const QStringList lines = {QStringLiteral("a/1.txt"), QStringLiteral("b/2.txt")};
  writeItems(lines, 3000);
  for (const bool pausedFirst : {false, true}) {
    nextRow();
    m_emulator.createFolder(QStringLiteral("dest/a"));
    m_emulator.createFolder(QStringLiteral("dest/b"));
    ASSERT_TRUE(m_emulator.addFault(
        QStringLiteral(R"({"method":"GET","path":"/v1/disk/resources?path=dest/b","times":1,"delay_ms":1500})")));
    m_harness.onItemDone = [this, pausedFirst] {
      m_harness.onItemDone = {};
      QTimer::singleShot(300, [this, pausedFirst] {
        if (pausedFirst) m_harness.pressPause();
        m_harness.pressStop();
      });
    };
    CopyOptions options;
    options.readAhead = true;
    test::HangWatch watch(std::chrono::seconds(20), "the run stopped while a line waited for its reads");
    const CopyOutcome outcome = run(lines, options);
    EXPECT_EQ(outcome.copied, 1) << pausedFirst;
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("/dest/b/2.txt")), 0) << pausedFirst;
  }
}

// Skipping identical files on a second run: one listing per remote folder instead of a question per
// file, and a local file unchanged since a run read or sent it is not read again.
class SecondRunTest : public CopyRunFixture, public ::testing::Test {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }

  CopyOptions skipping() const {
    CopyOptions options;
    options.skipIdentical = true;
    options.digestCache = m_work.filePath(QStringLiteral("cache/digests"));
    return options;
  }
  static QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  }
};

TEST_F(SecondRunTest, EachFolderIsListedOnceAndNoFileIsAskedAbout) {
  const QStringList lines = {QStringLiteral("a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("c.txt"),
                             QStringLiteral("sub/d.txt")};
  for (const QString& line : lines) {
    const QByteArray content = randomBytes(3000);
    writeFile(line, content);
    m_emulator.createFile(QStringLiteral("dest/") + line, content);
  }
  m_emulator.clearJournal();

  const CopyOutcome outcome = run(lines, skipping());

  EXPECT_EQ(outcome.copied, 4);
  EXPECT_EQ(outcome.unchanged, 4);
  EXPECT_EQ(m_harness.lines, QStringList());
  EXPECT_EQ(journalCount("GET /v1/disk/resources?path=dest&fields="), 1);
  EXPECT_EQ(journalCount("GET /v1/disk/resources?path=dest/sub&fields="), 1);
  for (const QString& line : lines)
    EXPECT_EQ(journalCount("GET /v1/disk/resources?path=dest/" + line.toUtf8()), 0) << line.toStdString();
  EXPECT_EQ(linkRequests(), 0);

  // Trusting ensured folders, side by side: a folder that could be listed needs no level listed, and
  // the folders of the items ahead are listed while the run goes on.
  m_emulator.clearJournal();
  CopyOptions options = skipping();
  options.trustEnsuredFolders = true;
  options.parallel = 3;
  EXPECT_EQ(run(lines, options).unchanged, 4);
  EXPECT_EQ(journalCount("GET /v1/disk/resources?path=dest&fields="), 1);
  EXPECT_EQ(journalCount("GET /v1/disk/resources?path=dest/sub&fields="), 1);
  EXPECT_EQ(m_emulator.journalRequests().size(), 2) << "no level listed";
}

// The listings of the folders ahead go out side by side however many files each folder holds: while
// the first folder's listing is held, the listings of the folders after its hundred files are asked.
TEST_F(SecondRunTest, TheFoldersAheadAreListedWhileAFullFolderWaits) {
  QStringList lines;
  for (int i = 0; i < 100; ++i) lines << QStringLiteral("full/%1.txt").arg(i);
  lines << QStringLiteral("next/a.txt") << QStringLiteral("last/b.txt");
  for (const QString& line : lines) {
    writeFile(line, line.toUtf8());
    m_emulator.createFile(QStringLiteral("dest/") + line, line.toUtf8());
  }
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"GET","path":"/v1/disk/resources?path=dest/full&","times":1,"delay_ms":3000})")));
  m_emulator.clearJournal();
  bool askedWhileHeld = false;
  QTimer::singleShot(1500, [&] {
    askedWhileHeld = journalCount("GET /v1/disk/resources?path=dest/next&fields=") == 1 &&
                     journalCount("GET /v1/disk/resources?path=dest/last&fields=") == 1;
  });

  EXPECT_EQ(run(lines, skipping()).unchanged, 102);
  EXPECT_TRUE(askedWhileHeld);
}

// The cache is believed for a file whose key it holds: here it says the local file has the remote
// file's bytes, which it has not, and the file is not sent; so it was not read. Once the file is
// written again its key changes, it is read, and it is sent.
TEST_F(SecondRunTest, AFileUnchangedSinceItsDigestWasKeptIsNotRead) {
  writeFile(QStringLiteral("f.txt"), "local!");
  m_emulator.createFile(QStringLiteral("dest/f.txt"), "remot!");
  const std::optional<FileKey> key = regularFileKey(QStringLiteral("f.txt"));
  ASSERT_TRUE(key);
  writeFile(skipping().digestCache, QByteArray("diskferry digests 1\n") + QByteArray::number(key->device) + ' ' +
                                        QByteArray::number(key->inode) + ' ' + QByteArray::number(key->size) + ' ' +
                                        QByteArray::number(key->modifiedNs) + ' ' +
                                        QByteArray::number(key->changedNs) + ' ' + sha256("remot!") + '\n');

  EXPECT_EQ(run({QStringLiteral("f.txt")}, skipping()).unchanged, 1);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("/dest/f.txt")), 0);

  writeFile(QStringLiteral("f.txt"), "local?");
  EXPECT_EQ(run({QStringLiteral("f.txt")}, skipping()).unchanged, 0);
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/f.txt")), "local?");
}

// A file sent while skipping is on was hashed as it went: the next run finds its digest in the cache.
// A corrupt cache is told once and written anew.
TEST_F(SecondRunTest, AFileSentIsKnownToTheNextRunAndACorruptCacheIsToldOnce) {
  writeFile(skipping().digestCache, "diskferry digests 1\nnot a line\n");
  const QByteArray content = randomBytes(200000);
  writeFile(QStringLiteral("new.bin"), content);
  // Only a file that has not changed for a while has its digest kept.
  QThread::msleep(DigestCache::kSettledNs / 1'000'000 + 100);

  const CopyOutcome outcome = run({QStringLiteral("new.bin")}, skipping());

  EXPECT_EQ(outcome.copied, 1);
  EXPECT_EQ(outcome.unchanged, 0);
  ASSERT_EQ(m_harness.lines.size(), 1);
  EXPECT_TRUE(m_harness.lines.first().startsWith(QStringLiteral("Кэш контрольных сумм ")))
      << m_harness.lines.first().toStdString();
  DigestCache kept(skipping().digestCache);
  EXPECT_EQ(kept.problem(), "");
  EXPECT_EQ(kept.find(*regularFileKey(QStringLiteral("new.bin"))), sha256(content));
}

}  // namespace
}  // namespace diskferry
