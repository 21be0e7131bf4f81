/*
 * Makes text from outside fit on one line of a log or terminal, by replacing characters that
 * break, hide in or reorder a line with visible escapes. Two tests, the terminal's a superset of
 * the log's, say which characters go; the log and terminal forms share one escaping loop, and the
 * JSON form has its own because its escapes differ.
 */
#include "shell/log_line.h"

#include <QRegularExpression>
#include <algorithm>

namespace diskferry {

namespace {

bool breaksOrHides(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

bool turnsOrHides(char16_t c) {
  return breaksOrHides(c) || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

QString escaped(const QString& text, bool (*escapes)(char16_t)) {
  if (std::none_of(text.cbegin(), text.cend(), [escapes](QChar c) { return escapes(c.unicode()); })) return text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString line;
  line.reserve(text.size() + 16);
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    if (!escapes(c)) {
      line.append(ch);
    } else if (c == u'\r') {
      line.append(QLatin1String("\\r"));
    } else if (c == u'\n') {
      line.append(QLatin1String("\\n"));
    } else if (c == u'\t') {
      line.append(QLatin1String("\\t"));
    } else if (c <= 0xFF) {
      // Two hex digits suffice up to 0xFF: 0x1B gives kHex[1] and kHex[11], so \x1B.
      line.append(QLatin1String("\\x")).append(QLatin1Char(kHex[c >> 4])).append(QLatin1Char(kHex[c & 0xF]));
    } else {
      line.append(QLatin1String("\\u"));
      // Takes four bits at a time from the top, which keeps leading zeros: U+061C gives 0, 6, 1,
      // C.
      for (int shift = 12; shift >= 0; shift -= 4) line.append(QLatin1Char(kHex[(c >> shift) & 0xF]));
    }
  }
  return line;
}

}  // namespace

QString oneLogLine(const QString& text) { return escaped(text, breaksOrHides); }

QString oneTerminalLine(const QString& text) { return escaped(text, turnsOrHides); }

// Has to run before oneTerminalLine, which would already have turned the CR LF into visible
// characters and left nothing to join.
QString joinedFailureBreaks(const QString& text) {
  if (!text.contains(QLatin1String("\r\n"))) return text;
  // The number is the system's (a name lookup's is negative).
  static const QRegularExpression socketError(QStringLiteral("(Socket Error # -?[0-9]+)\r\n"));
  QString joined = text;
  joined.replace(socketError, QStringLiteral("\\1: "));
  joined.replace(QLatin1String("Error connecting with SSL.\r\n"), QLatin1String("Error connecting with SSL. "));
  return joined;
}

QString terminalJsonString(const QString& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString json;
  json.reserve(text.size() + 2);
  json.append(u'"');
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    if (c == u'"' || c == u'\\') {
      json.append(u'\\').append(ch);
    } else if (turnsOrHides(c)) {
      json.append(QLatin1String("\\u"));
      for (int shift = 12; shift >= 0; shift -= 4) json.append(QLatin1Char(kHex[(c >> shift) & 0xF]));
    } else {
      json.append(ch);
    }
  }
  json.append(u'"');
  return json;
}

}  // namespace diskferry
