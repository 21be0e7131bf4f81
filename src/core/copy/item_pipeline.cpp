#include "copy/item_pipeline.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <utility>

#include "copy/carriers.h"
#include "copy/digest_cache.h"
#include "copy/file_digest.h"
#include "copy/folder_chains.h"
#include "copy/folder_listings.h"
#include "copy/list_file.h"
#include "copy/local_file.h"
#include "copy/overdue_upload.h"
#include "copy/path_mapping.h"
#include "copy/read_ahead.h"
#include "copy/retry_rule.h"
#include "copy/same_file.h"
#include "copy/upload_checks.h"
#include "http/async_lane.h"
#include "http/engine.h"
#include "http/http_client.h"
#include "shell/run_control.h"
#include "shell/said.h"

namespace diskferry {

namespace {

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
// Reading ahead, how many lines past the one in its turn are asked, and on how many connections: a
// line asks all its levels at once, and a deep chain has many.
constexpr int kReadAheadLines = 16;
constexpr int kReadAheadLanes = 8;
// Checking uploads, on how many connections the folders are listed again.
constexpr int kCheckLanes = 4;

}  // namespace

struct ItemPipeline::Item {
  // What an item whose carrier gave it up still needs, done from the loop with blocking requests.
  enum class FollowUp { None, Retry, Settle };

  int index = 0;
  QString line;
  QString remoteFile;
  int tried = 0;  // attempts failed so far
  std::optional<UploadLink> link;
  QElapsedTimer linkAge;                 // of a link asked ahead by the client
  std::optional<RequestAnswer> linkAnswer;  // the link request's answer, read ahead
  std::unique_ptr<QFile> file;
  std::optional<FileKey> sentKey;  // of the file an upload sends, hashed as it goes for the cache
  QByteArray sentSha256;           // of the bytes the last upload sent, when it read them whole
  std::int64_t size = 0;
  FollowUp followUp = FollowUp::None;
  std::optional<HttpError> failure;
  QString errorText;  // the last attempt's
  QString reason;     // the last attempt's failure as a person reads it, when errorText does not tell it
  bool ended = false;
  bool counted = false;
  bool copied = false;
  bool identical = false;  // found the same on the disk, unsent
  std::optional<ItemEnd> told;  // how it ended
  // Checking uploads: its remote file, not encoded; whether its folder's listing still waits for it;
  // whether its file, sent, is being checked; how the last check went.
  QString remoteText;
  bool owesCheck = false;
  bool checking = false;
  bool checkFailed = false;
  std::optional<bool> verified;
};

ItemPipeline::ItemPipeline(const DiskApi& api, CopyReport& report, const CopyOptions& options, FolderChains& chains)
    : m_api(api),
      m_report(report),
      m_options(options),
      m_chains(chains),
      m_control(api.http.runControl()),
      m_sideBySide(options.parallel > 1),
      m_client(std::make_unique<ClientCarrier>(api.http)) {
  if (m_sideBySide)
    for (int i = 0; i < options.parallel; ++i)
      m_lanes.push_back(std::make_unique<LaneCarrier>(api.http.engine(), [this] { showBytes(); }));
}

ItemPipeline::~ItemPipeline() = default;

CopyOutcome ItemPipeline::run(const QString& destination, const UploadList& items) {
  m_destination = destination;
  m_items = &items;
  m_claims = {};
  m_listingsAsked = 0;
  m_total = static_cast<int>(items.size());
  if (m_options.readAhead && !m_sideBySide && !m_options.trustEnsuredFolders && !m_options.skipIdentical &&
      m_api.unavailable.isEmpty())
    m_readAhead = std::make_unique<ReadAhead>(m_api, kReadAheadLanes, [this](int index) { return planOf(index); });
  if (m_options.skipIdentical) {
    // The first listings are on their way while the digest cache is read.
    m_listings = std::make_unique<FolderListings>(m_api, FolderListings::kLanes);
    askListingsAhead(0);
    if (!m_options.digestCache.isEmpty()) {
      m_digests = std::make_unique<DigestCache>(m_options.digestCache);
      if (!m_digests->problem().isEmpty()) m_report.logLine(m_digests->problem());
    }
  }
  if (m_options.verify) {
    m_checks = std::make_unique<UploadChecks>(m_api, kCheckLanes, [this](CheckResult result) { checked(result); });
    // A folder is listed once none of the lines that go there is still to be sent.
    for (int index = 0; index < m_total; ++index) m_checks->expect(UploadChecks::folderOf(remoteTextOf(index)));
  }
  const CopyOutcome outcome = loop();
  m_checks.reset();
  m_readAhead.reset();
  if (m_digests && !m_digests->save())
    m_report.logLine(Said::tr("Кэш контрольных сумм %1 не записан").arg(m_options.digestCache));
  m_digests.reset();
  m_listings.reset();
  return outcome;
}

// Skipping identical files: the listings of the folders of the items from index on are asked ahead,
// up to FolderListings::kAhead folders past the one of the item at index.
void ItemPipeline::askListingsAhead(int index) {
  for (m_listingsAsked = std::max(m_listingsAsked, index);
       m_listingsAsked < m_total && m_listings->aheadOf(index) < FolderListings::kAhead; ++m_listingsAsked)
    m_listings->askAhead(UploadChecks::folderOf(remoteTextOf(m_listingsAsked)), m_listingsAsked);
}

QString ItemPipeline::remoteTextOf(int index) const {
  return remoteFileText(m_chains.targetOf(m_destination, m_items->mappedAt(index)));
}

// The remote file text of a list line's target, not encoded: "A/B/f.txt", "/f.txt" at the top.
QString ItemPipeline::remoteFileText(const FolderChains::Target& target, QStringList* levels) const {
  QString unused;
  return makeFolderChain(
      target.directory, target.fileName, unused,
      [levels](const QString& path, QString&) {
        if (levels) *levels << path;
        return 200;
      },
      [](const QString&, const QString&, QString&) { return -1; });
}

// What a line will ask in its turn, for reading ahead; nothing for a line that fails before asking.
std::optional<ReadAhead::Plan> ItemPipeline::planOf(int index) {
  const QString line = m_items->at(index);
  const FolderChains::Target target = m_chains.targetOf(m_destination, m_items->mappedAt(index));
  if (m_claims.claim(index, target.directory + target.fileName, line) || holdsDotOrEmptyLevel(target.directory))
    return std::nullopt;
  ReadAhead::Plan plan;
  plan.remoteFile = remoteFileText(target, &plan.levels);
  plan.encodedRemoteFile = encodePath(plan.remoteFile);
  return plan;
}

CopyOutcome ItemPipeline::loop() {
  m_outcome = CopyOutcome{0, 0, m_total, false};
  m_report.runBegins(m_total);
  // Side by side, the client's own requests leave the bar to the lanes.
  HttpClient& http = m_api.http;
  TransferEvents* owner = http.events();
  QuietEvents quiet;
  if (m_sideBySide) http.setEvents(&quiet);
  struct Restore {
    HttpClient& http;
    TransferEvents* owner;
    bool sideBySide;
    ~Restore() {
      if (sideBySide) http.setEvents(owner);
    }
  } restore{http, owner, m_sideBySide};
  // A Stop or a lifted Pause moves the loop on as an answer does.
  const RunControl::Subscription heard = m_control.observe([this] { m_moved = true; });

  for (;;) {
    // A Stop begins no further item.
    if (m_control.stopped() && !m_stopping) stopAll();
    if (followUp()) continue;
    settle();
    if (m_stopping || (m_next >= m_total && !m_ready && m_again.empty())) {
      if (m_open.empty()) break;
    } else if (!m_sideBySide || !m_control.paused()) {
      // Side by side, the next item is made ready while every lane is busy, so that its folder chain's
      // requests (a new folder costs a round trip) overlap the transfers in flight instead of holding
      // up the lane that comes free.
      if (!m_ready && m_next < m_total && m_next - m_first < kBegunAtMost) {
        m_ready = prepare();
        // One item after the other, nothing comes between an item's chain and its link.
        if (!m_sideBySide) fill();
        continue;
      }
      if (fill()) continue;
      // Every lane is busy: the ready item asks its upload link meanwhile, so that the lane which
      // takes it has only the upload to carry.
      if (m_sideBySide && m_ready && !m_ready->link) {
        askLink();
        continue;
      }
    }
    // Checking uploads, lines that wait for the check of a folder that later lines still go to may be
    // all the run can hold: their folders are listed now.
    if (m_checks && m_next < m_total && m_next - m_first >= kBegunAtMost) m_checks->flush();
    m_api.http.engine().waitUntil([this] { return std::exchange(m_moved, false); });
  }
  if (m_next < m_total) {
    m_report.logLine(copyStoppedLine());
    m_outcome.stopped = true;
  }
  return m_outcome;
}

ItemPipeline::Item& ItemPipeline::begin(int index) {
  Item& item = m_open.try_emplace(index).first->second;
  item.index = index;
  item.line = m_items->at(index);
  if (m_checks) {
    item.remoteText = remoteTextOf(index);
    item.owesCheck = true;
  }
  m_report.itemBegins(index, m_total, item.line);
  while (m_next < m_total && m_open.contains(m_next)) ++m_next;
  return item;
}

// The next item's blocking steps: its folder chain and, skipping identical files, the comparison.
// The item, when its link and upload are still to go; nothing when it has ended already.
ItemPipeline::Item* ItemPipeline::prepare() {
  Item& item = begin(m_next);
  std::optional<ReadAhead::Taken> taken;
  if (m_readAhead) {
    taken = m_readAhead->take(item.index);
    m_readAhead->advance(m_first, std::min(m_total, item.index + 1 + kReadAheadLines));
    if (taken->link && !taken->linkAge.hasExpired(kLinkFreshMs)) item.linkAnswer = std::move(taken->link);
  }
  const FolderChains::Target target = m_chains.targetOf(m_destination, m_items->mappedAt(item.index));
  if (const auto earlier = m_claims.claim(item.index, target.directory + target.fileName, item.line)) {
    end(item, false, claimedByEarlierLine(target.directory + target.fileName, *earlier, m_items->at(*earlier)), true);
    return nullptr;
  }
  if (holdsDotOrEmptyLevel(target.directory)) {
    end(item, false,
        Said::tr("папка на Диске «%1» содержит уровень «..»: ничего не отправлено").arg(target.directory),
        true);
    return nullptr;
  }
  QStringList levels;
  const QString remoteFile = remoteFileText(target, &levels);
  const std::optional<FolderFiles>* listed = nullptr;
  if (m_listings) {
    askListingsAhead(item.index);
    listed = &m_listings->files(UploadChecks::folderOf(remoteFile));
    // Trusting ensured folders, a folder that could be listed is there, and so is every level above it.
    if (*listed) m_chains.markThere(levels);
  }
  QString errorText;
  m_chains.retrying = [this, index = item.index](const QString& reason, int attempt, std::chrono::milliseconds pause) {
    m_report.itemRetries(ItemRetry{index, reason, attempt, m_options.retries + 1, pause});
  };
  item.remoteFile = m_chains.ensure(target.directory, target.fileName, errorText, taken ? &taken->probes : nullptr);
  m_chains.retrying = nullptr;
  if (item.remoteFile.isEmpty()) {
    end(item, false, errorText, true);
    return nullptr;
  }
  if (m_readAhead) m_readAhead->chainMade();
  // Asked before the link: a file found there already costs no link and no upload.
  if (listed && *listed &&
      sameAsListed(item.line, **listed, remoteFile.mid(remoteFile.lastIndexOf(u'/') + 1), m_digests.get(),
                   [this] { return m_control.goOn(); })) {
    item.identical = true;
    end(item, true);
    return nullptr;
  }
  return &item;
}

// The first item not begun yet, within reach, whose folder chain this run has made already, begun;
// nothing when there is none (or an item may need anything blocking before its link).
ItemPipeline::Item* ItemPipeline::ahead() {
  if (!m_sideBySide || !m_options.trustEnsuredFolders || m_options.skipIdentical) return nullptr;
  const int reach =
      static_cast<int>(std::min<qint64>(m_total, qint64(m_first) + kAheadPerLane * qint64(m_lanes.size())));
  for (int index = m_next; index < reach; ++index) {
    if (m_open.contains(index)) continue;
    const FolderChains::Target target = m_chains.targetOf(m_destination, m_items->mappedAt(index));
    QString remoteFile = m_chains.trusted(target.directory, target.fileName);
    // A line whose remote file is an earlier line's fails in its own turn.
    if (remoteFile.isEmpty() || m_claims.claim(index, target.directory + target.fileName, m_items->at(index))) continue;
    Item& item = begin(index);
    item.remoteFile = std::move(remoteFile);
    return &item;
  }
  return nullptr;
}

Carrier* ItemPipeline::freeCarrier() const {
  if (!m_sideBySide) return m_client->busy() ? nullptr : m_client.get();
  for (const auto& lane : m_lanes)
    if (!lane->busy()) return lane.get();
  return nullptr;
}

// Gives every free carrier an item: one whose next attempt is due first, then the ready one, then
// later ones whose folder chain needs no request. Runs from the loop and after a carrier's request has
// ended, also while the loop waits in a blocking request of its own. True when it started any.
bool ItemPipeline::fill() {
  // Side by side nothing begins while the run is held or stopping; one after the other, the item made
  // ready goes on, and its requests meet Pause and Stop at their transfer events.
  if (m_filling || (m_sideBySide && (m_stopping || m_control.stopped() || m_control.paused()))) return false;
  m_filling = true;
  bool started = false;
  while (Carrier* carrier = freeCarrier()) {
    Item* item = nullptr;
    if (!m_again.empty()) {
      item = m_again.front();
      m_again.erase(m_again.begin());
    } else if (m_ready) {
      item = std::exchange(m_ready, nullptr);
    } else {
      item = ahead();
    }
    if (!item) break;
    start(*item, *carrier);
    started = true;
  }
  m_filling = false;
  return started;
}

// The ready item's upload link, asked by the client while every lane is busy. The item is nobody's
// meanwhile: a lane that comes free takes a later one.
void ItemPipeline::askLink() { start(*std::exchange(m_ready, nullptr), *m_client); }

// An attempt: the upload link (unless one asked ahead is still fresh), then the upload.
void ItemPipeline::start(Item& item, Carrier& carrier) {
  if (item.link && item.linkAge.hasExpired(kLinkFreshMs)) item.link.reset();
  if (item.link) return send(item, carrier);
  if (item.linkAnswer) {
    RequestAnswer answer = std::move(*std::exchange(item.linkAnswer, std::nullopt));
    return linkAnswered(item, carrier, std::move(answer.error), answer.text);
  }
  // Without an API address the link cannot be asked; the item fails as its link request would.
  if (!m_api.unavailable.isEmpty()) {
    item.reason = m_api.unavailable;
    return end(item, false);
  }
  carrier.start(HttpRequest{"GET", uploadLinkUrl(m_api, item.remoteFile), diskHeaders(m_api), nullptr, AnswerBody{}},
                [this, &item, &carrier](RequestAnswer answer) {
                  m_moved = true;
                  linkAnswered(item, carrier, std::move(answer.error), answer.text);
                  fill();
                });
}

void ItemPipeline::linkAnswered(Item& item, Carrier& carrier, std::optional<HttpError> failure, const QString& answer) {
  if (failure) return gaveUp(item, std::move(*failure), {});
  item.link = readUploadLink(answer);
  if (!item.link) return end(item, false);
  // Asked ahead by the client: the item waits, ready, for the lane that comes free.
  if (m_sideBySide && &carrier == m_client.get()) {
    item.linkAge.start();
    m_ready = &item;
    return;
  }
  send(item, carrier);
}

// The item's upload, its link in hand. The link is asked before the file is opened, so a missing file
// still costs the link.
void ItemPipeline::send(Item& item, Carrier& carrier) {
  // Skipping identical files, a file sent is hashed as it goes, so the next run need not read it.
  // Checking uploads, every file sent is hashed as it goes, so that the disk's copy is compared with
  // the bytes that went.
  item.file = m_digests || m_checks ? std::make_unique<DigestingFile>() : std::make_unique<QFile>();
  if (const int error = openLocalFile(item.line, *item.file); error != 0)
    return end(item, false, cannotOpenMessage(item.line, error));
  if (m_digests) item.sentKey = openFileKey(item.file->handle());
  if (const auto refused = uploadAddressRefused(item.link->href))
    return end(item, false, QString::fromUtf8(refused->what()));
  item.size = item.file->size();
  carrier.start(HttpRequest{"PUT", item.link->href, uploadHeaders(m_api, item.link->href), item.file.get(),
                            AnswerBody::dropped()},
                [this, &item](RequestAnswer answer) {
                  m_moved = true;
                  uploadAnswered(item, std::move(answer.error), answer.status);
                  fill();
                });
}

void ItemPipeline::uploadAnswered(Item& item, std::optional<HttpError> failure, int status) {
  item.sentSha256.clear();
  if (auto* sent = dynamic_cast<DigestingFile*>(item.file.get()))
    if (const std::optional<QByteArray> digest = sent->digest()) {
      item.sentSha256 = *digest;
      if (m_digests && !failure && item.sentKey && openFileKey(sent->handle()) == item.sentKey)
        m_digests->store(*item.sentKey, *digest);
    }
  item.file.reset();
  showBytes();
  // The service may accept a file and store it a moment later.
  if (!failure) return landed(item, status == 202);
  // The service may hold its answer while it processes the file; its operation tells how it went,
  // and whatever it tells is final: the body went out whole, so the upload is not tried again.
  if (answerOverdue(failure->failure())) {
    item.failure = std::move(failure);
    item.followUp = Item::FollowUp::Settle;
    return;
  }
  const QString text = QString::fromUtf8(failure->what());
  gaveUp(item, std::move(*failure), text);
}

// The upload has landed, as its answer says; checking uploads, the item waits for its check on the disk.
void ItemPipeline::landed(Item& item, bool accepted) {
  if (!m_checks) return end(item, true);
  item.owesCheck = false;
  item.checking = true;
  SentFile file{item.index, item.remoteText, item.size, std::exchange(item.sentSha256, {})};
  // Waiting, it holds no more than it needs: another attempt asks a fresh link.
  const std::optional<UploadLink> link = std::exchange(item.link, std::nullopt);
  accepted ? m_checks->accepted(std::move(file), link->operationId) : m_checks->sent(std::move(file));
}

// A sent file's check has ended. One not there as it was sent is a failed attempt: sent again while
// retries are left, the item's failure otherwise.
void ItemPipeline::checked(CheckResult result) {
  const auto it = m_open.find(result.item);
  if (it == m_open.end() || !it->second.checking) return;
  Item& item = it->second;
  m_moved = true;
  item.checking = false;
  item.verified = result.landed;
  if (result.landed) return end(item, true);
  item.checkFailed = true;
  item.errorText = result.problem;
  if (item.tried < m_options.retries && !m_control.stopped()) {
    item.followUp = Item::FollowUp::Retry;
    item.owesCheck = true;
    m_checks->expect(UploadChecks::folderOf(item.remoteText));
    return;
  }
  end(item, false, result.problem);
}

// A request of the attempt failed: one worth another try waits for its pause in the loop; any other
// ends the item with errorText (empty for the link request, whose line tells no more: its reason does).
void ItemPipeline::gaveUp(Item& item, HttpError failure, const QString& errorText) {
  item.errorText = errorText;
  item.reason = errorText.isEmpty() ? QString::fromUtf8(failure.what()) : QString();
  if (item.tried < m_options.retries && worthRetrying(failure) && !m_control.stopped()) {
    item.failure = std::move(failure);
    item.followUp = Item::FollowUp::Retry;
    return;
  }
  end(item, false, errorText);
}

// One follow-up, from the loop: it makes blocking requests or waits, and must not be begun from inside
// a lane's event. True when there was one.
bool ItemPipeline::followUp() {
  for (auto& [index, item] : m_open) {
    const Item::FollowUp due = std::exchange(item.followUp, Item::FollowUp::None);
    if (due == Item::FollowUp::None) continue;
    if (due == Item::FollowUp::Settle) {
      QString errorText;
      if (settleOverdueUpload(m_api, *item.link, item.size, *item.failure, errorText) == 0)
        landed(item, false);
      else
        end(item, false, errorText);
    } else if (item.checkFailed ? retryAfterPause(item.tried, m_options.retries, m_control, pausing(item))
                                : retryAfterPause(item.tried, m_options.retries, item.failure, m_control,
                                                  pausing(item))) {
      // Only the last attempt's failure is told as the item's; each attempt asks a fresh link.
      ++item.tried;
      item.link.reset();
      item.failure.reset();
      item.errorText.clear();
      item.reason.clear();
      item.checkFailed = false;
      item.verified.reset();
      m_again.push_back(&item);
      fill();
    } else {
      // No pause came to its end (a Stop): the item fails as its last attempt did.
      const QString errorText = item.errorText;
      end(item, false, errorText);
    }
    // A follow-up lets events run: lanes may have ended items meanwhile, and a new pass sees them.
    return true;
  }
  return false;
}

// Tells the report that the item's failed attempt is tried again, as its pause begins.
Pausing ItemPipeline::pausing(const Item& item) {
  return [this, index = item.index, reason = item.errorText.isEmpty() ? item.reason : item.errorText,
          attempt = item.tried + 2](std::chrono::milliseconds pause) {
    m_report.itemRetries(ItemRetry{index, reason, attempt, m_options.retries + 1, pause});
  };
}

void ItemPipeline::end(Item& item, bool copied, const QString& errorText, bool chainFailed) {
  item.ended = true;
  if (std::exchange(item.owesCheck, false)) m_checks->unsent(UploadChecks::folderOf(item.remoteText));
  item.copied = copied;
  ItemEnd& told = item.told.emplace();
  told.index = item.index;
  told.outcome = !copied          ? ItemEnd::Outcome::Failed
                 : item.identical ? ItemEnd::Outcome::Identical
                                  : ItemEnd::Outcome::Sent;
  if (!copied) {
    told.line = item.checkFailed ? checkFailedLine(item.line, errorText)
                : chainFailed    ? chainFailedLine(item.line, errorText)
                                 : uploadFailedLine(item.line, errorText);
    told.errorText = errorText;
    told.reason = !errorText.isEmpty() ? errorText : !item.reason.isEmpty() ? item.reason : linkNotHadText();
  }
  told.stopped = m_control.stopped();
  told.verified = item.identical && m_checks ? std::optional<bool>(true) : item.verified;
  m_report.itemEnded(told);
  // An ended item waits only with how it ended for the items before it.
  item.line = QString();
  item.remoteFile = QString();
  item.link.reset();
  item.linkAnswer.reset();
  item.file.reset();
  item.failure.reset();
  item.errorText = QString();
  item.reason = QString();
  item.remoteText = QString();
  item.sentSha256 = QByteArray();
}

// Tells the first untold items that have ended in their turn, each before it is counted, then counts
// every other item that has ended; it is told once the items before it have been. After a Stop, the
// items it kept from beginning are passed over.
void ItemPipeline::settle() {
  while (!m_open.empty()) {
    const auto first = m_open.begin();
    if (!first->second.ended || (first->first != m_first && !m_stopping)) break;
    m_report.itemInTurn(*first->second.told);
    count(first->second);
    m_first = first->first + 1;
    m_open.erase(first);
  }
  for (auto& [index, item] : m_open)
    if (item.ended) count(item);
}

void ItemPipeline::count(Item& item) {
  if (item.counted) return;
  item.counted = true;
  if (item.copied) ++m_outcome.copied;
  if (item.identical) ++m_outcome.unchanged;
  ++m_outcome.processed;
  m_report.itemDone(m_outcome.copied, m_outcome.processed, m_outcome.total);
}

void ItemPipeline::stopAll() {
  m_stopping = true;
  if (m_readAhead) m_readAhead->cut();
  if (m_listings) m_listings->cut();
  if (m_checks) {
    m_checks->cut();
    // Sent, and not waited for: a stopped run counts them as their answers said, unchecked.
    for (auto& [index, item] : m_open)
      if (std::exchange(item.checking, false)) end(item, true);
  }
  for (const auto& lane : m_lanes) lane->cut();
  // Made ready but never started, it has sent nothing of its own: it goes back among the items the
  // Stop kept from beginning.
  if (Item* ready = std::exchange(m_ready, nullptr)) {
    m_next = std::min(m_next, ready->index);
    m_open.erase(ready->index);
  }
  // An item whose next attempt had not begun fails as its last attempt did.
  for (Item* item : std::exchange(m_again, {})) {
    const QString errorText = item->errorText;
    end(*item, false, errorText);
  }
}

void ItemPipeline::showBytes() {
  if (!m_sideBySide) return;
  std::int64_t sent = 0;
  std::int64_t size = 0;
  for (const auto& lane : m_lanes) {
    sent += lane->bodySent();
    size += lane->bodySize();
  }
  m_report.transfersMoved(sent, size);
}

}  // namespace diskferry
