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

}  // namespace diskferry
