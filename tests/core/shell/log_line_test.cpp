#include "shell/log_line.h"

#include <gtest/gtest.h>

#include "support/qt_print.h"

namespace diskferry {
namespace {

TEST(OneLogLine, OutsideTextStaysOnItsLineAndEveryControlShows) {
  const struct {
    const char* what;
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

}  // namespace
}  // namespace diskferry
