/*
 * Writes byte strings to a list file, loads it with loadListFile and compares the items, the
 * returned code and the place where a NUL ended the text. The helpers utf16 and cp1251 build the
 * encoded input by hand, so that it does not depend on the decoder under test. The table tests
 * start each load from a list holding "untouched", so a load that leaves its output alone cannot
 * pass for one that gave an empty list.
 */
#include "copy/list_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "support/qt_print.h"

namespace diskferry {
namespace {

const QString kFirst = QStringLiteral("C:\\Документы\\Отчёт за май.txt");
const QString kSecond = QStringLiteral("/home/u/Фото/снимок ЁЖ.jpg");

// The mark is read as a C string and would end at a NUL, so marks with a zero byte cannot go
// through here. The body carries its own length and may hold NULs.
QByteArray withMark(const char* mark, const QByteArray& body) { return QByteArray(mark) + body; }

QStringList texts(const UploadList& list) {
  QStringList items;
  for (qsizetype i = 0; i < list.size(); ++i) items.append(list.at(i));
  return items;
}

UploadList untouched() { return splitListLines(QStringLiteral("untouched")); }

// Writes code units one by one and adds no mark. Я is U+042F: bytes 2F 04 in little-endian order,
// 04 2F in big-endian order.
QByteArray utf16(const QString& text, bool bigEndian) {
  QByteArray out;
  for (const QChar c : text) {
    const auto hi = static_cast<char>(c.unicode() >> 8);
    const auto lo = static_cast<char>(c.unicode() & 0xFF);
    out.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
  }
  return out;
}

// Windows-1251 by its table: А..я at C0..FF, Ё at A8, ё at B8; ASCII as it is.
QByteArray cp1251(const QString& text) {
  QByteArray out;
  // A character that fits no branch marks the test as failed and adds no byte, but the loop goes
  // on: ADD_FAILURE does not return.
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x80)
      out.append(static_cast<char>(u));
    else if (u >= 0x410 && u <= 0x44F)
      out.append(static_cast<char>(0xC0 + (u - 0x410)));
    else if (u == 0x401)
      out.append('\xA8');
    else if (u == 0x451)
      out.append('\xB8');
    else
      ADD_FAILURE() << "no Windows-1251 byte for U+" << std::hex << static_cast<int>(u);
  }
  return out;
}

struct LoadCase {
  const char* name;
  QByteArray bytes;
  // Empty stands for the default, under which the rows here read unmarked bytes as UTF-8.
  QString codePage;
  QStringList items;
};

class ListFileTest : public ::testing::Test {
 protected:
  // The QFile closes on return, so the bytes are on disk before the caller loads them. EXPECT_TRUE
  // is used because the fatal ASSERT_TRUE needs a function that returns void.
  QString write(const QByteArray& bytes) {
    const QString path = m_dir.filePath(QStringLiteral("list.txt"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }

  QTemporaryDir m_dir;
};

TEST_F(ListFileTest, EncodingsAndLineRules) {
  const QString both = kFirst + QStringLiteral("\r\n") + kSecond + QStringLiteral("\r\n");
  const QStringList cyrillic{kFirst, kSecond};
  const QString utf8 = QStringLiteral("UTF-8");
  const QString win1251 = QStringLiteral("WINDOWS-1251");

  // Input with a NUL inside is given with its length, since QByteArray would otherwise stop at the
  // first NUL. "a\xFF" is a literal of its own because the escape would take the following b as
  // another hex digit. In the lone surrogate row the units are 0061, DC00, 000A, 0062: only DC00
  // becomes U+FFFD, and the line break after it is still found.
  const std::vector<LoadCase> cases = {
      {"UTF-8 with mark", withMark("\xEF\xBB\xBF", both.toUtf8()), win1251, cyrillic},
      {"UTF-16 LE with mark", withMark("\xFF\xFE", utf16(both, false)), utf8, cyrillic},
      {"UTF-16 BE with mark", withMark("\xFE\xFF", utf16(both, true)), utf8, cyrillic},
      {"Windows-1251 without mark", cp1251(both), win1251, cyrillic},
      {"UTF-8 without mark under the default", both.toUtf8(), QString(), cyrillic},
      {"UTF-8 without mark under the UTF-8 setting", both.toUtf8(), utf8, cyrillic},
      {"the UTF-8 mark wins over the setting",
       withMark("\xEF\xBB\xBF", QByteArray("\xD0\xAF")),
       win1251,
       {QStringLiteral("Я")}},
      {"a UTF-32 LE mark reads as UTF-16 LE, whose NUL ends the text",
       QByteArray("\xFF\xFE\0\0a\0\0\0", 8),
       QStringLiteral("ISO-8859-1"),
       {}},

      {"a CRLF CRLF b", "a\r\n\r\nb", utf8, {"a", "", "b"}},
      {"a LF CR b: two breaks", "a\n\rb", utf8, {"a", "", "b"}},
      {"a CR b", "a\rb", utf8, {"a", "b"}},
      {"a LF b", "a\nb", utf8, {"a", "b"}},
      {"a final CRLF adds no item", "a\r\nb\r\n", utf8, {"a", "b"}},
      {"two final breaks add one empty item", "a\n\n", utf8, {"a", ""}},
      {"only a break", "\r\n", utf8, {""}},
      {"empty file", "", utf8, {}},
      {"only a mark", "\xEF\xBB\xBF", utf8, {}},
      {"only a UTF-16 mark", "\xFE\xFF", utf8, {}},
      {"NUL in the middle ends the text", QByteArray("a\nb\0c\nd", 7), utf8, {"a", "b"}},
      {"NUL in UTF-16 ends the text",
       withMark("\xFF\xFE", utf16(QStringLiteral("a\nb"), false)) + QByteArray("\0\0c\0", 4),
       utf8,
       {"a", "b"}},
      {"blanks and duplicates kept", " a \n\tb\n a \n", utf8, {" a ", "\tb", " a "}},

      {"an invalid UTF-8 byte becomes U+FFFD",
       "a\xFF"
       "b\nc",
       utf8,
       {QStringLiteral("a\uFFFDb"), "c"}},
      {"a cut UTF-8 sequence at the end", "a\n\xD0", utf8, {"a", QStringLiteral("\uFFFD")}},
      {"an unassigned Windows-1251 byte", "x\x98y\n\xC0", win1251, {QStringLiteral("x\uFFFDy"), QStringLiteral("А")}},
      {"a lone surrogate keeps UTF-16 aligned",
       withMark("\xFF\xFE", QByteArray("a\0\0\xDC\n\0b\0", 8)),
       utf8,
       {QStringLiteral("a\uFFFD"), "b"}},
      {"an odd byte at the end of UTF-16",
       withMark("\xFE\xFF", QByteArray("\0a\0", 3)),
       utf8,
       {QStringLiteral("a\uFFFD")}},
  };

  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    UploadList items = untouched();
    // Bad bytes are no failure: rows that yield U+FFFD return 0 too, and so does the empty file.
    ASSERT_EQ(loadListFile(write(c.bytes), c.codePage, items), 0);
    EXPECT_EQ(texts(items), c.items);
  }
}

// The list still ends at a NUL; where, and how many bytes of the file it left unread, is told.
TEST_F(ListFileTest, ANulTellsItsLineAndTheBytesLeftUnread) {
  const struct {
    const char* name;
    QByteArray bytes;
    std::optional<UploadList::NulCut> cut;
  } cases[] = {
      {"no NUL", "a\nb\n", std::nullopt},
      {"on a line of its own", QByteArray("a.txt\n\0\nsub/b.txt\n", 18), UploadList::NulCut{2, 11}},
      {"inside a line", QByteArray("a\nb\0c\nd", 7), UploadList::NulCut{2, 3}},
      {"first byte", QByteArray("\0a", 2), UploadList::NulCut{1, 1}},
      {"last byte", QByteArray("a\n\0", 3), UploadList::NulCut{2, 0}},
      {"UTF-16, counted in bytes",
       withMark("\xFF\xFE", utf16(QStringLiteral("a\n"), false)) + QByteArray("\0\0c\0\n\0", 6),
       UploadList::NulCut{2, 4}},
      {"after a UTF-8 mark", withMark("\xEF\xBB\xBF", QByteArray("я\0x", 4)), UploadList::NulCut{1, 1}},
  };
  for (const auto& c : cases) {
    UploadList items = untouched();
    ASSERT_EQ(loadListFile(write(c.bytes), QString(), items), 0) << c.name;
    ASSERT_EQ(items.endedAtNul().has_value(), c.cut.has_value()) << c.name;
    // The assertion above makes both sides agree, so past this point endedAtNul() holds a value
    // and may be dereferenced.
    if (!c.cut) continue;
    EXPECT_EQ(items.endedAtNul()->line, c.cut->line) << c.name;
    EXPECT_EQ(items.endedAtNul()->unread, c.cut->unread) << c.name;
  }
  EXPECT_EQ(listEndedAtNulLine({2, 11}),
            QStringLiteral("Список файлов обрывается на нулевом байте в строке 2; не прочитано байт: 11"));
}

TEST_F(ListFileTest, WhatCountsAsTheListFile) {
  const QString path = m_dir.filePath(QStringLiteral("list.txt"));
  UploadList items = untouched();

  EXPECT_EQ(loadListFile(path, QString(), items), -1) << "missing";

  ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("list.txt")));
  EXPECT_EQ(loadListFile(path, QString(), items), -1) << "a directory";
  // Each shape is removed before the next is made, since they all use the same path.
  ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("list.txt")));

  ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("gone.txt")), path));
  EXPECT_EQ(loadListFile(path, QString(), items), -1) << "a link to nothing";
  // One check covers the three failed loads above: none of them may alter the list.
  EXPECT_EQ(texts(items), QStringList{QStringLiteral("untouched")});
  ASSERT_TRUE(QFile::remove(path));

  QFile target(m_dir.filePath(QStringLiteral("real.txt")));
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.write("x\ny");
  // Closed here so that the content has left the buffer before the load reads it through the link.
  target.close();
  ASSERT_TRUE(QFile::link(target.fileName(), path));
  EXPECT_EQ(loadListFile(path, QString(), items), 0) << "a link to a file";
  EXPECT_EQ(texts(items), (QStringList{"x", "y"}));

  // The path now leads to a readable file, so the -1 comes from the code page name alone.
  EXPECT_EQ(loadListFile(path, QStringLiteral("NO-SUCH-CODEPAGE"), items), -1);
}

}  // namespace
}  // namespace diskferry
