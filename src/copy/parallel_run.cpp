#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "copy/copy_engine.h"
#include "copy/list_file.h"
#include "copy/local_file.h"
#include "copy/overdue_upload.h"
#include "copy/retry_rule.h"
#include "disk/async_lane.h"
#include "disk/http_client.h"

namespace diskferry {

namespace {

// How often the run looks at Stop and Pause while nothing else wakes it.
constexpr int kTickMs = 20;

}  // namespace

// A copy run with up to N items in progress at once. Each item's folder chain is made in list order
// by the blocking requests of the run's HttpClient (their waits let the thread handle its events, so
// the transfers in flight go on meanwhile); then its upload link and its upload go to a free lane,
// which carries them without blocking. What has to block again (the pause before a retry, the
// questions that settle a late answer) is done for the item by the serial run's own code once its
// lane has given it up. The log keeps list order: an item's line waits until every earlier item has
// ended; the counters move as items end.
class ParallelRun {
 public:
  ParallelRun(CopyEngine& engine, const QString& destination, const UploadList& items)
      : m_engine(engine), m_report(engine.m_report), m_api(engine.m_api), m_destination(destination), m_items(items) {
    m_shared.connectTimeoutMs = m_api.http.connectTimeout();
    m_shared.readTimeoutMs = m_api.http.readTimeout();
    m_shared.caFile = m_api.http.caFile();
    m_shared.held = [this] { return m_report.pauseRequested() && !m_report.stopRequested(); };
    m_shared.moved = [this] { showBytes(); };
    for (int i = 0; i < engine.m_options.parallel; ++i) m_lanes.push_back(std::make_unique<AsyncLane>(m_shared));
  }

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
        // items the Stop kept from beginning (it is the last one begun).
        if (std::exchange(m_ready, nullptr)) {
          m_begun.pop_back();
          --m_next;
        }
      }
      followUp();
      settle();
      if (m_stopping || (m_next >= m_outcome.total && !m_ready)) {
        if (m_begun.empty()) break;
      } else if (!m_report.pauseRequested()) {
        // The next item is made ready while every lane is busy, so that its folder chain's requests
        // (a new folder costs a round trip) overlap the transfers in flight instead of holding up
        // the lane that comes free.
        if (!m_ready && m_next < m_outcome.total) {
          m_ready = prepare();
          continue;
        }
        if (AsyncLane* lane = freeLane(); lane && m_ready) {
          start(*std::exchange(m_ready, nullptr), *lane);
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
    QString line;
    QString remoteFile;
    bool ended = false;
    bool counted = false;
    bool copied = false;
    std::optional<QString> logLine;
    // While its link and upload are in flight or a follow-up is due.
    std::optional<UploadLink> link;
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

  // The item's blocking part: its folder chain (and, skipping identical files, the comparison). The
  // item, when its link and upload are still to go; nothing when it has ended already.
  Item* prepare() {
    const int index = m_next++;
    m_begun.push_back(Item{});
    Item& item = m_begun.back();
    item.line = m_items.at(index);
    m_report.itemBegins(index, m_outcome.total, item.line);
    const ListLineParts parts = cutListLine(item.line, m_engine.m_style);
    const QString remoteDirectory = remoteDirectoryText(m_destination, parts.localDirectory, m_engine.m_style);
    QString errorText;
    item.remoteFile = m_engine.ensureFolderChain(remoteDirectory, parts.fileName, errorText);
    if (item.remoteFile.isEmpty()) return end(item, false, chainFailedLine(item.line, errorText)), nullptr;
    if (m_engine.m_options.skipIdentical && m_engine.sameAsRemote(item.remoteFile, item.line))
      return end(item, true), nullptr;
    // Without an API address the link cannot be asked; the item fails as its link request would.
    if (!m_api.unavailable.isEmpty()) return end(item, false, uploadFailedLine(item.line, {})), nullptr;
    return &item;
  }

  // Only this loop starts an item on a lane; a lane's own events go on with the item they carry.
  void start(Item& item, AsyncLane& lane) {
    lane.start("GET", uploadLinkUrl(m_api, item.remoteFile), diskHeaders(m_api), nullptr, AnswerBody{},
               [this, &item, &lane](LaneAnswer answer) { linkAnswered(item, lane, std::move(answer)); });
  }

  void linkAnswered(Item& item, AsyncLane& lane, LaneAnswer answer) {
    if (answer.error) return gaveUp(item, std::move(*answer.error), {});
    item.link = readUploadLink(answer.text);
    if (!item.link) return end(item, false, uploadFailedLine(item.line, {}));
    item.file = std::make_unique<QFile>();
    if (const int error = openLocalFile(item.line, *item.file); error != 0)
      return end(item, false, uploadFailedLine(item.line, cannotOpenMessage(item.line, error)));
    if (const auto refused = uploadAddressRefused(item.link->href))
      return end(item, false, uploadFailedLine(item.line, QString::fromUtf8(refused->what())));
    item.size = item.file->size();
    lane.start("PUT", item.link->href, diskHeaders(m_api), item.file.get(), AnswerBody::dropped(),
               [this, &item](LaneAnswer uploaded) { uploadAnswered(item, std::move(uploaded)); });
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
    for (Item& item : m_begun) {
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
    item.link.reset();
    item.file.reset();
    item.failure.reset();
    if (!line.isEmpty()) item.logLine = line;
  }

  // Counts every item that has ended and writes the lines of those whose earlier items have all ended.
  void settle() {
    for (Item& item : m_begun) {
      if (!item.ended || item.counted) continue;
      item.counted = true;
      if (item.copied) ++m_outcome.copied;
      ++m_outcome.processed;
      m_report.itemDone(m_outcome.copied, m_outcome.processed, m_outcome.total);
    }
    while (!m_begun.empty() && m_begun.front().ended) {
      if (m_begun.front().logLine) m_report.logLine(*m_begun.front().logLine);
      m_begun.pop_front();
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
  LaneShared m_shared;
  std::vector<std::unique_ptr<AsyncLane>> m_lanes;
  // The items begun whose lines have not been written yet, in list order. A deque keeps every other
  // item where it is as items are added and written, so that lanes can hold on to theirs.
  std::deque<Item> m_begun;
  Item* m_ready = nullptr;  // in m_begun: the next item to start, its folder chain made
  CopyOutcome m_outcome;
  int m_next = 0;
  bool m_stopping = false;
};

CopyOutcome CopyEngine::runParallel(const QString& destination, const UploadList& items) {
  return ParallelRun(*this, destination, items).run();
}

}  // namespace diskferry
