#include "disk/folder_paths.h"

#include <gtest/gtest.h>

#include "support/qt_print.h"

namespace diskferry {
namespace {

struct PathCase {
  const char* what;
  QStringList names;
  const char* treePath;
  const char* destination;
};

TEST(FolderPaths, TreePathAndDestinationOfEachLevel) {
  const PathCase cases[] = {
      {"the root", {}, "/", "/"},
      {"a first-level folder", {"A"}, "/A", "A/"},
      {"a second-level folder", {"A", "B"}, "/A/B", "A/B/"},
      {"a third-level folder", {"A", "B", "C"}, "/A/B/C", "A/B/C/"},
      {"a folder named like its parent keeps both names", {"A", "A"}, "/A/A", "A/A/"},
      {"blanks and Cyrillic stay as they are", {"Мои файлы", "a b"}, "/Мои файлы/a b", "Мои файлы/a b/"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(treePath(c.names), QString::fromUtf8(c.treePath));
    EXPECT_EQ(destinationText(c.names), QString::fromUtf8(c.destination));
  }
}

TEST(FolderPaths, ChildPathHasOneSlashBetweenParentAndName) {
  EXPECT_EQ(childTreePath("/", "X"), "/X");
  EXPECT_EQ(childTreePath("/A", "X"), "/A/X");
  EXPECT_EQ(childTreePath("/A/B", "X"), "/A/B/X");
  // The child's path is the tree path of the child itself.
  EXPECT_EQ(childTreePath(treePath({"A", "B"}), "C"), treePath({"A", "B", "C"}));
}

TEST(FolderPaths, ExpandedListIgnoresLetterCaseOnly) {
  const QStringList expanded{"/Docs", "/Фото/Лето"};
  struct {
    const char* what;
    const char* path;
    bool held;
  } const cases[] = {
      {"same text", "/Docs", true},
      {"other case, Latin", "/DOCS", true},
      {"other case, Cyrillic", "/фото/ЛЕТО", true},
      {"another name", "/Doc", false},
      {"a prefix is not a match", "/Фото", false},
      {"the root was never expanded", "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(holdsPathIgnoringCase(expanded, QString::fromUtf8(c.path), QLocale::c()), c.held);
  }
}

TEST(FolderPaths, ExpandedListFollowsTheLocalesCaseRules) {
  // In Turkish the capital of "ı" is "I" and the capital of "i" is "İ".
  const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
  if (turkish.toLower("I") != QString::fromUtf8("ı")) GTEST_SKIP() << "no Turkish case mapping in this Qt";
  EXPECT_TRUE(holdsPathIgnoringCase({QString::fromUtf8("/ılık")}, "/ILIK", turkish));
  EXPECT_FALSE(holdsPathIgnoringCase({"/ilik"}, "/ILIK", turkish));
  EXPECT_TRUE(holdsPathIgnoringCase({"/ilik"}, "/ILIK", QLocale::c()));
}

TEST(FolderPaths, NewFolderNameCleaning) {
  struct {
    const char* what;
    QString typed;
    const char* name;
  } const cases[] = {
      {"a plain name", "New", "New"},
      {"every slash is removed", "x/y//z/", "xyz"},
      {"only slashes", "///", ""},
      {"outer blanks go, inner blanks stay", "  My  folder  ", "My  folder"},
      {"tabs and control characters at the ends go", QString("\t\x01New\r\n"), "New"},
      {"blanks freed by a removed slash go too", " / x / ", "x"},
      {"only blanks", "   ", ""},
      {"empty", "", ""},
      {"code 33 and above stays", "!a~", "!a~"},
      {"a non-breaking space is not below 33", QString::fromUtf8("\u00A0a\u00A0"), "\u00A0a\u00A0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cleanFolderName(c.typed), QString::fromUtf8(c.name));
  }
}

}  // namespace
}  // namespace diskferry
