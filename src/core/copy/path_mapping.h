#pragma once

#include <QString>
#include <functional>

namespace diskferry {

// How a list line names a local file. Windows: "\" and ":" separate, and the long-path drive
// prefix \\?\X:\ is dropped. POSIX: "/" separates and a leading "/" is dropped the same way;
// "\" and ":" are ordinary characters of a name there.
enum class PathStyle { Windows, Posix };

// The style of the system the program runs on.
PathStyle hostPathStyle();

struct ListLineParts {
  QString fileName;        // after the last separator; the whole line when it holds none
  QString localDirectory;  // up to and including the last separator; empty when it holds none
};
ListLineParts cutListLine(const QString& line, PathStyle style);

// The remote directory text of a local directory under the destination text (empty, "/", or
// names each followed by "/"). An empty destination counts as "/", the root. The local directory's
// "." and empty levels are dropped ("./a//b/" is "a/b/"); a ".." level stays (holdsDotOrEmptyLevel).
QString remoteDirectoryText(const QString& destination, const QString& localDirectory, PathStyle style);

// Whether a remote directory text (as remoteDirectoryText gives it) holds a level that is empty, "."
// or "..". Where the service would put such a path is not known, and it may lie outside the chosen
// folder: nothing is sent for it.
bool holdsDotOrEmptyLevel(const QString& remoteDirectory);

// A remote path as the service resolves it, for telling whether two paths name one place: no leading
// "/" (the root written either way) and no empty or "." level ("/a//./b" is "a/b"). A ".." level
// stays as it is: it is refused, never resolved.
QString normalRemotePath(const QString& path);

// Lists one remote folder; 200 when it can be listed.
using ListFolderRequest = std::function<int(const QString& path, QString& responseText)>;
// Creates name inside parent; 200 when created, otherwise -1 and the failure text in responseText.
using CreateFolderRequest = std::function<int(const QString& parent, const QString& name, QString& responseText)>;

// Makes every level of a remote directory text exist: each level is listed and, when the listing
// fails, created under the level before it ("/" for the first). Returns the remote file path
// (last level, "/", file name), not yet encoded, and empties errorMessage. When a creation fails
// the levels after it are not tried, nothing made before is undone, the result is empty and
// errorMessage holds that creation's failure text.
QString makeFolderChain(const QString& remoteDirectory, const QString& fileName, QString& errorMessage,
                        const ListFolderRequest& listFolder, const CreateFolderRequest& createFolder);

}  // namespace diskferry
