#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "copy/path_mapping.h"
#include "disk/disk_requests.h"

namespace diskferry {

// A level's listing asked before its line's turn: whether the level could be listed, otherwise the
// request's failure text and, when the request itself failed, its error.
struct ProbeAnswer {
  bool listed = false;
  QString text;
  std::optional<HttpError> failure;
};
// Such answers by level path ("A", "A/B").
using KnownProbes = std::map<QString, ProbeAnswer>;

// The remote folder chains of one copy run: where a list line's file goes, and the requests that make
// its chain exist. Trusting ensured folders, it remembers every level that a listing found or a
// creation made in the run, and asks nothing for it again; a level under one it has created is created
// without a listing, since a folder the run made holds only what the run put there.
class FolderChains {
 public:
  FolderChains(DiskApi api, bool trustEnsured, int retries, PathStyle style);

  // Where a list line's file goes: the remote directory text under the destination, and its name.
  struct Target {
    QString directory;
    QString fileName;
  };
  Target targetOf(const QString& destination, const QString& line) const;

  // Makes the folder chain of a remote directory text exist, one listing per level and a creation where
  // the listing fails, each request tried again as the run's retries allow. The remote file path (last
  // level, "/", fileName), encoded as a request's "path" value, with errorMessage emptied; or empty,
  // with errorMessage the failed creation's text. A level with an answer in known takes it for its
  // first listing instead of asking again.
  QString ensure(const QString& remoteDirectory, const QString& fileName, QString& errorMessage,
                 KnownProbes* known = nullptr);
  // Trusting ensured folders, levels found there otherwise (a folder listed holds the levels above
  // it): asked for no more.
  void markThere(const QStringList& levels) {
    if (m_trustEnsured)
      for (const QString& level : levels) m_ensured.insert(level);
  }
  // Trusting ensured folders: the encoded remote file path when every level of the chain is one this
  // run has listed or created, so that the chain needs no request; otherwise empty.
  QString trusted(const QString& remoteDirectory, const QString& fileName) const;

  // Told as a request of a chain is tried again: what failed, the attempt that comes next (from 2) and
  // the pause before it.
  std::function<void(const QString& reason, int attempt, std::chrono::milliseconds pause)> retrying;

 private:
  bool levelEnsured(const QString& path) const { return m_ensured.contains(path) || m_created.contains(path); }

  DiskApi m_api;
  bool m_trustEnsured;
  int m_retries;
  PathStyle m_style;
  // The folder levels this run has found by a listing, and those it has created, when it trusts them.
  QSet<QString> m_ensured;
  QSet<QString> m_created;
};

}  // namespace diskferry
