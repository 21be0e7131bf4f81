// The same list run one file after the other and otherwise (reading ahead, side by side, a second run
// comparing by listing), against the emulator with faults that a seed chooses per request (by what the
// request is for, not by when it comes), and Stop or Pause at a moment the seed picks. Every run must
// end, promptly after a Stop, with no request begun after it; without a Stop it must end as the run one
// file after the other did; and every file it counted as copied must be on the disk byte for byte.
//
// The suite runs a handful of seeds (DISKFERRY_STRESS_SEEDS, from DISKFERRY_STRESS_FIRST); the soak
// target runs thousands and prints how long the runs took to end after their Stop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "copy/copy_engine.h"
#include "copy/list_file.h"
#include "http/engine.h"
#include "http/http_client.h"
#include "shell/run_control.h"
#include "support/emulator/emulator_fixture.h"
#include "support/hang_watch.h"
#include "support/qt_print.h"
#include "support/random_bytes.h"

namespace diskferry {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How a run carries its items.
enum class Mode { OneByOne, ReadingAhead, SideBySide, SideBySideTrusting };
const char* nameOf(Mode mode) {
  switch (mode) {
    case Mode::OneByOne:
      return "one by one";
    case Mode::ReadingAhead:
      return "reading ahead";
    case Mode::SideBySide:
      return "side by side";
    case Mode::SideBySideTrusting:
      return "side by side, trusting ensured folders";
  }
  return "";
}

// What the user does during the run.
enum class Act { Nothing, PauseAndGoOn, StopAtAnUpload, StopWhileAReadIsAwaited, StopWhileSettling, StopWhilePaused,
                 StopAtRandom };
const char* nameOf(Act act) {
  switch (act) {
    case Act::Nothing:
      return "nothing";
    case Act::PauseAndGoOn:
      return "Pause, then go on";
    case Act::StopAtAnUpload:
      return "Stop as an upload begins";
    case Act::StopWhileAReadIsAwaited:
      return "Stop while a line waits for its reads";
    case Act::StopWhileSettling:
      return "Stop while a late answer is settled";
    case Act::StopWhilePaused:
      return "Stop while paused";
    case Act::StopAtRandom:
      return "Stop at a random moment";
  }
  return "";
}

constexpr int kReadTimeoutMs = 700;

// The folders are named so that no folder's listing path begins another's.
const QStringList kLines = {
    QStringLiteral("alpha/f01.bin"),     QStringLiteral("alpha/f02.bin"), QStringLiteral("beta/gamma/f03.bin"),
    QStringLiteral("delta/f04.bin"),     QStringLiteral("f05.bin"),       QStringLiteral("beta/gamma/f06.bin"),
    QStringLiteral("eps/zeta/f07.bin"),  QStringLiteral("delta/f08.bin"), QStringLiteral("alpha/f09.bin"),
    QStringLiteral("eps/zeta/f10.bin"),
};
const QStringList kLeafFolders = {QStringLiteral("alpha"), QStringLiteral("beta/gamma"), QStringLiteral("delta"),
                                  QStringLiteral("eps/zeta")};

// One seed's run: its faults, each chosen for one request by what it is for, and what the user does.
struct Scenario {
  unsigned seed = 0;
  Mode mode = Mode::ReadingAhead;
  bool secondRun = false;  // the destination holds the files already, three of them changed since
  bool verify = false;     // every file sent is checked on the disk
  QStringList faults;
  Act act = Act::Nothing;
  int item = 0;     // the item the act waits for
  int atMs = 0;     // or when it comes
  QSet<int> changed;  // a second run's files changed since the first
  QSet<int> toldStored;  // items whose first upload is answered 201 and not carried out

  std::string describe() const {
    std::string text = "seed " + std::to_string(seed) + ", " + nameOf(mode) + (secondRun ? ", second run" : "") +
                       (verify ? ", checked on the disk" : "") +
                       ", " + nameOf(act) + " (item " + std::to_string(item) + ", " + std::to_string(atMs) +
                       " ms), faults:";
    for (const QString& fault : faults) text += ' ' + fault.toStdString();
    return text;
  }
};

QString linkTarget(int item) { return QStringLiteral("path=dest/%1&").arg(kLines.at(item)); }
QString uploadTarget(int item) {
  return QStringLiteral("dest%2F") + QString(kLines.at(item)).replace(u'/', QStringLiteral("%2F"));
}

Scenario scenarioOf(unsigned seed) {
  std::mt19937 random(seed);
  const auto below = [&random](int n) { return static_cast<int>(random() % unsigned(n)); };
  Scenario s;
  s.seed = seed;
  s.mode = static_cast<Mode>(1 + below(3));
  s.secondRun = below(4) == 0;
  s.verify = below(2) == 0;
  if (s.secondRun)
    while (s.changed.size() < 3) s.changed.insert(below(int(kLines.size())));
  // A rule's text is put together, never formatted: an upload's target holds "%2F".
  const auto rule = [](const QString& match, const QString& fault) { return u'{' + match + u',' + fault + u'}'; };
  const auto number = [](int n) { return QString::number(n); };
  for (int item = 0; item < kLines.size(); ++item) {
    if (below(3) != 0) continue;
    const QString link =
        QStringLiteral(R"("method":"GET","path":"/v1/disk/resources/upload?","contains":")") + linkTarget(item) + u'"';
    const QString upload = QStringLiteral(R"("method":"PUT","contains":")") + uploadTarget(item) + u'"';
    // An answer that says stored for a file that is not is found only by the check on the disk.
    switch (below(s.verify ? 11 : 10)) {
      case 0:
        s.faults << rule(link, QStringLiteral("\"delay_ms\":") + number(20 + below(150)));
        break;
      case 1:
        s.faults << rule(link, QStringLiteral("\"reset\":true"));
        break;
      case 2:
        s.faults << rule(link, QStringLiteral("\"cut_after\":10"));
        break;
      case 3:
        s.faults << rule(link, QStringLiteral("\"status\":503,\"times\":2"));
        break;
      case 4:
        s.faults << rule(upload, QStringLiteral("\"delay_ms\":") + number(20 + below(150)));
        break;
      case 5:
        s.faults << rule(upload, QStringLiteral("\"close_after_ms\":1"));
        break;
      case 6:
        // Carried out, then closed unanswered.
        s.faults << rule(link, QStringLiteral("\"close_before_status\":true"));
        break;
      case 7:
        // Refused for good: every attempt of the run's retries.
        s.faults << rule(upload, QStringLiteral("\"status\":507,\"times\":3"));
        break;
      case 8:
        // Answered later than the read time-out, the file in place meanwhile: settled by its operation.
        s.faults << rule(upload, QStringLiteral("\"delay_ms\":") + number(kReadTimeoutMs + 300));
        break;
      case 9:
        s.faults << rule(upload, QStringLiteral("\"reset\":true"));
        break;
      case 10:
        // Told stored, and nothing stored.
        s.faults << rule(upload, QStringLiteral("\"status\":201"));
        s.toldStored.insert(item);
        break;
    }
  }
  const auto listing = [&rule](const QString& folder) {
    return QStringLiteral(R"("method":"GET","path":"/v1/disk/resources?path=dest/)") + folder + u'"';
  };
  if (below(2) == 0)
    s.faults << rule(listing(kLeafFolders.at(below(int(kLeafFolders.size())))),
                     QStringLiteral("\"delay_ms\":") + number(20 + below(200)));
  s.act = static_cast<Act>(below(7));
  s.item = below(int(kLines.size()));
  s.atMs = below(300);
  if (s.act == Act::StopWhileAReadIsAwaited) {
    // The item's folder answers late: reading ahead, its line waits for that answer in its turn.
    s.mode = Mode::ReadingAhead;
    s.secondRun = false;
    if (!kLines.at(s.item).contains(u'/')) s.item = (s.item + 1) % int(kLines.size());
    s.faults << rule(listing(QFileInfo(kLines.at(s.item)).path()), QStringLiteral("\"delay_ms\":1500"));
  }
  if (s.act == Act::StopWhileSettling)
    s.faults << rule(QStringLiteral(R"("method":"PUT","contains":")") + uploadTarget(s.item) + u'"',
                     QStringLiteral("\"delay_ms\":") + number(kReadTimeoutMs + 3000));
  return s;
}

// The window's side of a run, recorded, with the user's moves: its pauses between attempts pass
// quickly, as the scenarios' faults do.
class Harness final : public CopyReport, public TransferEvents, public RunControl {
 public:
  void logLine(const QString& line) override { lines << line; }
  void runBegins(int) override {}
  void itemBegins(int index, int, const QString&) override {
    if (onItemBegins) onItemBegins(index);
  }
  void itemEnded(const ItemEnd& end) override {
    if (end.outcome != ItemEnd::Outcome::Failed) counted.push_back(end.index);
    if (end.verified) checked.insert(end.index);
  }
  void itemDone(int, int, int) override {}
  void workBegin(WorkMode, std::int64_t) override {}
  void work(WorkMode, std::int64_t) override {}
  void workEnd(WorkMode) override {}
  bool wait(milliseconds duration) override { return RunControl::wait(std::min(duration, milliseconds(20))); }

  QStringList lines;
  std::vector<int> counted;  // items counted as copied (sent, or found the same)
  QSet<int> checked;         // items checked on the disk
  std::function<void(int)> onItemBegins;
};

// How one run ended.
struct Ended {
  QStringList lines;
  CopyOutcome outcome;
  std::vector<int> counted;
  QSet<int> checked;
  std::optional<Clock::time_point> stoppedAt;
  Clock::time_point endedAt;
  int begunAfterStop = 0;
};

// The scenarios against one emulator; the soak's figures gathered over all of them.
class RunStress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.isRunning());
    m_previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_work.path()));
    m_token = m_emulator.obtainToken();
  }
  void TearDown() override { QDir::setCurrent(m_previous); }

  static void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  // The local files, and the destination as the scenario wants it before its run.
  void prepare(const Scenario& s, unsigned generation) {
    m_contents.clear();
    std::mt19937 random(s.seed * 7919u + generation);
    for (int i = 0; i < kLines.size(); ++i) {
      m_contents << test::randomBytes(qsizetype(100 + random() % (300 * 1024)));
      writeFile(kLines.at(i), m_contents.last());
    }
    QDir(m_emulator.localPath(QStringLiteral("dest"))).removeRecursively();
    m_emulator.createFolder(QStringLiteral("dest"));
    m_emulator.clearFaults();
    if (!s.secondRun) return;
    for (int i = 0; i < kLines.size(); ++i) {
      const QByteArray remote = s.changed.contains(i) ? test::randomBytes(777) : m_contents.at(i);
      m_emulator.createFile(QStringLiteral("dest/") + kLines.at(i), remote);
    }
  }

  Ended run(const Scenario& s, Mode mode) {
    prepare(s, 0);
    for (const QString& fault : s.faults) EXPECT_TRUE(m_emulator.addFault(fault)) << fault.toStdString();
    HttpClient http;
    http.setCaFile(m_emulator.caFile());
    http.setReadTimeout(kReadTimeoutMs);
    Harness harness;
    http.setRunControl(&harness);
    http.setEvents(&harness);
    // What the user's moves are timed by goes before the harness.
    QObject scope;
    Ended ended;
    http.engine().requestBegins = [&ended, &harness, &scope, &s, this](const HttpRequest& request) {
      if (harness.stopped()) ++ended.begunAfterStop;
      if (!m_acting || harness.stopped()) return;
      const bool upload = request.method == "PUT" && request.url.find(uploadTarget(s.item).toStdString()) != std::string::npos;
      const bool question = request.url.find("/v1/disk/operations/") != std::string::npos;
      if ((s.act == Act::StopAtAnUpload && upload) || (s.act == Act::StopWhileSettling && question))
        QTimer::singleShot(s.act == Act::StopAtAnUpload ? s.atMs % 30 : 10, &scope, [&harness] { harness.stop(); });
    };
    const auto stop = [&harness, &ended] {
      if (harness.stopped()) return;
      ended.stoppedAt = Clock::now();
      harness.stop();
    };
    // The Stop is the harness's own: its time is taken where it is pressed.
    QTimer act;
    act.setSingleShot(true);
    m_acting = mode != Mode::OneByOne || s.act == Act::Nothing;
    if (m_acting) {
      switch (s.act) {
        case Act::Nothing:
        case Act::StopAtAnUpload:
        case Act::StopWhileSettling:
          break;
        case Act::PauseAndGoOn:
          QObject::connect(&act, &QTimer::timeout, [&harness, &scope] {
            harness.setPaused(true);
            QTimer::singleShot(150, &scope, [&harness] { harness.setPaused(false); });
          });
          act.start(s.atMs);
          break;
        case Act::StopWhileAReadIsAwaited:
          harness.onItemBegins = [&s, &stop, &scope](int index) {
            if (index == s.item) QTimer::singleShot(100, &scope, stop);
          };
          break;
        case Act::StopWhilePaused:
          QObject::connect(&act, &QTimer::timeout, [&harness, &stop, &scope] {
            harness.setPaused(true);
            QTimer::singleShot(60, &scope, stop);
          });
          act.start(s.atMs);
          break;
        case Act::StopAtRandom:
          QObject::connect(&act, &QTimer::timeout, stop);
          act.start(s.atMs);
          break;
      }
    }
    // A Stop found by the engine's hook is told here too.
    const RunControl::Subscription heard = harness.observe([&harness, &ended] {
      if (harness.stopped() && !ended.stoppedAt) ended.stoppedAt = Clock::now();
    });

    CopyOptions options;
    options.retries = 2;
    options.skipIdentical = s.secondRun;
    options.readAhead = mode == Mode::ReadingAhead;
    options.parallel = mode == Mode::SideBySide || mode == Mode::SideBySideTrusting ? 3 : 1;
    options.trustEnsuredFolders = mode == Mode::SideBySideTrusting;
    options.verify = s.verify;
    const DiskApi api{http, m_emulator.apiBase().toStdString(), m_token};
    {
      test::HangWatch watch(std::chrono::seconds(120), "the run of " + s.describe());
      ended.outcome = CopyEngine(api, harness, options).run(QStringLiteral("dest/"), splitListLines(kLines.join(u'\n')));
      ended.endedAt = Clock::now();
    }
    ended.lines = harness.lines;
    ended.counted = harness.counted;
    ended.checked = harness.checked;
    // What a connection let go still carried is read by the service to its end.
    http.engine().awaitConnectionsLetGo(Clock::now() + ConnectionPool::kLeaveAtMost);
    http.setRunControl(nullptr);
    return ended;
  }

  // Every file the run counted as copied is on the disk, byte for byte. A stopped run does not wait for
  // its checks: a file told stored and not stored that it had no time to check is counted as its answer
  // said.
  void expectCountedOnTheDisk(const Ended& ended, const Scenario& s) {
    for (const int item : ended.counted) {
      if (ended.stoppedAt && s.toldStored.contains(item) && !ended.checked.contains(item)) continue;
      const QString remote = QStringLiteral("dest/") + kLines.at(item);
      // The service may still be storing what it read.
      for (int tries = 0; tries < 50 && m_emulator.readFile(remote) != m_contents.at(item); ++tries)
        QThread::msleep(20);
      EXPECT_TRUE(m_emulator.readFile(remote) == m_contents.at(item))
          << kLines.at(item).toStdString() << " counted as copied is not on the disk as sent: " << s.describe();
    }
  }

  static std::vector<unsigned> seeds(unsigned count) {
    const char* first = std::getenv("DISKFERRY_STRESS_FIRST");
    const char* many = std::getenv("DISKFERRY_STRESS_SEEDS");
    const unsigned from = first ? unsigned(std::strtoul(first, nullptr, 10)) : 1;
    const unsigned n = many ? unsigned(std::strtoul(many, nullptr, 10)) : count;
    std::vector<unsigned> list;
    for (unsigned i = 0; i < n; ++i) list.push_back(from + i);
    return list;
  }

  test::EmulatorProcess m_emulator;
  QTemporaryDir m_work;
  QString m_previous;
  QString m_token;
  QList<QByteArray> m_contents;
  bool m_acting = false;
};

TEST_F(RunStress, EverySeedEndsAsOneByOneWouldAndCountsOnlyWhatLanded) {
  std::vector<double> stopToEnd;  // milliseconds
  int runs = 0;
  for (const unsigned seed : seeds(6)) {
    const Scenario s = scenarioOf(seed);
    SCOPED_TRACE(s.describe());
    const bool stops = s.act != Act::Nothing && s.act != Act::PauseAndGoOn;
    // A run that is stopped is held to what it counted, and to its end: it is not compared.
    std::optional<Ended> oneByOne;
    if (!stops) {
      oneByOne = run(s, Mode::OneByOne);
      expectCountedOnTheDisk(*oneByOne, s);
    }
    const Ended other = run(s, s.mode);
    ++runs;
    if (std::getenv("DISKFERRY_STRESS_VERBOSE"))
      std::printf("%s: copied %d of %d, %lld lines, %s\n", s.describe().c_str(), other.outcome.copied,
                  other.outcome.processed, static_cast<long long>(other.lines.size()),
                  other.stoppedAt ? "stopped" : "not stopped");
    EXPECT_EQ(other.begunAfterStop, 0) << "requests begun after the Stop";
    expectCountedOnTheDisk(other, s);
    if (other.stoppedAt) {
      const double took = std::chrono::duration<double, std::milli>(other.endedAt - *other.stoppedAt).count();
      stopToEnd.push_back(took);
      EXPECT_LT(took, 10000) << "ended only " << took << " ms after the Stop";
      continue;
    }
    if (!oneByOne) continue;
    EXPECT_EQ(other.lines, oneByOne->lines);
    EXPECT_EQ(other.outcome.copied, oneByOne->outcome.copied);
    EXPECT_EQ(other.outcome.processed, oneByOne->outcome.processed);
    EXPECT_EQ(other.outcome.unchanged, oneByOne->outcome.unchanged);
  }
  if (!stopToEnd.empty()) {
    std::sort(stopToEnd.begin(), stopToEnd.end());
    std::printf("runs %d, stopped %zu: Stop to the run's end median %.1f ms, 90th %.1f ms, longest %.1f ms\n", runs,
                stopToEnd.size(), stopToEnd[stopToEnd.size() / 2], stopToEnd[stopToEnd.size() * 9 / 10],
                stopToEnd.back());
  }
}

}  // namespace
}  // namespace diskferry
