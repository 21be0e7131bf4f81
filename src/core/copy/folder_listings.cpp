#include "copy/folder_listings.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

#include "http/http_client.h"
#include "shell/run_control.h"

namespace diskferry {

namespace {

// Past this many entries together the listings kept are let go: a list usually names the files of a
// folder together, but need not.
constexpr std::size_t kEntriesAtMost = 200'000;

}  // namespace

FolderListings::FolderListings(const DiskApi& api, int lanes) : m_api(api) {
  // The listings carry no file's bytes: their lanes tell no transfer events.
  if (api.unavailable.isEmpty())
    for (int i = 0; i < lanes; ++i) m_lanes.push_back(std::make_unique<AsyncLane>(api.http.context()));
}

FolderListings::~FolderListings() { cut(); }

void FolderListings::askAhead(const QString& folder) {
  if (m_cut || m_lanes.empty() || m_listings.contains(folder)) return;
  m_listings[folder].inFlight = true;
  m_queue.push_back(folder);
  pump();
}

void FolderListings::pump() {
  const RunControl& control = m_api.http.runControl();
  if (m_cut || control.stopped() || control.paused()) return;
  for (const auto& lane : m_lanes) {
    if (m_queue.empty()) return;
    if (lane->busy()) continue;
    const QString folder = m_queue.front();
    m_queue.pop_front();
    lane->start(HttpRequest{"GET", folderFilesUrl(m_api, folder), diskHeaders(m_api), nullptr, AnswerBody{}},
                [this, folder](LaneAnswer answer) { answered(folder, std::move(answer)); });
  }
}

void FolderListings::answered(const QString& folder, LaneAnswer answer) {
  const auto it = m_listings.find(folder);
  if (it == m_listings.end()) return;  // cut
  Listing& listing = it->second;
  listing.inFlight = false;
  if (!answer.error) {
    listing.files = readWholeFolderFiles(m_api, answer.text);
    listing.whole = listing.files.has_value();
    if (listing.files) m_entries += listing.files->size();
  } else {
    // A folder that is not there holds nothing to compare with; any other failure is asked again.
    listing.whole = answer.error->status() == 404;
  }
  pump();
}

const std::optional<FolderFiles>& FolderListings::files(const QString& folder) {
  auto it = m_listings.find(folder);
  if (it != m_listings.end() && it->second.inFlight) {
    // Not sent yet, it is asked here and now; sent, its answer is waited for.
    if (const auto queued = std::find(m_queue.begin(), m_queue.end(), folder); queued != m_queue.end()) {
      m_queue.erase(queued);
      it->second.inFlight = false;
    }
    while (it->second.inFlight) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      it = m_listings.find(folder);
      if (it == m_listings.end()) break;
    }
  }
  if (it == m_listings.end() || !it->second.whole) {
    if (m_entries > kEntriesAtMost) {
      m_listings.clear();
      m_queue.clear();
      m_entries = 0;
    }
    Listing& listing = m_listings[folder];
    listing.files = listFolderFiles(m_api, folder);
    listing.whole = true;
    if (listing.files) m_entries += listing.files->size();
    return listing.files;
  }
  return it->second.files;
}

void FolderListings::cut() {
  m_cut = true;
  m_queue.clear();
  for (const auto& lane : m_lanes) lane->cut();
  for (auto& [folder, listing] : m_listings) listing.inFlight = false;
}

}  // namespace diskferry
