/*
 * Builds a real tree in a temporary folder, walks it with listNamedSources and compares the local
 * paths of the items, the text each one is mapped from, and the notes given to the callback. The
 * walk helper gathers all three into a Walked and cuts the temporary folder's path out of the
 * local paths and notes, so that expected lists can be plain literals. The tree is built anew for
 * each test, so what one test adds is not seen by another.
 */
#include "copy/named_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <utility>

#include "support/qt_print.h"

namespace diskferry {
namespace {

// A folder named on the command line, with what people's folders hold: dot files, names that sort
// differently as paths than as names ("a-b.txt" before "a/x.txt" byte by byte), a FIFO, links to a
// file, to a folder outside and back to the folder itself.
class NamedSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"Photos/.hidden", "Photos/a-b.txt", "Photos/a/x.txt", "Photos/a/y.tmp", "Photos/b.jpg",
                             "Photos/cache/z.txt", "Other/o.txt", "notes.txt"})
      write(QString::fromUtf8(file));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("Photos/fifo")).constData(), 0600), 0);
    // QFile::link takes the target first and the name of the new link second.
    ASSERT_TRUE(QFile::link(path("Other"), path("Photos/linkdir")));
    ASSERT_TRUE(QFile::link(path("notes.txt"), path("Photos/linkfile")));
    ASSERT_TRUE(QFile::link(path("Photos"), path("Photos/loop")));
  }

  QString path(const QString& relative) const { return m_root.filePath(relative); }

  void write(const QString& relative) {
    // Makes the missing parent folders, and succeeds as well when they exist already.
    QDir().mkpath(QFileInfo(path(relative)).path());
    QFile file(path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }

  struct Walked {
    QStringList local;   // each item's path, below the temporary folder
    QStringList mapped;  // what each item's levels are mapped from
    QStringList notes;
  };
  Walked walk(const QStringList& named, WalkOptions options = {}) {
    Walked walked;
    // The flag must be false for every line, so a walk that reports a problem fails whichever test
    // called it.
    const UploadList list = listNamedSources(named, options, [this, &walked](const QString& line, bool problem) {
      EXPECT_FALSE(problem) << line.toStdString();
      walked.notes << QString(line).replace(m_root.path() + u'/', QString());
    });
    for (qsizetype i = 0; i < list.size(); ++i) {
      walked.local << QString(list.at(i)).replace(m_root.path() + u'/', QString());
      // Left unshortened on purpose of comparison: an item mapped from its full path shows that
      // path here.
      walked.mapped << list.mappedAt(i);
    }
    return walked;
  }

  QTemporaryDir m_root;
};

// A "/" at the end does not take the folder's name away: "Photos/" still maps to levels under
// Photos. The link to a file is an item under the link's own name, while the FIFO and the links to
// folders give a note and no item.
TEST_F(NamedSourcesTest, AFolderGivesItsFilesInByteOrderMappedFromItsOwnName) {
  const Walked walked = walk({path("Photos/"), path("notes.txt")});
  EXPECT_EQ(walked.local, QStringList({"Photos/.hidden", "Photos/a-b.txt", "Photos/a/x.txt", "Photos/a/y.tmp",
                                       "Photos/b.jpg", "Photos/cache/z.txt", "Photos/linkfile", "notes.txt"}));
  EXPECT_EQ(walked.mapped, QStringList({"Photos/.hidden", "Photos/a-b.txt", "Photos/a/x.txt", "Photos/a/y.tmp",
                                        "Photos/b.jpg", "Photos/cache/z.txt", "Photos/linkfile", "notes.txt"}));
  EXPECT_EQ(walked.notes, QStringList({"Пропущен, не обычный файл: Photos/fifo",
                                       "Ссылка на папку пропущена (пройти: --follow-links): Photos/linkdir",
                                       "Ссылка на папку пропущена (пройти: --follow-links): Photos/loop"}));
}

// A name may hold any byte but "/" and NUL: a CR at its end, a line break inside.
TEST_F(NamedSourcesTest, ANameWithABreakIsOneItemAsItStands) {
  write(QStringLiteral("Photos/z\r"));
  write(QStringLiteral("Photos/z\nz"));
  // The patterns leave out everything SetUp made: "*.*" takes the names with a dot, "?" the folder
  // a with its tree, and the others the rest. "z\r" has two characters and so is not matched by
  // "?". Of the two left, the line feed (0A) sorts before the carriage return (0D).
  const Walked walked = walk({path("Photos")}, WalkOptions{{"*.*", "?", "cache", "fifo", "link*", "loop"}, false});
  EXPECT_EQ(walked.mapped, QStringList({"Photos/z\nz", "Photos/z\r"}));
}

TEST_F(NamedSourcesTest, LinksToFoldersAreEnteredOnlyWhenAskedAndALoopNever) {
  // The second option turns link following on. Files behind linkdir are then mapped under the
  // link's name, not under Other; entering loop would lead back to Photos, and to loop again,
  // without end.
  const Walked walked = walk({path("Photos")}, WalkOptions{{}, true});
  EXPECT_TRUE(walked.mapped.contains("Photos/linkdir/o.txt")) << walked.mapped.join(u' ').toStdString();
  EXPECT_EQ(walked.mapped.filter(QStringLiteral("loop")), QStringList());
  EXPECT_EQ(walked.notes.filter(QStringLiteral("loop")),
            QStringList({"Ссылка ведёт в папку, внутри которой лежит, и не пройдена: Photos/loop"}));
}

TEST_F(NamedSourcesTest, AFolderWithoutANameOfItsOwnGoesStraightUnderTheDestination) {
  // These all lead to Photos but end in "." or "..", with or without a "/", so the mapping starts
  // with what lies inside the folder.
  for (const QString& named : {path("Photos/."), path("Photos/a/.."), path("Photos/a/../"), path("Photos/./")}) {
    const Walked walked = walk({named});
    ASSERT_FALSE(walked.mapped.isEmpty()) << named.toStdString();
    EXPECT_EQ(walked.mapped.first(), QStringLiteral(".hidden")) << named.toStdString();
    EXPECT_EQ(walked.mapped.last(), QStringLiteral("linkfile")) << named.toStdString();
  }
  // Only the mapping drops these levels; the local path keeps them as they were given.
  EXPECT_EQ(walk({path("Photos/a/..")}).local.first(), QStringLiteral("Photos/a/../.hidden"));
}

// Naming a thing directly differs from meeting it in a walk: the FIFO, skipped with a note inside
// a folder, is an item here and gives no note. A file named with a "/" at its end is mapped from
// the whole text given.
TEST_F(NamedSourcesTest, NamedFilesAreMappedByTheirNameAndAnythingElseIsAnItemThatFailsInItsTurn) {
  const Walked walked = walk({path("Other/o.txt"), path("missing.txt"), path("Photos/fifo"), path("notes.txt/")});
  EXPECT_EQ(walked.mapped, QStringList({"o.txt", "missing.txt", "fifo", path("notes.txt/")}));
  EXPECT_EQ(walked.notes, QStringList());
}

TEST_F(NamedSourcesTest, ExcludedNamesAndPathsAreLeftOut) {
  const struct {
    QStringList patterns;
    QStringList leftOut;
  } cases[] = {
      {{"*.tmp"}, {"Photos/a/y.tmp"}},
      {{"a"}, {"Photos/a/x.txt", "Photos/a/y.tmp"}},  // a folder's name leaves its whole tree out
      {{"a/*"}, {"Photos/a/x.txt", "Photos/a/y.tmp"}},
      {{"*/z.txt"}, {"Photos/cache/z.txt"}},
      {{"*.txt"}, {"Photos/a-b.txt", "Photos/a/x.txt", "Photos/cache/z.txt", "notes.txt"}},
      {{"/b.jpg"}, {"Photos/b.jpg"}},
      {{"cache/"}, {"Photos/cache/z.txt"}},
      {{"b.jpg/"}, {}},  // a folder's pattern leaves no file out
      {{"*"}, {"Photos/.hidden", "Photos/a-b.txt", "Photos/a/x.txt", "Photos/a/y.tmp", "Photos/b.jpg",
               "Photos/cache/z.txt", "Photos/linkfile", "notes.txt"}},
      {{"x.txt", ".hidden"}, {"Photos/.hidden", "Photos/a/x.txt"}},
  };
  // The full list comes from a walk without patterns, so each row states only what must vanish;
  // the comparison also holds the remaining items to their order.
  const QStringList all = walk({path("Photos"), path("notes.txt")}).mapped;
  for (const auto& c : cases) {
    QStringList expected = all;
    for (const QString& out : c.leftOut) expected.removeOne(out);
    EXPECT_EQ(walk({path("Photos"), path("notes.txt")}, WalkOptions{c.patterns, false}).mapped, expected)
        << c.patterns.join(u' ').toStdString();
  }
}

}  // namespace
}  // namespace diskferry
