#pragma once

#include <QString>

namespace diskferry {

// A text as one line of the log. Status lines, server messages, folder and file names come from
// outside; a line break among them would start a line the program never wrote. Every character
// that breaks a line or hides in one is written as a visible escape instead: the C0 controls, DEL
// and the C1 controls as \r, \n, \t or \xHH, the line and paragraph separators U+2028 and U+2029
// and U+FDD0 and U+FDD1 (which the log's text document takes for frame boundaries) as \uHHHH.
// A text without any of them comes back as it is.
QString oneLogLine(const QString& text);

// The same for a terminal, which also obeys what a log shows as it is: the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which reorder the rest of the line,
// and the zero-width characters (U+200B to U+200D, U+2060 to U+2064, U+FEFF), which hide in a name,
// are written as \uHHHH too.
QString oneTerminalLine(const QString& text);

// The transport's own failure texts put their description on a line of its own ("Socket Error # 111"
// CR LF "Connection refused", "Error connecting with SSL." CR LF and the TLS library's words), and the
// window's log shows the two lines. A terminal line joins them: "Socket Error # 111: Connection
// refused", "Error connecting with SSL. ...". Every other break stays, for oneTerminalLine to show.
QString joinedFailureBreaks(const QString& text);

// text as a JSON string, quotes included, for a line on a terminal: every character that
// oneTerminalLine would show as an escape is written as a JSON escape, so that the line stays one line
// and shows what it holds, and a JSON reader still gets the text back exactly.
QString terminalJsonString(const QString& text);

}  // namespace diskferry
