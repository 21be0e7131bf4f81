#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "copy/copy_engine.h"
#include "copy/folder_chains.h"
#include "copy/read_ahead.h"
#include "copy/remote_claims.h"
#include "copy/retry_rule.h"

namespace diskferry {

class Carrier;
class ClientCarrier;
class DigestCache;
class FolderChains;
class LaneCarrier;
class FolderListings;
class UploadList;
class UploadChecks;
struct CheckResult;

// The one sequence every upload item of a copy run goes through, whether one upload is in flight or
// N: its folder chain, the comparison (skipping identical files), its upload link, its upload, then
// the late answer's settling or, after a pause, another attempt from the link on. The run one item
// after the other is this pipeline with one upload in flight, carried by the run's HttpClient; side
// by side, N lanes carry the links and uploads (src/core/http/async_lane.h) while the client makes the
// next item ready.
//
// Every step that blocks (the folder chain, the comparison, a retry's pause, the questions that
// settle a late answer) runs from the pipeline's own loop, never from inside a lane's event. The log
// keeps list order: an item's line waits until every earlier item has ended; an item is counted as it
// ends. Stop cuts whatever is in flight and begins no further item; the interruption line follows when
// items were left unbegun.
class ItemPipeline {
 public:
  ItemPipeline(const DiskApi& api, CopyReport& report, const CopyOptions& options, FolderChains& chains);
  ~ItemPipeline();
  ItemPipeline(const ItemPipeline&) = delete;
  ItemPipeline& operator=(const ItemPipeline&) = delete;

  // The run over a list that holds at least one item.
  CopyOutcome run(const QString& destination, const UploadList& items);

 private:
  struct Item;

  CopyOutcome loop();
  std::optional<ReadAhead::Plan> planOf(int index);
  void askListingsAhead(int index);
  QString remoteFileText(const FolderChains::Target& target, QStringList* levels = nullptr) const;
  Item& begin(int index);
  Item* prepare();
  Item* ahead();
  bool fill();
  void askLink();
  void start(Item& item, Carrier& carrier);
  void linkAnswered(Item& item, Carrier& carrier, std::optional<HttpError> failure, const QString& answer);
  void send(Item& item, Carrier& carrier);
  void uploadAnswered(Item& item, std::optional<HttpError> failure, int status);
  void landed(Item& item, bool accepted);
  void checked(CheckResult result);
  QString remoteTextOf(int index) const;
  void gaveUp(Item& item, HttpError failure, const QString& errorText);
  Pausing pausing(const Item& item);
  bool followUp();
  // The item has ended; a failed one's line tells errorText (as the chain's failure, or the upload's).
  void end(Item& item, bool copied, const QString& errorText = {}, bool chainFailed = false);
  void settle();
  void count(Item& item);
  void stopAll();
  void showBytes();
  Carrier* freeCarrier() const;

  const DiskApi& m_api;
  CopyReport& m_report;
  const CopyOptions m_options;
  FolderChains& m_chains;
  RunControl& m_control;
  bool m_sideBySide;

  QString m_destination;
  const UploadList* m_items = nullptr;
  int m_total = 0;

  std::unique_ptr<ClientCarrier> m_client;
  std::unique_ptr<ReadAhead> m_readAhead;  // one item after the other, when the run reads ahead
  // Skipping identical files: the digests kept between runs, and the folders listed in this run.
  std::unique_ptr<DigestCache> m_digests;
  std::unique_ptr<FolderListings> m_listings;
  // Checking uploads: every file sent, checked on the disk before its line is told.
  std::unique_ptr<UploadChecks> m_checks;
  int m_listingsAsked = 0;  // the first item whose folder's listing has not been asked ahead
  std::vector<std::unique_ptr<LaneCarrier>> m_lanes;
  // The items begun whose lines have not been written yet, by list index. A map keeps every other
  // item where it is as items are added and written, so that carriers can hold on to theirs.
  std::map<int, Item> m_open;
  Item* m_ready = nullptr;     // in m_open: the next item to start, its folder chain made
  std::vector<Item*> m_again;  // in m_open: items whose pause before another attempt has passed
  RemoteClaims m_claims;
  CopyOutcome m_outcome;
  int m_first = 0;  // the first item whose line is not written yet
  int m_next = 0;   // the first item not begun yet
  bool m_stopping = false;
  bool m_filling = false;
  bool m_moved = false;  // something the loop waits for has happened: an answer, a Stop, a lifted Pause
};

}  // namespace diskferry
