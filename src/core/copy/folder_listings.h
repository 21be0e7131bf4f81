#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <unordered_map>

#include "copy/read_lanes.h"
#include "disk/disk_requests.h"

namespace diskferry {

// Skipping identical files: the listings of the remote folders a run's files go to, each asked once
// per run. The folders of the next items are asked ahead, side by side on connections of their own, so
// that a second run over many folders does not wait for each listing in turn. A listing asked ahead
// that fails, or that holds more than one page, is asked again, whole, when it is needed.
class FolderListings {
 public:
  // How many folders of the items ahead a run asks before they are needed, and on how many
  // connections.
  static constexpr int kAhead = 32;
  static constexpr int kLanes = 16;

  FolderListings(const DiskApi& api, int lanes);
  ~FolderListings();
  FolderListings(const FolderListings&) = delete;
  FolderListings& operator=(const FolderListings&) = delete;

  // Asks the folder's listing ahead for the item, unless it is known or on its way.
  void askAhead(const QString& folder, int item);
  // How many listings were first asked ahead for items after this one.
  int aheadOf(int item);
  // The folder's files; nothing when it cannot be listed. Waits for a listing on its way.
  const std::optional<FolderFiles>& files(const QString& folder);
  // Why files() gave nothing for the folder: the listing's failure; nothing when it was listed, or is
  // not there at all (404), which holds no file to compare with.
  const std::optional<HttpError>& failure(const QString& folder) const;
  // The user's Stop (the engine has cut whatever was in flight): nothing more is asked ahead.
  void cut();

 private:
  struct Listing {
    std::optional<ReadLanes::Ticket> asked;  // asked ahead and not answered yet
    bool whole = false;                      // files holds the whole listing, or nothing when it cannot be listed
    std::optional<FolderFiles> files;
    std::optional<HttpError> failure;  // why it could not be listed whole, when it is there
  };

  void answered(const QString& folder, RequestAnswer answer);

  const DiskApi& m_api;
  ReadLanes m_reads;
  std::unordered_map<QString, Listing> m_listings;
  std::deque<int> m_firstAskers;  // the item each listing asked ahead was first asked for, in order
  std::size_t m_entries = 0;
  bool m_cut = false;
};

}  // namespace diskferry
