#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "copy/list_file.h"

namespace diskferry {

// How the folders named on the command line are gone through.
struct WalkOptions {
  // Glob patterns of what is left out: one without "/" is a name at any depth, one with "/" a path
  // below the named folder; a pattern ending in "/" is a folder's only. "*" never crosses a "/".
  QStringList excludes;
  // A link to a folder found inside a named folder is entered (a loop is never entered).
  bool followLinks = false;
};

// What came up while going through the named folders: a line for the user, and whether files may be
// left behind for it (a folder that could not be read).
using WalkNote = std::function<void(const QString& line, bool problem)>;

// The items for files and folders named on the command line, in the order named. A named file (or
// anything that is not a folder, whatever it is: its line fails in its turn as a list line would) is
// one item, mapped by its name alone; a named folder gives every file below it, in byte order of the
// path below it, mapped from the folder's own name on ("Photos/a/b.jpg"), or straight under the
// destination for a folder with no name of its own (".", "..", "/"). A link to a file is an item; a
// link to a folder, a loop and a special file are told by note and left out.
UploadList listNamedSources(const QStringList& sources, const WalkOptions& options, const WalkNote& note);

// Whether a pattern of --exclude leaves out a name (or a path below the named folder) of a file or folder.
bool excludedBy(const QString& pattern, const QString& name, const QString& pathBelow, bool isFolder);

}  // namespace diskferry
