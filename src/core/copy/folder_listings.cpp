#include "copy/folder_listings.h"

#include <utility>

#include "http/http_client.h"
#include "shell/run_control.h"

namespace diskferry {

namespace {

// Past this many entries together the listings kept are let go: a list usually names the files of a
// folder together, but need not.
constexpr std::size_t kEntriesAtMost = 200'000;

}  // namespace

FolderListings::FolderListings(const DiskApi& api, int lanes) : m_api(api), m_reads(api, lanes) {}

FolderListings::~FolderListings() { cut(); }

void FolderListings::askAhead(const QString& folder, int item) {
  if (m_cut || m_reads.none() || m_listings.contains(folder)) return;
  m_listings[folder].asked = m_reads.ask(folderFilesUrl(m_api, folder), AnswerBody{},
                                         [this, folder](RequestAnswer answer) { answered(folder, std::move(answer)); });
  m_firstAskers.push_back(item);
  m_reads.pump();
}

int FolderListings::aheadOf(int item) {
  while (!m_firstAskers.empty() && m_firstAskers.front() <= item) m_firstAskers.pop_front();
  return static_cast<int>(m_firstAskers.size());
}

void FolderListings::answered(const QString& folder, RequestAnswer answer) {
  const auto it = m_listings.find(folder);
  if (it == m_listings.end()) return;  // cut
  Listing& listing = it->second;
  listing.asked.reset();
  if (!answer.error) {
    listing.files = readWholeFolderFiles(m_api, answer.text);
    listing.whole = listing.files.has_value();
    if (listing.files) m_entries += listing.files->size();
  } else {
    // A folder that is not there holds nothing to compare with; any other failure is asked again.
    listing.whole = answer.error->status() == 404;
  }
  m_reads.pump();
}

const std::optional<FolderFiles>& FolderListings::files(const QString& folder) {
  if (const auto it = m_listings.find(folder); it != m_listings.end() && it->second.asked) {
    // Not sent yet, it is asked here and now; sent, its answer is waited for.
    if (m_reads.withdraw(*it->second.asked)) it->second.asked.reset();
    if (!m_reads.waitUntil([this, &folder] {
          const auto waited = m_listings.find(folder);
          return waited == m_listings.end() || !waited->second.asked;
        }))
      cut();
  }
  // Stopped, nothing is compared and nothing more asked.
  static const std::optional<FolderFiles> nothing;
  if (m_cut || m_api.http.runControl().stopped()) return nothing;
  auto it = m_listings.find(folder);
  if (it == m_listings.end() || !it->second.whole) {
    if (m_entries > kEntriesAtMost) {
      for (const auto& entry : m_listings)
        if (entry.second.asked) m_reads.withdraw(*entry.second.asked);
      m_listings.clear();
      m_entries = 0;
    }
    Listing& listing = m_listings[folder];
    listing.failure.reset();
    listing.files = listFolderFiles(m_api, folder, &listing.failure);
    if (listing.failure && listing.failure->status() == 404) listing.failure.reset();
    listing.whole = true;
    if (listing.files) m_entries += listing.files->size();
    return listing.files;
  }
  return it->second.files;
}

const std::optional<HttpError>& FolderListings::failure(const QString& folder) const {
  static const std::optional<HttpError> none;
  const auto it = m_listings.find(folder);
  return it == m_listings.end() ? none : it->second.failure;
}

void FolderListings::cut() {
  m_cut = true;
  for (auto& [folder, listing] : m_listings) listing.asked.reset();
}

}  // namespace diskferry
