/*
 * Turns a list line into its remote target and makes that target's folders exist, giving
 * makeFolderChain callbacks that answer 200 for a level that is there and -1 otherwise. When
 * ensured folders are trusted, the sets of listed and created levels carry over between calls, so
 * later chains skip requests for them, and trusted() can confirm a whole chain from the sets
 * alone.
 */
#include "copy/folder_chains.h"

#include <optional>
#include <utility>

#include "copy/retry_rule.h"

namespace diskferry {

FolderChains::FolderChains(DiskApi api, bool trustEnsured, int retries, PathStyle style)
    : m_api(std::move(api)), m_trustEnsured(trustEnsured), m_retries(retries), m_style(style) {}

FolderChains::Target FolderChains::targetOf(const QString& destination, const QString& line) const {
  const ListLineParts parts = cutListLine(line, m_style);
  return {remoteDirectoryText(destination, parts.localDirectory, m_style), parts.fileName};
}

QString FolderChains::ensure(const QString& remoteDirectory, const QString& fileName, QString& errorMessage,
                             KnownProbes* known) {
  // One listing request per level, whatever the level holds: only whether it can be listed counts.
  // A level is created right after its listing failed, so the level asked last is the one created.
  QString level;
  // Captures level by reference, so it records the path the listing callback was given last.
  // Without trust nothing is recorded and both sets stay empty.
  const auto ensured = [this, &level](bool created) {
    if (m_trustEnsured) (created ? m_created : m_ensured).insert(level);
    return 200;
  };
  RunControl& control = m_api.http.runControl();
  // tried counts earlier failed attempts from 0, so the first failure announces attempt 2.
  const auto pausing = [this](int tried, const std::optional<HttpError>& failure) -> Pausing {
    if (!retrying || !failure) return {};
    return [this, tried, what = QString::fromUtf8(failure->what())](std::chrono::milliseconds pause) {
      retrying(what, tried + 2, pause);
    };
  };
  const QString remoteFile = makeFolderChain(
      remoteDirectory, fileName, errorMessage,
      [this, &level, &ensured, &control, &pausing, known](const QString& path, QString& responseText) {
        // The level asked before this one serves as the parent: when A/B follows A, parent is A.
        // For the first level it is empty.
        const QString parent = std::exchange(level, path);
        if (levelEnsured(path)) return 200;
        // Trusting what the run made: a folder it has created holds only what it put there, so a
        // level under one is created unasked.
        if (m_created.contains(parent)) return -1;
        auto answered = known ? known->extract(path) : KnownProbes::node_type();
        for (int tried = 0;; ++tried) {
          std::optional<HttpError> failure;
          if (answered) {
            // The exchange empties answered, so an answer asked ahead serves the first attempt
            // only and a retry sends a real request.
            ProbeAnswer answer = std::move(std::exchange(answered, {}).mapped());
            if (answer.listed) return ensured(false);
            responseText = answer.text;
            failure = std::move(answer.failure);
          } else if (probeFolder(m_api, path, responseText, &failure) == 200) {
            return ensured(false);
          }
          if (!retryAfterPause(tried, m_retries, failure, control, pausing(tried, failure))) return -1;
        }
      },
      [this, &ensured, &control, &pausing](const QString& parent, const QString& name, QString& responseText) {
        for (int tried = 0;; ++tried) {
          std::optional<HttpError> failure;
          if (createFolder(m_api, parent, name, responseText, &failure) == 200) return ensured(true);
          if (!retryAfterPause(tried, m_retries, failure, control, pausing(tried, failure))) return -1;
        }
      });
  return remoteFile.isEmpty() ? QString() : encodePath(remoteFile);
}

QString FolderChains::trusted(const QString& remoteDirectory, const QString& fileName) const {
  if (!m_trustEnsured) return {};
  QString unused;
  // Both callbacks work without requests: a level in neither set gets -1, and so does its
  // creation, which leaves the result empty.
  const QString remoteFile = makeFolderChain(
      remoteDirectory, fileName, unused,
      [this](const QString& path, QString&) { return levelEnsured(path) ? 200 : -1; },
      [](const QString&, const QString&, QString&) { return -1; });
  return remoteFile.isEmpty() ? QString() : encodePath(remoteFile);
}

}  // namespace diskferry
