/*
 * Checks how text from outside is shown on a single line. The log form escapes breaks and
 * controls, and the terminal form adds bidirectional and zero-width characters. A separate step
 * merges certain two-line failure texts and has to run before the terminal form, and a JSON form
 * escapes the same kinds of character while staying readable by a parser. Tables pair each input
 * with its exact output, including neighbours of the escaped ranges that must stay untouched.
 */
#include "shell/log_line.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "support/qt_print.h"

namespace diskferry {
namespace {

TEST(OneLogLine, OutsideTextStaysOnItsLineAndEveryControlShows) {
  const struct {
    const char* what;
    // The row beginning with NUL passes its length of 6, because fromUtf16 would otherwise stop at
    // the first zero and test an empty string. The row of printable characters holds the edges:
    // U+00A0 follows the last C1 control, and U+FDCF and U+FDD2 enclose the two escaped frame
    // marks.
    QString text;
    QString line;
  } rows[] = {
      {"a line of the program's own is kept as it is",
       QStringLiteral("Чтение корневой папки - \"/\" выполнено успешно..."),
       QStringLiteral("Чтение корневой папки - \"/\" выполнено успешно...")},
      {"blanks at the ends and a Windows path are kept", QStringLiteral("Ошибка копирования файла: C:\\new\\a.txt "),
       QStringLiteral("Ошибка копирования файла: C:\\new\\a.txt ")},
      {"a bare CR in a status line cannot forge a second line",
       QStringLiteral("HTTP/1.1 503 Service Unavailable\rАвторизация выполнена успешно..."),
       QStringLiteral("HTTP/1.1 503 Service Unavailable\\rАвторизация выполнена успешно...")},
      {"LF and CR LF", QStringLiteral("a\nb\r\nc"), QStringLiteral("a\\nb\\r\\nc")},
      {"tab", QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
      {"NUL and the other C0 controls", QString::fromUtf16(u"\u0000\u0001\u000B\u000C\u001B\u001F", 6),
       QStringLiteral("\\x00\\x01\\x0B\\x0C\\x1B\\x1F")},
      {"DEL", QStringLiteral("a\x7F"), QStringLiteral("a\\x7F")},
      {"C1 controls, NEL among them", QString::fromUtf16(u"\u0080\u0085\u009F"), QStringLiteral("\\x80\\x85\\x9F")},
      {"line and paragraph separators", QString::fromUtf16(u"a\u2028b\u2029c"), QStringLiteral("a\\u2028b\\u2029c")},
      {"the frame marks a text document breaks blocks at", QString::fromUtf16(u"\uFDD0\uFDD1"),
       QStringLiteral("\\uFDD0\\uFDD1")},
      {"printable characters around them stay", QString::fromUtf16(u"\u00A0\u00FF\uFDCF\uFDD2\uFEFF"),
       QString::fromUtf16(u"\u00A0\u00FF\uFDCF\uFDD2\uFEFF")},
      {"empty", QString(), QString()},
  };
  for (const auto& row : rows) EXPECT_EQ(oneLogLine(row.text), row.line) << row.what;
}

// A terminal reorders a line at a bidirectional control and shows nothing of a zero-width character:
// a name from outside could pass for another or turn the rest of the line around. The window's log
// keeps them as they are.
TEST(OneTerminalLine, BidirectionalAndZeroWidthCharactersShow) {
  // In the first row a terminal obeying U+202E would draw the rest backwards, so report, the
  // override and fdp.exe would appear as reportexe.pdf. Letters of right-to-left scripts carry
  // their direction themselves and are no controls, so the last row must come through unchanged.
  const struct {
    const char* what;
    QString text;
    QString line;
  } rows[] = {
      {"a right-to-left override turning an extension around", QString::fromUtf16(u"report\u202Efdp.exe"),
       QStringLiteral("report\\u202Efdp.exe")},
      {"embeddings, overrides and their end", QString::fromUtf16(u"\u202A\u202B\u202C\u202D"),
       QStringLiteral("\\u202A\\u202B\\u202C\\u202D")},
      {"isolates", QString::fromUtf16(u"\u2066\u2067\u2068\u2069"), QStringLiteral("\\u2066\\u2067\\u2068\\u2069")},
      {"marks", QString::fromUtf16(u"\u061C\u200E\u200F"), QStringLiteral("\\u061C\\u200E\\u200F")},
      {"zero-width characters", QString::fromUtf16(u"a\u200Bb\u200Cc\u200Dd\u2060e\uFEFF"),
       QStringLiteral("a\\u200Bb\\u200Cc\\u200Dd\\u2060e\\uFEFF")},
      {"right-to-left letters themselves stay",
       QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"),
       QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(oneTerminalLine(row.text), row.line) << row.what;
    // The same input through the log form must come back untouched, which pins the difference
    // between the two functions, U+FEFF included.
    EXPECT_EQ(oneLogLine(row.text), row.text) << row.what;
  }
  // The terminal form also covers what the log form escapes: a line feed, ESC and the line
  // separator in one string.
  EXPECT_EQ(oneTerminalLine(QStringLiteral("a\nb\x1B\u2028")), QStringLiteral("a\\nb\\x1B\\u2028"));
}

// The transport's own two-line failure texts become one terminal line; a break that came from
// outside stays for oneTerminalLine to show.
TEST(JoinedFailureBreaks, OnlyTheTransportsOwnBreaksAreJoined) {
  // Two patterns are joined. A CR LF after "Socket Error # " and a number, negative ones included,
  // becomes a colon and a space; one after "Error connecting with SSL." becomes a space. With no
  // number before the break, as in "Socket Error # \r\nx a\r\nb", both breaks stay and are shown
  // escaped, and so does a bare LF even after a number.
  const struct {
    const char* what;
    QString text;
    // The result of both functions in turn, not of the joining alone.
    QString line;  // as a terminal shows it
  } rows[] = {
      {"a refused connection inside an item's line",
       QStringLiteral("Ошибка копирования файла: a.txt, ErrorMessage: Socket Error # 111\r\nConnection refused"),
       QStringLiteral("Ошибка копирования файла: a.txt, ErrorMessage: Socket Error # 111: Connection refused")},
      {"a name lookup's negative number", QStringLiteral("Socket Error # -2\r\nName or service not known"),
       QStringLiteral("Socket Error # -2: Name or service not known")},
      {"the TLS handshake", QStringLiteral("Error connecting with SSL.\r\nunable to get local issuer certificate"),
       QStringLiteral("Error connecting with SSL. unable to get local issuer certificate")},
      {"a break from outside", QStringLiteral("Socket Error # \r\nx a\r\nb"),
       QStringLiteral("Socket Error # \\r\\nx a\\r\\nb")},
      {"a bare LF after the number", QStringLiteral("Socket Error # 111\nx"), QStringLiteral("Socket Error # 111\\nx")},
  };
  // Joining has to come first: once oneTerminalLine has run, the breaks are ordinary backslashes
  // and letters, and the patterns no longer match.
  for (const auto& row : rows) EXPECT_EQ(oneTerminalLine(joinedFailureBreaks(row.text)), row.line) << row.what;
}

// Whatever a terminal would obey is escaped; a JSON reader gets the text back as it was.
TEST(TerminalJsonString, EscapesWhatATerminalObeysAndReadsBackExactly) {
  // The doubled backslash before b puts a real backslash and the letter b into the text, not a
  // backspace. Cyrillic letters and the slash are there to show that they are not escaped.
  const QString text = QString::fromUtf16(u"Фото/\"a\"\\b\tc\r\n\u0001\u007F\u0085\u009B\u202Efdp.exe\u200B\u2028 ok");
  const QString json = terminalJsonString(text);
  EXPECT_EQ(json, QStringLiteral(
                      R"("Фото/\"a\"\\b\u0009c\u000D\u000A\u0001\u007F\u0085\u009B\u202Efdp.exe\u200B\u2028 ok")"));
  QJsonParseError error;
  // The string is wrapped in an array because QJsonDocument holds an array or an object at its
  // root, not a bare string.
  const QJsonDocument document = QJsonDocument::fromJson((u'[' + json + u']').toUtf8(), &error);
  // Stops the test on a parse error, since the document would then be empty and the comparison
  // below would only hide the cause.
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  EXPECT_EQ(document.array().at(0).toString(), text);
}

}  // namespace
}  // namespace diskferry
