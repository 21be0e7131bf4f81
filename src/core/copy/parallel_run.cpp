#include <poll.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "copy/copy_engine.h"
#include "copy/list_file.h"
#include "copy/local_file.h"
#include "copy/overdue_upload.h"
#include "copy/retry_rule.h"
#include "http/async_lane.h"
#include "http/http_client.h"
#include "shell/run_control.h"

namespace diskferry {

namespace {

// How often the run looks at Stop and Pause while nothing else wakes it.
constexpr int kTickMs = 20;
// How far past the first item whose line is not written yet, per lane, an item whose folder chain
// is made already may begin before its turn: it bounds what the run holds while an earlier item
// still waits for a new folder.
constexpr int kAheadPerLane = 16;
// How many items past the first whose line is not written yet may begin at all: an ended item keeps
// its line until every earlier item has ended, and this bounds what they hold while one slow upload
// is ahead of them.
constexpr int kBegunAtMost = 1 << 16;
// An upload link asked while every lane was busy is used while it is this fresh; after a longer
// wait (the run was held) the lane asks a new one.
constexpr int kLinkFreshMs = 60'000;

// The run's own blocking requests wait for their sockets in the thread's event loop, so that the
// lanes' sockets and timers are served meanwhile, not only between wait slices.
int waitInEventLoop(pollfd* sockets, std::size_t count, int timeoutMs) {
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
  int ready = 0;
  for (std::size_t i = 0; i < count; ++i) {
    pollfd& socket = sockets[i];
    socket.revents = 0;
    for (const short what : {short(POLLIN), short(POLLOUT)}) {
      if ((socket.events & what) == 0) continue;
      auto& notifier = notifiers.emplace_back(std::make_unique<QSocketNotifier>(
          socket.fd, what == POLLIN ? QSocketNotifier::Read : QSocketNotifier::Write));
      QObject::connect(notifier.get(), &QSocketNotifier::activated, [&ready, &socket, what, raw = notifier.get()] {
        if (socket.revents == 0) ++ready;
        socket.revents |= what;
        raw->setEnabled(false);
      });
    }
  }
  QTimer slice;
  slice.setSingleShot(true);
  slice.start(timeoutMs);
  while (ready == 0 && slice.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return ready;
}

// While the run makes an item ready, the client's requests (its folder chain, its upload link) carry
// no file's bytes: they leave the current-transfer bar to the lanes' uploads.
class ReadyingEvents final : public TransferEvents {
 public:
  explicit ReadyingEvents(HttpClient& http) : m_http(http), m_owner(http.events()) { m_http.setEvents(this); }
  ~ReadyingEvents() override { m_http.setEvents(m_owner); }
  ReadyingEvents(const ReadyingEvents&) = delete;
  ReadyingEvents& operator=(const ReadyingEvents&) = delete;

  void workBegin(WorkMode, std::int64_t) override {}
  void work(WorkMode, std::int64_t) override {}
  void workEnd(WorkMode) override {}
  void waiting() override {
    if (m_owner) m_owner->waiting();
  }

 private:
  HttpClient& m_http;
  TransferEvents* m_owner;
};

// A lane's uploads move the current-transfer bar.
class LaneEvents final : public TransferEvents {
 public:
  explicit LaneEvents(std::function<void()> moved) : m_moved(std::move(moved)) {}
  void workBegin(WorkMode mode, std::int64_t) override { work(mode, 0); }
  void work(WorkMode mode, std::int64_t) override {
    if (mode == WorkMode::Write) m_moved();
  }
  void workEnd(WorkMode) override {}

 private:
  std::function<void()> m_moved;
};

}  // namespace

// A copy run with up to N uploads in flight at once. An item whose folder chain needs requests has
// it made by the blocking requests of the run's HttpClient, in list order (their waits run the
// thread's event loop, so the transfers in flight go on meanwhile); then its upload link and its
// upload go to a free lane, which carries them without blocking. While every lane is busy, the item
// next in line asks its upload link on the client, so that the lane which takes it has only the
// upload to carry: N uploads in flight, one more item made ready. Trusting ensured folders, a lane
// that comes free while an item waits for a new folder takes a later item whose chain is made
// already, so the folder's round trips hold up no lane. What has to block again (the pause before
// a retry, the questions that settle a late answer) is done for the item by the serial run's own
// code once its lane has given it up. The log keeps list order: an item's line waits until every
// earlier item has ended; the counters move as items end.
class ParallelRun {
 public:
  ParallelRun(CopyEngine& engine, const QString& destination, const UploadList& items)
      : m_engine(engine), m_report(engine.m_report), m_api(engine.m_api), m_destination(destination), m_items(items),
        m_control(m_api.http.runControl()), m_stopAtOnce(m_control.stopAtOnce()) {
    for (int i = 0; i < engine.m_options.parallel; ++i) {
      m_lanes.push_back(std::make_unique<AsyncLane>(m_api.http.context()));
      m_lanes.back()->setEvents(&m_laneEvents);
    }
    m_api.http.setSocketWait(&waitInEventLoop);
    // The client's own requests are cut at once by a Stop, as the lanes are.
    m_control.setStopAtOnce(true);
  }
  ~ParallelRun() {
    m_api.http.setSocketWait({});
    m_control.setStopAtOnce(m_stopAtOnce);
  }
  ParallelRun(const ParallelRun&) = delete;
  ParallelRun& operator=(const ParallelRun&) = delete;

  CopyOutcome run() {
    m_outcome.total = static_cast<int>(m_items.size());
    m_report.runBegins(m_outcome.total);
    // The ticks wake the event loop, which otherwise sleeps until the next input or socket event.
    QTimer tick;
    tick.start(kTickMs);
    for (;;) {
      if (m_report.stopRequested() && !m_stopping) {
        m_stopping = true;
        for (const auto& lane : m_lanes) lane->cut();
        // Made ready but never started, it has sent nothing of its own: it goes back among the
        // items the Stop kept from beginning.
        if (Item* ready = std::exchange(m_ready, nullptr)) {
          m_next = std::min(m_next, ready->index);
          m_open.erase(ready->index);
        }
      }
      followUp();
      settle();
      if (m_stopping || (m_next >= m_outcome.total && !m_ready)) {
        if (m_open.empty()) break;
      } else if (!m_report.pauseRequested()) {
        // The next item is made ready while every lane is busy, so that its folder chain's requests
        // (a new folder costs a round trip) overlap the transfers in flight instead of holding up
        // the lane that comes free.
        if (!m_ready && m_next < m_outcome.total && m_next - m_first < kBegunAtMost) {
          m_ready = prepare();
          continue;
        }
        if (fill()) continue;
        if (m_ready && !m_ready->linkAsked) {
          askLink();
          continue;
        }
      }
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (m_next < m_outcome.total) {
      m_report.logLine(kCopyStoppedLine);
      m_outcome.stopped = true;
    }
    return m_outcome;
  }

 private:
  // What an item that a lane gave up still needs, done with blocking requests.
  enum class FollowUp { None, Retry, Settle };

  struct Item {
    int index = 0;
    QString line;
    QString remoteFile;
    bool ended = false;
    bool counted = false;
    bool copied = false;
    std::optional<QString> logLine;
    // While its link and upload are in flight or a follow-up is due.
    std::optional<UploadLink> link;
    bool linkAsked = false;  // by the client, before a lane took the item
    QElapsedTimer linkAge;
    std::unique_ptr<QFile> file;
    std::int64_t size = 0;
    FollowUp followUp = FollowUp::None;
    std::optional<HttpError> failure;
    QString errorText;
  };

  AsyncLane* freeLane() const {
    for (const auto& lane : m_lanes)
      if (!lane->busy()) return lane.get();
    return nullptr;
  }

  Item& begin(int index) {
    Item& item = m_open.try_emplace(index).first->second;
    item.index = index;
    item.line = m_items.at(index);
    m_report.itemBegins(index, m_outcome.total, item.line);
    while (m_next < m_outcome.total && m_open.contains(m_next)) ++m_next;
    return item;
  }

  // The next item's blocking part: its folder chain (and, skipping identical files, the
  // comparison). The item, when its link and upload are still to go; nothing when it has ended
  // already.
  Item* prepare() {
    Item& item = begin(m_next);
    const ReadyingEvents quiet(m_api.http);
    const CopyEngine::Target target = m_engine.targetOf(m_destination, item.line);
    QString errorText;
    item.remoteFile = m_engine.ensureFolderChain(target.directory, target.fileName, errorText);
    if (item.remoteFile.isEmpty()) return end(item, false, chainFailedLine(item.line, errorText)), nullptr;
    if (m_engine.m_options.skipIdentical && m_engine.sameAsRemote(item.remoteFile, item.line))
      return end(item, true), nullptr;
    // Without an API address the link cannot be asked; the item fails as its link request would.
    if (!m_api.unavailable.isEmpty()) return end(item, false, uploadFailedLine(item.line, {})), nullptr;
    return &item;
  }

  // Gives every free lane an item: the ready one first, then later ones whose folder chain needs no
  // request. Runs from the loop and after a lane's request has ended, also while the loop waits
  // in a blocking request of its own. True when it started any.
  bool fill() {
    bool started = false;
    if (m_stopping || m_report.stopRequested() || m_report.pauseRequested()) return started;
    while (AsyncLane* lane = freeLane()) {
      Item* item = std::exchange(m_ready, nullptr);
      if (!item) item = ahead();
      if (!item) break;
      start(*item, *lane);
      started = true;
    }
    return started;
  }

  // The first item not begun yet, within reach, whose folder chain this run has made already, begun;
  // nothing when there is none (or an item may need anything blocking before its link).
  Item* ahead() {
    if (!m_engine.m_options.trustEnsuredFolders || m_engine.m_options.skipIdentical || !m_api.unavailable.isEmpty())
      return nullptr;
    const int reach = std::min<qint64>(m_outcome.total, qint64(m_first) + kAheadPerLane * qint64(m_lanes.size()));
    for (int index = m_next; index < reach; ++index) {
      if (m_open.contains(index)) continue;
      const CopyEngine::Target target = m_engine.targetOf(m_destination, m_items.at(index));
      QString remoteFile = m_engine.trustedFolderChain(target.directory, target.fileName);
      if (remoteFile.isEmpty()) continue;
      Item& item = begin(index);
      item.remoteFile = std::move(remoteFile);
      return &item;
    }
    return nullptr;
  }

  // The ready item's upload link, asked by the client while every lane is busy. The item is nobody's
  // meanwhile: a lane that comes free takes a later one.
  void askLink() {
    Item& item = *std::exchange(m_ready, nullptr);
    item.linkAsked = true;
    std::optional<HttpError> failure;
    std::optional<UploadLink> link;
    {
      const ReadyingEvents quiet(m_api.http);
      link = requestUploadLink(m_api, item.remoteFile, &failure);
    }
    if (failure) return gaveUp(item, std::move(*failure), {});
    if (!link) return end(item, false, uploadFailedLine(item.line, {}));
    item.link = std::move(link);
    item.linkAge.start();
    m_ready = &item;
  }

  void start(Item& item, AsyncLane& lane) {
    if (item.link && item.linkAge.hasExpired(kLinkFreshMs)) item.link.reset();
    if (item.link) return send(item, lane);
    lane.start(HttpRequest{"GET", uploadLinkUrl(m_api, item.remoteFile), diskHeaders(m_api), nullptr, AnswerBody{}},
               [this, &item, &lane](LaneAnswer answer) {
                 linkAnswered(item, lane, std::move(answer));
                 fill();
               });
  }

  void linkAnswered(Item& item, AsyncLane& lane, LaneAnswer answer) {
    if (answer.error) return gaveUp(item, std::move(*answer.error), {});
    item.link = readUploadLink(answer.text);
    if (!item.link) return end(item, false, uploadFailedLine(item.line, {}));
    send(item, lane);
  }

  // The item's upload, its link in hand.
  void send(Item& item, AsyncLane& lane) {
    item.file = std::make_unique<QFile>();
    if (const int error = openLocalFile(item.line, *item.file); error != 0)
      return end(item, false, uploadFailedLine(item.line, cannotOpenMessage(item.line, error)));
    if (const auto refused = uploadAddressRefused(item.link->href))
      return end(item, false, uploadFailedLine(item.line, QString::fromUtf8(refused->what())));
    item.size = item.file->size();
    lane.start(HttpRequest{"PUT", item.link->href, diskHeaders(m_api), item.file.get(), AnswerBody::dropped()},
               [this, &item](LaneAnswer uploaded) {
                 uploadAnswered(item, std::move(uploaded));
                 fill();
               });
    showBytes();
  }

  void uploadAnswered(Item& item, LaneAnswer answer) {
    item.file.reset();
    showBytes();
    if (!answer.error) return end(item, true);
    // The body went out whole and the answer is late: only the service can tell how it went.
    if (answerOverdue(answer.error->failure())) {
      item.failure = std::move(answer.error);
      item.followUp = FollowUp::Settle;
      return;
    }
    const QString text = QString::fromUtf8(answer.error->what());
    gaveUp(item, std::move(*answer.error), text);
  }

  // A request of the item failed on its lane: a failure worth another try goes on the serial way,
  // after the pause; any other one ends the item with errorText (empty for the link request).
  void gaveUp(Item& item, HttpError failure, const QString& errorText) {
    if (m_engine.m_options.retries > 0 && worthRetrying(failure) && !m_report.stopRequested()) {
      item.failure = std::move(failure);
      item.followUp = FollowUp::Retry;
      return;
    }
    end(item, false, uploadFailedLine(item.line, errorText));
  }

  // The follow-ups, one at a time from the run's own loop: they make blocking requests and must not
  // be begun from inside a lane's event.
  void followUp() {
    for (auto& [index, item] : m_open) {
      const FollowUp due = std::exchange(item.followUp, FollowUp::None);
      if (due == FollowUp::None) continue;
      QString errorText;
      int result = -1;
      if (due == FollowUp::Settle) {
        result = settleOverdueUpload(m_api, m_report, *item.link, item.size, *item.failure, errorText);
      } else if (m_engine.retryAfterPause(0, item.failure)) {
        result = m_engine.uploadFrom(1, item.remoteFile, item.line, errorText);
      } else {
        // No pause came to its end (a Stop): the item fails with the failure it had.
        const bool linkFailed = !item.link;
        errorText = linkFailed ? QString() : QString::fromUtf8(item.failure->what());
      }
      end(item, result == 0, result == 0 ? QString() : uploadFailedLine(item.line, errorText));
      // A follow-up lets events run: lanes may have ended items meanwhile, and a new pass sees them.
      return;
    }
  }

  void end(Item& item, bool copied, const QString& line = {}) {
    item.ended = true;
    item.copied = copied;
    // An ended item waits only with its line for the items before it.
    item.line = QString();
    item.remoteFile = QString();
    item.link.reset();
    item.file.reset();
    item.failure.reset();
    if (!line.isEmpty()) item.logLine = line;
  }

  // Counts every item that has ended and writes the lines of those whose earlier items have all ended
  // (after a Stop, the items it kept from beginning are passed over).
  void settle() {
    for (auto& [index, item] : m_open) {
      if (!item.ended || item.counted) continue;
      item.counted = true;
      if (item.copied) ++m_outcome.copied;
      ++m_outcome.processed;
      m_report.itemDone(m_outcome.copied, m_outcome.processed, m_outcome.total);
    }
    while (!m_open.empty()) {
      const auto first = m_open.begin();
      if (!first->second.ended || (first->first != m_first && !m_stopping)) break;
      if (first->second.logLine) m_report.logLine(*first->second.logLine);
      m_first = first->first + 1;
      m_open.erase(first);
    }
  }

  void showBytes() {
    std::int64_t sent = 0;
    std::int64_t size = 0;
    for (const auto& lane : m_lanes) {
      sent += lane->bodySent();
      size += lane->bodySize();
    }
    m_report.transfersMoved(sent, size);
  }

  CopyEngine& m_engine;
  CopyReport& m_report;
  const DiskApi& m_api;
  const QString& m_destination;
  const UploadList& m_items;
  RunControl& m_control;
  const bool m_stopAtOnce;
  LaneEvents m_laneEvents{[this] { showBytes(); }};
  std::vector<std::unique_ptr<AsyncLane>> m_lanes;
  // The items begun whose lines have not been written yet, by list index. A map keeps every other
  // item where it is as items are added and written, so that lanes can hold on to theirs.
  std::map<int, Item> m_open;
  Item* m_ready = nullptr;  // in m_open: the next item to start, its folder chain made
  CopyOutcome m_outcome;
  int m_first = 0;  // the first item whose line is not written yet
  int m_next = 0;   // the first item not begun yet
  bool m_stopping = false;
};

CopyOutcome CopyEngine::runParallel(const QString& destination, const UploadList& items) {
  return ParallelRun(*this, destination, items).run();
}

}  // namespace diskferry
