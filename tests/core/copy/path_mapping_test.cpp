/*
 * Follows a list line on its way to a remote path: cutListLine splits it into directory and file
 * name, remoteDirectoryText puts the directory under the destination, and makeFolderChain lists
 * each level, creates the missing ones and returns the file's remote path. The chain reaches the
 * disk only through two callbacks, which FakeDisk supplies while it records the requests, so that
 * their exact order can be compared. Two more tests cover holdsDotOrEmptyLevel and
 * normalRemotePath, which work on text alone.
 */
#include "copy/path_mapping.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <vector>

#include "support/qt_print.h"

namespace diskferry {
namespace {

// A remote disk in memory that records every listing and creation.
struct FakeDisk {
  // Full paths without a leading "/", in the form the chain asks for them: "/srv/Фото/" is looked
  // up as "srv" and then "srv/Фото".
  QSet<QString> folders;
  QString failCreating;  // a creation of this path fails
  QStringList calls;

  // The returned function holds a pointer to this disk, so the disk must outlive it. A missing
  // folder answers -1 with a 404 text, which is what makes the chain go on to create that level.
  ListFolderRequest lister() {
    return [this](const QString& path, QString& responseText) {
      calls << QStringLiteral("list ") + path;
      if (folders.contains(path)) return 200;
      responseText = QStringLiteral("HTTP/1.1 404 Not Found");
      return -1;
    };
  }
  CreateFolderRequest creator() {
    return [this](const QString& parent, const QString& name, QString& responseText) {
      calls << QStringLiteral("create %1 + %2").arg(parent, name);
      // The root is passed as "/", and a folder in it is stored by its name alone, so that the
      // next listing finds it: "/" and "A" give "A", while "A" and "B" give "A/B".
      const QString path = parent == QStringLiteral("/") ? name : parent + u'/' + name;
      // The request is recorded before this point, so a refused creation still shows in calls, but
      // its folder is not added. An empty failCreating lets every creation succeed.
      if (!failCreating.isEmpty() && path == failCreating) {
        responseText = QStringLiteral("HTTP/1.1 409 Conflict");
        return -1;
      }
      folders.insert(path);
      return 200;
    };
  }
};

struct MappingCase {
  const char* name;
  PathStyle style;
  const char* destination;
  const char* line;
  const char* fileName;
  const char* remoteDirectory;
  QStringList calls;  // against an empty disk: every level listed, then created
  // A file placed straight in the root keeps the slash, as in "/img.jpg"; below a folder there is
  // none in front, as in "Photos/img.jpg".
  const char* remoteFile;
};

TEST(PathMapping, LinesToRemotePathsAndFolderChains) {
  using enum PathStyle;
  const std::vector<MappingCase> cases = {
      {"long-path prefix dropped",
       Windows,
       "A/B/",
       "\\\\?\\C:\\Data\\Docs\\report.txt",
       "report.txt",
       "A/B/Data/Docs/",
       {"list A", "create / + A", "list A/B", "create A + B", "list A/B/Data", "create A/B + Data",
        "list A/B/Data/Docs", "create A/B/Data + Docs"},
       "A/B/Data/Docs/report.txt"},
      {"plain drive becomes a folder C:",
       Windows,
       "A/B/",
       "C:\\Data\\report.txt",
       "report.txt",
       "A/B/C:/Data/",
       {"list A", "create / + A", "list A/B", "create A + B", "list A/B/C:", "create A/B + C:", "list A/B/C:/Data",
        "create A/B/C: + Data"},
       "A/B/C:/Data/report.txt"},
      {"root destination, long path",
       Windows,
       "/",
       "\\\\?\\D:\\Photos\\img.jpg",
       "img.jpg",
       "/Photos/",
       {"list Photos", "create / + Photos"},
       "Photos/img.jpg"},
      {"root destination, drive only",
       Windows,
       "/",
       "C:\\img.jpg",
       "img.jpg",
       "/C:/",
       {"list C:", "create / + C:"},
       "C:/img.jpg"},
      {"root destination, long drive only", Windows, "/", "\\\\?\\D:\\img.jpg", "img.jpg", "/", {}, "/img.jpg"},
      {"bare file name",
       Windows,
       "A/B/",
       "img.jpg",
       "img.jpg",
       "A/B/",
       {"list A", "create / + A", "list A/B", "create A + B"},
       "A/B/img.jpg"},
      {"lower-case drive in the long-path prefix",
       Windows,
       "/",
       "\\\\?\\c:\\Dir\\f",
       "f",
       "/Dir/",
       {"list Dir", "create / + Dir"},
       "Dir/f"},
      {"long-path share form is not a drive prefix",
       Windows,
       "/",
       "\\\\?\\UNC\\srv\\f",
       "f",
       "/?/UNC/srv/",
       {"list ?", "create / + ?", "list ?/UNC", "create ? + UNC", "list ?/UNC/srv", "create ?/UNC + srv"},
       "?/UNC/srv/f"},
      {"forward slashes are name characters on Windows",
       Windows,
       "A/B/",
       "C:/Data/f.txt",
       "/Data/f.txt",
       "A/B/C:",
       {"list A", "create / + A", "list A/B", "create A + B"},
       "A/B//Data/f.txt"},
      {"letter case kept after the prefix",
       Windows,
       "/",
       "\\\\?\\x:\\MiXeD\\f",
       "f",
       "/MiXeD/",
       {"list MiXeD", "create / + MiXeD"},
       "MiXeD/f"},
      {"empty destination counts as the root", Windows, "", "img.jpg", "img.jpg", "/", {}, "/img.jpg"},
      {"empty line", Windows, "A/", "", "", "A/", {"list A", "create / + A"}, "A/"},

      {"absolute path under a destination",
       Posix,
       "A/B/",
       "/home/u/docs/a.txt",
       "a.txt",
       "A/B/home/u/docs/",
       {"list A", "create / + A", "list A/B", "create A + B", "list A/B/home", "create A/B + home", "list A/B/home/u",
        "create A/B/home + u", "list A/B/home/u/docs", "create A/B/home/u + docs"},
       "A/B/home/u/docs/a.txt"},
      {"file in / under the root", Posix, "/", "/a.txt", "a.txt", "/", {}, "/a.txt"},
      {"absolute path under the root",
       Posix,
       "/",
       "/srv/Фото/a b.jpg",
       "a b.jpg",
       "/srv/Фото/",
       {"list srv", "create / + srv", "list srv/Фото", "create srv + Фото"},
       "srv/Фото/a b.jpg"},
      {"relative path",
       Posix,
       "A/",
       "docs/x.txt",
       "x.txt",
       "A/docs/",
       {"list A", "create / + A", "list A/docs", "create A + docs"},
       "A/docs/x.txt"},
      {"backslash and colon are name characters",
       Posix,
       "/",
       "/d\\e:f/g\\h:i.txt",
       "g\\h:i.txt",
       "/d\\e:f/",
       {"list d\\e:f", "create / + d\\e:f"},
       "d\\e:f/g\\h:i.txt"},
      {"no drive prefix on POSIX", Posix, "/", "\\\\?\\C:\\x", "\\\\?\\C:\\x", "/", {}, "/\\\\?\\C:\\x"},
      {"empty destination, absolute path", Posix, "", "/m/a", "a", "/m/", {"list m", "create / + m"}, "m/a"},
      // As find writes its lines, or a hand-made list doubles a "/": no "." or empty folder is made.
      {"a leading ./", Posix, "A/", "./d/x.txt", "x.txt", "A/d/", {"list A", "create / + A", "list A/d", "create A + d"},
       "A/d/x.txt"},
      {"./ and // inside", Posix, "A/", "d/.//e/./x.txt", "x.txt", "A/d/e/",
       {"list A", "create / + A", "list A/d", "create A + d", "list A/d/e", "create A/d + e"}, "A/d/e/x.txt"},
      {"./ alone", Posix, "A/", "./x.txt", "x.txt", "A/", {"list A", "create / + A"}, "A/x.txt"},
  };

  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ListLineParts parts = cutListLine(QString::fromUtf8(c.line), c.style);
    EXPECT_EQ(parts.fileName, QString::fromUtf8(c.fileName));
    // The cut itself loses nothing: both parts joined give the line back, prefix and "./"
    // included. What is dropped is dropped later, in remoteDirectoryText.
    EXPECT_EQ(parts.localDirectory + parts.fileName, QString::fromUtf8(c.line));

    const QString remoteDirectory =
        remoteDirectoryText(QString::fromUtf8(c.destination), parts.localDirectory, c.style);
    EXPECT_EQ(remoteDirectory, QString::fromUtf8(c.remoteDirectory));

    FakeDisk disk;
    // Starts with a leftover text to show that success clears it. The 404 texts from listing
    // levels that did not exist yet must not remain in it either.
    QString error = QStringLiteral("stale");
    EXPECT_EQ(makeFolderChain(remoteDirectory, parts.fileName, error, disk.lister(), disk.creator()),
              QString::fromUtf8(c.remoteFile));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(disk.calls, c.calls);
  }
}

// A level counts once a "/" closes it, so "dest/../" holds one and "dest/a/.." does not. The "/"
// in front is the root and no empty level, but a second one right after it is. Names that merely
// begin with dots, such as ".a", "..b" or "...", are ordinary.
TEST(PathMapping, DotAndEmptyLevelsAreFound) {
  const struct {
    const char* remoteDirectory;
    bool holds;
  } rows[] = {
      {"/", false},       {"dest/", false},     {"/dest/a/b/", false}, {"dest/.a/..b/...", false},
      {"dest/../", true}, {"dest/./a/", true},  {"dest/a//b/", true},  {"../", true},
      {"//", true},       {"dest/a/..", false}, {"A/../../", true},    {"dest/a/.../", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(holdsDotOrEmptyLevel(QString::fromUtf8(row.remoteDirectory)), row.holds) << row.remoteDirectory;
}

// Two paths name one place when their normal forms are equal: the root written either way, an empty or
// "." level dropped, ".." kept to be refused.
TEST(PathMapping, NormalRemotePaths) {
  // The root becomes the empty string, and a "/" at either end disappears, so "/x" equals "x" and
  // "./a/" becomes "a". "a/../b" is not shortened to "b", and "..." stays as a plain name.
  const struct {
    const char* path;
    const char* normal;
  } rows[] = {
      {"/x", "x"},           {"x", "x"},          {"/", ""},       {"", ""},          {"dest//a/./b", "dest/a/b"},
      {"./a/", "a"},         {"a/../b", "a/../b"}, {"/.../f", ".../f"}, {"dest/.a/f", "dest/.a/f"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(normalRemotePath(QString::fromUtf8(row.path)), QString::fromUtf8(row.normal)) << row.path;
}

TEST(FolderChain, ExistingLevelsAreListedEveryTimeAndCreatedOnce) {
  FakeDisk disk;
  disk.folders = {QStringLiteral("A")};
  QString error;
  for (const char* name : {"a.txt", "b.txt"})
    EXPECT_EQ(makeFolderChain(QStringLiteral("A/B/"), QString::fromUtf8(name), error, disk.lister(), disk.creator()),
              QStringLiteral("A/B/") + QString::fromUtf8(name));
  // A exists from the start and is never created. The first file creates B; for the second both
  // levels are listed again, so the chain relies on the disk's answer and not on what an earlier
  // call found.
  EXPECT_EQ(disk.calls, (QStringList{"list A", "list A/B", "create A + B", "list A", "list A/B"}));
}

TEST(FolderChain, FailedCreationEndsTheChainAndKeepsEarlierLevels) {
  FakeDisk disk;
  disk.failCreating = QStringLiteral("A/B");
  QString error = QStringLiteral("stale");
  EXPECT_EQ(makeFolderChain(QStringLiteral("A/B/C/"), QStringLiteral("f"), error, disk.lister(), disk.creator()),
            QString());
  // The text is the one from the failed creation, not the 404 that listing A/B gave just before
  // it.
  EXPECT_EQ(error, QStringLiteral("HTTP/1.1 409 Conflict"));
  // C is neither listed nor created, since its parent is missing. A, made on the way, is not
  // removed again.
  EXPECT_EQ(disk.calls, (QStringList{"list A", "create / + A", "list A/B", "create A + B"}));
  EXPECT_EQ(disk.folders, QSet<QString>{QStringLiteral("A")});
}

}  // namespace
}  // namespace diskferry
