/*
 * Drives the main window's transfer side: the progress bar, the Pause and Stop buttons, the disk
 * operations and the test-folders command. Some tests call the bar's handlers directly; others let
 * the window talk to a RawServer that plays back prepared replies, or to the emulator, which keeps
 * a journal and can inject faults. The disk calls return when the operation is over but handle
 * events meanwhile, so a test sets its timers before the call and they press buttons in the middle
 * of it. The flags FlsConnect, FlsStopCopy and FlsPause are the state shared between the commands,
 * and several tests set or read them directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "window/main_window.h"
#include "disk/disk_requests.h"
#include "fixtures/raw_server.h"
#include "support/emulator/emulator_fixture.h"

namespace diskferry {
namespace {

using test::EmulatorProcess;
using test::RawReply;
using test::RawServer;

// Builds the settings in memory, without reading a file. The test of the missing address passes an
// empty apiBase.
Settings settingsFor(const QString& apiBase, const QString& caFile = {}) {
  Settings s;
  s.fileFound = true;
  s.filePath = QStringLiteral("test.ini");
  s.apiBase = apiBase;
  s.caFile = caFile;
  return s;
}

// An empty log gives a list of one empty string, because split() returns one part for empty text.
// A test for an untouched log therefore asks the memo itself.
QStringList logLines(const TfrmYaDisk& w) { return w.Memo1->toPlainText().split(QLatin1Char('\n')); }

const std::string kHeadTail =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Host: 127.0.0.1:%1\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";

// The end of each expected request head, with the server's port put in for %1. Requests are
// compared as whole strings, so the order of the headers counts too.
std::string tail(int port) { return QString::fromStdString(kHeadTail).arg(port).toStdString(); }

// The bar after each call of the three handlers: {maximum, position}.
TEST(TransferBar, FollowsTheEvents) {
  struct Step {
    char event;  // 'b' begin with n, 'w' work with n, 'e' end
    // Not used by 'e', whose rows carry 0 here.
    std::int64_t n;
    int maximum;
    int position;
  };
  struct BarCase {
    const char* name;
    std::vector<Step> steps;
  };
  // 3 << 30 is 3221225472, above INT_MAX (2147483647), so a QProgressBar cannot hold it as a
  // maximum. The rows expect a scale of 1000 instead: half of it stands at 500.
  const std::int64_t big = 3LL << 30;  // 3 GiB
  const BarCase cases[] = {
      {"sized body", {{'b', 1200, 1200, 0}, {'w', 600, 1200, 600}, {'w', 1200, 1200, 1200}, {'e', 0, 1200, 0}}},
      {"upload then its answer",
       {{'b', 100000, 100000, 0},
        {'w', 32768, 100000, 32768},
        {'w', 100000, 100000, 100000},
        {'e', 0, 100000, 0},
        {'b', 2, 2, 0},
        {'e', 0, 2, 0}}},
      {"unknown size shows the count", {{'b', 0, 0, 0}, {'w', 37, 0, 37}, {'e', 0, 0, 0}}},
      {"2 GiB and more in per-mille",
       {{'b', big, 1000, 0}, {'w', big / 2, 1000, 500}, {'w', big, 1000, 1000}, {'e', 0, 1000, 0}}},
      {"just below 2 GiB is exact", {{'b', INT_MAX, INT_MAX, 0}, {'w', INT_MAX, INT_MAX, INT_MAX}}},
  };
  for (const BarCase& c : cases) {
    // A new window for each case, so no bar state carries over. The handlers are called directly,
    // so nothing is requested from this address.
    TfrmYaDisk w(settingsFor(QStringLiteral("http://127.0.0.1:1")));
    for (const Step& s : c.steps) {
      if (s.event == 'b') w.idHTTPWorkBegin(WorkMode::Read, s.n);
      // Begin is called with Read and work with Write: the expected numbers must come out without
      // the two modes matching.
      if (s.event == 'w') w.idHTTPWork(WorkMode::Write, s.n);
      if (s.event == 'e') w.idHTTPWorkEnd(WorkMode::Read);
      EXPECT_EQ(w.ProgressBarCurrent->minimum(), 0) << c.name;
      EXPECT_EQ(w.ProgressBarCurrent->maximum(), s.maximum) << c.name << " " << s.event << s.n;
      EXPECT_EQ(w.ProgressBarCurrent->value(), s.position) << c.name << " " << s.event << s.n;
    }
  }
}

// A QProgressBar whose minimum and maximum are both 0 normally draws a moving busy indicator. The
// test compares pictures, because the values alone would not show the difference.
TEST(TransferBar, UnknownSizeLooksLikeAnEmptyBarNotABusyOne) {
  TfrmYaDisk w(settingsFor(QStringLiteral("http://127.0.0.1:1")));
  // A known size with nothing transferred yet gives the reference picture of an empty bar.
  w.idHTTPWorkBegin(WorkMode::Read, 1);
  const QImage empty = w.ProgressBarCurrent->grab().toImage();
  w.idHTTPWorkBegin(WorkMode::Read, 0);
  w.idHTTPWork(WorkMode::Read, 500);
  EXPECT_EQ(w.ProgressBarCurrent->grab().toImage(), empty);
}

// On a shown window the bar follows every event in its value, but is painted about once a frame.
TEST(TransferBar, PaintedAboutOnceAFrameWhileItsValueFollowsEveryEvent) {
  TfrmYaDisk w(settingsFor(QStringLiteral("http://127.0.0.1:1")));
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Counts the paint events on their way to the bar; returning false lets them through, so the
  // painting itself is unchanged.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      paints += event->type() == QEvent::Paint;
      return false;
    }
  } counter;
  w.ProgressBarCurrent->installEventFilter(&counter);
  QSignalSpy positions(w.ProgressBarCurrent, &QProgressBar::valueChanged);

  QElapsedTimer clock;
  clock.start();
  w.idHTTPWorkBegin(WorkMode::Write, 1000 * 32768LL);
  // The position is (pieces % 1000 + 1) pieces, so it differs at each call: the 999th gives 1000,
  // the 1000th goes back to 1. Each call therefore has to emit valueChanged.
  int pieces = 0;
  while (clock.elapsed() < 300) w.idHTTPWork(WorkMode::Write, (++pieces % 1000 + 1) * 32768LL);
  w.idHTTPWorkEnd(WorkMode::Write);
  const qint64 elapsed = clock.elapsed();

  // One signal for each piece and one for the return to 0 at the end; the begin must add none.
  EXPECT_EQ(positions.size(), pieces + 1);
  // At 300 ms this allows 300 / 16 + 2 = 20 paints, and the line below asks for at least 300 / 64
  // = 4. The test runs no event loop between the pieces, so these paints come out of the handler
  // calls.
  EXPECT_LE(counter.paints, elapsed / 16 + 2) << pieces << " pieces in " << elapsed << " ms";
  EXPECT_GE(counter.paints, elapsed / 64) << "painted while the pieces go on";
  QTest::qWait(50);
  EXPECT_EQ(w.ProgressBarCurrent->value(), 0);
  EXPECT_TRUE(w.ProgressBarCurrent->updatesEnabled()) << "the last state is painted";
}

TEST(TransferBar, MovesDuringARealListing) {
  RawServer server;
  // A body of 1200 spaces is no listing, yet the call returns 200: here the status and the bar's
  // movement matter, not the content.
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n" + std::string(1200, ' '));
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base())));
  QSignalSpy positions(w.ProgressBarCurrent, &QProgressBar::valueChanged);
  QString text;
  ASSERT_EQ(w.GetListFoldersYandexDisk(QStringLiteral("/"), text), 200);
  ASSERT_GE(positions.size(), 2);
  // The last signal is the return to 0, so the one before it must show the full 1200. The maximum
  // stays at 1200 after the end.
  EXPECT_EQ(positions.at(positions.size() - 2).at(0).toInt(), 1200);
  EXPECT_EQ(w.ProgressBarCurrent->value(), 0);
  EXPECT_EQ(w.ProgressBarCurrent->maximum(), 1200);
}

TEST(DiskOperations, TheWindowKeepsHandlingEventsWhileTheServiceIsSilent) {
  RawServer server;
  server.reply(RawReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", {}, 600));
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base())));
  bool handledDuringTheWait = false;
  // Fires at 150 ms, inside the reply's delay of 600 ms. busy() being true proves that the timer
  // ran during the request and not after it.
  QTimer::singleShot(150, [&] { handledDuringTheWait = w.idHTTP.busy(); });
  QString text;
  EXPECT_EQ(w.GetListFoldersYandexDisk(QStringLiteral("/"), text), 200);
  EXPECT_TRUE(handledDuringTheWait);
}

TEST(DiskOperations, StopDuringAListingAsksForNoFurtherPage) {
  RawServer server;
  // One entry out of a total of 2, so a listing that is not stopped has to ask for a second page.
  const std::string first = R"({"_embedded":{"items":[{"type":"dir","name":"A"}],"total":2}})";
  const std::string second = R"({"_embedded":{"items":[{"type":"dir","name":"B"}],"total":2}})";
  // The first page comes whole after the Stop; on its own it would succeed.
  server.reply(
      RawReply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size()) + "\r\n\r\n" + first, {}, 400));
  // Ready for a request that must not come: if the second page were asked for, it would be
  // answered and the count below would be 2.
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(second.size()) + "\r\n\r\n" + second);
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base())));
  QTimer::singleShot(100, w.Button5, &QPushButton::click);
  QString text;
  EXPECT_EQ(w.GetListFoldersYandexDisk(QStringLiteral("/"), text), -1);
  EXPECT_EQ(text, QStringLiteral("Connection Closed Gracefully."));
  // The server takes in the cut request's head on a thread of its own, in its own time.
  EXPECT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DiskOperations, AMissingApiAddressIsReportedNotRequested) {
  Settings s = settingsFor(QString());
  TfrmYaDisk w(s);
  // A value that neither call may leave in place: the message has to overwrite it.
  QString text = QStringLiteral("before");
  EXPECT_EQ(w.GetListFoldersYandexDisk(QStringLiteral("/"), text), -1);
  EXPECT_EQ(text, s.missingMessage(QStringLiteral("disk/api_base")));
  EXPECT_EQ(w.CreateNewFolderYandexDisk(QStringLiteral("/"), QStringLiteral("A"), text), -1);
  EXPECT_EQ(text, s.missingMessage(QStringLiteral("disk/api_base")));
}

TEST(CreateFolders, BeforeSignInSendsTheTwoRequestsAndLogsTwoCodesAndAnEmptyLine) {
  RawServer server;
  server.reply("HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}");
  server.reply("HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}");
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base())));
  w.FlsStopCopy = true;  // a Stop from before the command does not cut it
  w.Button4->click();
  EXPECT_EQ(logLines(w), (QStringList{"401", "401", ""}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The window has no token yet, so the header ends right after "OAuth " with its blank.
  const std::string auth = "Content-Length: 0\r\nAuthorization: OAuth \r\n";
  EXPECT_EQ(requests[0], "PUT /v1/disk/resources/?path=cedar256 HTTP/1.1\r\n" + auth + tail(server.port()));
  // The slash between the two folder names is encoded as %2F, unlike the slashes in the paths that
  // the folder tree sends.
  EXPECT_EQ(requests[1], "PUT /v1/disk/resources/?path=cedar256%2Fcedar333 HTTP/1.1\r\n" + auth + tail(server.port()));
  EXPECT_FALSE(w.FlsConnect);
  EXPECT_FALSE(w.FlsStopCopy);
}

// The last line is written in every case, also as the first line of an empty log.
TEST(CreateFolders, TwoEmptyAnswersThenTwoRefusalsShowFourLines) {
  RawServer server;
  for (int i = 0; i < 2; ++i) server.reply("HTTP/1.1 204 No Content\r\n\r\n");
  for (int i = 0; i < 2; ++i) server.reply("HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}");
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base())));
  w.Button4->click();
  w.Button4->click();
  // The first click gets two 204 answers and writes just its last line, which is empty. The second
  // writes 401, 401 and again an empty last line, which makes four in all.
  EXPECT_EQ(logLines(w), (QStringList{"", "401", "401", ""}));
}

TEST(CreateFolders, DoesNothingWhileAnotherCommandHoldsTheGuard) {
  RawServer server;
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base())));
  w.FlsConnect = true;
  w.Button4->click();
  EXPECT_TRUE(w.Memo1->toPlainText().isEmpty());
  EXPECT_EQ(server.connections(), 0);
  // A command that was turned away must leave the guard set, since it belongs to the other
  // operation.
  EXPECT_TRUE(w.FlsConnect);
}

TEST(PauseAndStop, PauseHoldsTheRequestWithoutTimingOutAndShowsItsState) {
  RawServer server;
  server.reply("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base())));
  // Far shorter than the pause of 800 ms, so a timeout that kept running while paused would fail
  // the request.
  w.idHTTP.setReadTimeout(200);
  w.Button6->click();
  EXPECT_TRUE(w.FlsPause);
  EXPECT_TRUE(w.Button6->isChecked());
  EXPECT_EQ(w.Button6->text(), QStringLiteral("Pause"));
  // A count the server cannot have reached, so a timer that never ran would be noticed.
  std::size_t seenWhilePaused = 99;
  QTimer::singleShot(500, [&] { seenWhilePaused = server.requests().size(); });
  QTimer::singleShot(800, [&] { w.Button6->click(); });
  QElapsedTimer clock;
  clock.start();
  QString text;
  // The server answers 201, but the method reports success as 200.
  EXPECT_EQ(w.CreateNewFolderYandexDisk(QStringLiteral("/"), QStringLiteral("A"), text), 200) << text.toStdString();
  EXPECT_GE(clock.elapsed(), 800);
  EXPECT_EQ(seenWhilePaused, 1u);  // the head went out; the wait for the answer was held
  EXPECT_FALSE(w.FlsPause);
  EXPECT_FALSE(w.Button6->isChecked());
}

// Stop pressed while paused cuts the request there and then; it does not wait for Pause to be lifted.
TEST(PauseAndStop, StopWhilePausedCutsAtOnce) {
  RawServer server;
  server.reply("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base())));
  w.Button6->click();
  // The window is the timers' context object, so the one set for 5 seconds is dropped with the
  // window when the test ends earlier.
  QTimer::singleShot(200, &w, [&] { w.Button5->click(); });
  // Lifted only long after, so that a Stop that waits for it would be seen.
  QTimer::singleShot(5000, &w, [&] {
    if (w.FlsPause) w.Button6->click();
  });
  QString text;
  EXPECT_EQ(w.CreateNewFolderYandexDisk(QStringLiteral("/"), QStringLiteral("A"), text), -1);
  EXPECT_EQ(text, QStringLiteral("Connection Closed Gracefully."));
  // Still paused means that the 5 second timer has not run, so it was the Stop alone that ended
  // the request.
  EXPECT_TRUE(w.FlsPause) << "the Stop waited for the pause to be lifted";
}

TEST(PauseAndStop, StopDuringAnUploadFailsItAndTheBarReturnsToZero) {
  QTemporaryDir dir;
  test::TestCa ca;
  const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
  ca.write(caFile.toStdString());
  RawServer server(std::make_unique<test::TlsIdentity>(ca.issue("IP:127.0.0.1")));
  server.reply(RawReply("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"));
  TfrmYaDisk w(settingsFor(QString::fromStdString(server.base()), caFile));
  // Presses Stop from inside a progress event, at the first position of 65536 or more out of
  // 1048576, so the upload is certainly under way and unfinished.
  QObject::connect(w.ProgressBarCurrent, &QProgressBar::valueChanged, [&](int value) {
    if (value >= 65536) w.Button5->click();
  });
  QByteArray content(1 << 20, 'u');
  QBuffer file(&content);
  file.open(QIODevice::ReadOnly);
  std::string failure;
  // upload() reports a cut transfer by throwing, whereas the window's own methods return -1 and
  // put the text into their last argument.
  try {
    upload(w.idHTTP, server.base() + "/upload", file);
  } catch (const HttpError& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "Connection Closed Gracefully.");
  EXPECT_EQ(w.ProgressBarCurrent->value(), 0);
  EXPECT_EQ(w.ProgressBarCurrent->maximum(), 1 << 20);
  // The flag stays set after the request until the next command clears it: nothing begins meanwhile.
  server.reply(RawReply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole"));
  QString text = QStringLiteral("before");
  EXPECT_EQ(w.GetListFoldersYandexDisk(QStringLiteral("/"), text), -1);
  EXPECT_EQ(text, QStringLiteral("Connection Closed Gracefully."));
  // The server takes in the cut request's head on a thread of its own, in its own time.
  EXPECT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requests().size(), 1u);
}

// Against the emulator: the outcomes of the test-folders command and the connection's reuse.
class WithEmulator : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emulator.isRunning()); }

  std::unique_ptr<TfrmYaDisk> window(bool signedIn) {
    auto w = std::make_unique<TfrmYaDisk>(settingsFor(emulator.apiBase(), emulator.caFile()));
    // The token is set directly, so no sign-in dialog is involved.
    if (signedIn) w->Token = emulator.obtainToken();
    return w;
  }

  // The emulator's counter keeps running, so callers compare the difference between two readings.
  // A missing group reads as 0.
  int handshakes(const char* group) { return emulator.stats().value("tls_handshakes").toObject().value(group).toInt(); }

  EmulatorProcess emulator;
};

TEST_F(WithEmulator, CreateFoldersOutcomes) {
  struct OutcomeCase {
    const char* name;
    QString faults;
    bool seedTop;
    QStringList lines;  // "B1"/"B2": the first/second answer's body
    int requests = 2;   // the second request, closed unanswered on its kept connection, goes out again once
  };
  // A fault's path is matched as a prefix: "path=cedar256" also fits "path=cedar256%2Fcedar333".
  // That is how one rule with times 2 refuses both requests, and why the rule for the second
  // request alone ends in %2F. In that row the second request gets no answer, and the log shows
  // the first one's 201 and body.
  const OutcomeCase cases[] = {
      {"both succeed", {}, false, {"B2"}},
      {"second fails to connect",
       R"({"method":"PUT","path":"/v1/disk/resources/?path=cedar256%2F","close_before_status":true,"times":2})",
       false,
       {"201", "B1"},
       3},
      {"first refused",
       R"({"method":"PUT","path":"/v1/disk/resources/?path=cedar256","status":503})",
       true,
       {"503", "B2"}},
      {"both refused",
       R"({"method":"PUT","path":"/v1/disk/resources/?path=cedar256","status":500,"times":2})",
       false,
       {"500", "500", ""}},
  };
  for (const OutcomeCase& c : cases) {
    // The cases share one emulator, so a folder left by the case before would be met by the first
    // creation.
    if (emulator.exists(QStringLiteral("/cedar256"))) {
      QDir(emulator.localPath(QStringLiteral("/cedar256"))).removeRecursively();
    }
    // With the first request refused, the second can succeed only if the parent folder is already
    // there.
    if (c.seedTop) emulator.createFolder(QStringLiteral("/cedar256"));
    emulator.clearFaults();
    if (!c.faults.isEmpty()) {
      ASSERT_TRUE(emulator.addFault(c.faults)) << c.name;
    }
    auto w = window(true);
    // Cleared last, just before the click, so that the journal holds the command's own requests
    // and nothing from the preparation.
    emulator.clearJournal();
    w->Button4->click();

    const auto journal = emulator.journalRequests();
    ASSERT_EQ(journal.size(), c.requests) << c.name << ": " << emulator.journal().toStdString();
    EXPECT_TRUE(journal[0].startsWith("PUT /v1/disk/resources/?path=cedar256 HTTP/1.1\r\n")) << c.name;
    for (int i = 1; i < c.requests; ++i)
      EXPECT_TRUE(journal[i].startsWith("PUT /v1/disk/resources/?path=cedar256%2Fcedar333 HTTP/1.1\r\n")) << c.name;
    if (c.faults.isEmpty()) {
      EXPECT_TRUE(emulator.exists(QStringLiteral("/cedar256/cedar333")));
    }
    const QStringList lines = logLines(*w);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ": " << w->Memo1->toPlainText().toStdString();
    for (int i = 0; i < lines.size(); ++i) {
      if (c.lines[i] == "B1" || c.lines[i] == "B2") {
        // Both bodies name the folder they are about; an answer for the inner one is told by
        // "cedar333".
        EXPECT_THAT(lines[i].toStdString(), testing::HasSubstr(c.lines[i] == "B1" ? "cedar256" : "cedar333")) << c.name;
        EXPECT_THAT(lines[i].toStdString(), testing::StartsWith("{")) << c.name;
      } else {
        EXPECT_EQ(lines[i], c.lines[i]) << c.name;
      }
    }
  }
}

// Each host keeps its connection while the requests turn from the one to the other: a listing
// after an upload goes over the API connection kept from before it.
TEST_F(WithEmulator, OneHandshakePerHostForRequestsThatTurnBetweenTwoHosts) {
  auto w = window(true);
  emulator.createFile(QStringLiteral("/A/f.txt"), "hello");
  const int apiBefore = handshakes("api");
  const int uploadBefore = handshakes("upload");
  QString text;
  ASSERT_EQ(w->GetListFoldersYandexDisk(QStringLiteral("/"), text), 200) << text.toStdString();
  ASSERT_EQ(w->GetListFoldersYandexDisk(QStringLiteral("/A"), text), 200) << text.toStdString();
  EXPECT_EQ(handshakes("api") - apiBefore, 1);

  // Shares the window's idHTTP, so these requests use the same kept connections as the window's
  // listings.
  const DiskApi api{w->idHTTP, emulator.apiBase().toStdString(), w->Token};
  for (const char* name : {"/A/g.txt", "/A/h.txt"}) {
    const auto href = requestUploadLink(api, encodePath(QLatin1String(name)));
    ASSERT_TRUE(href.has_value());
    QByteArray content(name);
    QBuffer file(&content);
    file.open(QIODevice::ReadOnly);
    upload(w->idHTTP, href->href, file);
    EXPECT_EQ(emulator.readFile(QLatin1String(name)), content);
    ASSERT_EQ(w->GetListFoldersYandexDisk(QStringLiteral("/A"), text), 200);
  }
  // Two listings, then a link request and a listing for each of the two files, make six API
  // requests over one handshake. The two uploads share another.
  EXPECT_EQ(handshakes("api") - apiBefore, 1);
  EXPECT_EQ(handshakes("upload") - uploadBefore, 1);
  // The folder holds just files by now, and files are not among a listing's folders.
  EXPECT_EQ(readListing(text).folders, QStringList());
}

TEST_F(WithEmulator, ListingOfAFolderWithMoreThanOnePageShowsEveryFolder) {
  // Numbers padded to two digits, F00 to F44, make the order by name the same as the order by
  // number.
  for (int i = 0; i < 45; ++i) emulator.createFolder(QStringLiteral("/Many/F%1").arg(i, 2, 10, QLatin1Char('0')));
  auto w = window(true);
  QString text;
  ASSERT_EQ(w->GetListFoldersYandexDisk(QStringLiteral("/Many"), text), 200) << text.toStdString();
  // The text handed back reads as one listing with all 45 entries, so the caller never sees the
  // separate pages.
  const QStringList folders = readListing(text).folders;
  ASSERT_EQ(folders.size(), 45);
  EXPECT_EQ(folders.front(), QStringLiteral("F00"));
  EXPECT_EQ(folders.back(), QStringLiteral("F44"));
}

}  // namespace
}  // namespace diskferry
