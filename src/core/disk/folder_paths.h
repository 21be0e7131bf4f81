#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace diskferry {

// The two texts that name a folder of the tree. Both take the names of the folders from the first
// level down to the folder itself; the root "/" is not among them, so the root is an empty list.

// The path that listings are asked for and that the expanded list keeps: "/", "/A", "/A/B".
QString treePath(const QStringList& namesBelowRoot);

// The path of a child of the folder whose tree path is given: "/" and X give "/X" (never "//X"),
// "/A" and X give "/A/X".
QString childTreePath(const QString& parentTreePath, const QString& childName);

// The destination shown in Edit2 and passed on as the parent folder: "/", "A/", "A/B/".
QString destinationText(const QStringList& namesBelowRoot);

// Whether the list of expanded tree paths holds path, letter case ignored as the user's locale
// maps it: both sides are lower-cased by the locale and compared exactly. A locale collation is not
// used, as it would take distinct names for one (characters it ignores) and so skip a fetch.
bool holdsPathIgnoringCase(const QStringList& expandedPaths, const QString& path,
                           const QLocale& locale = QLocale::system());

// The name typed into the new-folder dialog as it goes to the service: every "/" removed, then the
// characters below code 33 (blanks and control characters) cut from both ends. Blanks inside stay.
// An empty result means there is no name.
QString cleanFolderName(const QString& typed);

}  // namespace diskferry
