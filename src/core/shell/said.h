#pragma once

#include <QCoreApplication>
#include <QLocale>

namespace diskferry {

// The program's own texts, written in Russian. The command line installs the English translation
// under an English messages locale; the window installs none, so it says what it always said.
class Said {
  Q_DECLARE_TR_FUNCTIONS(diskferry)
};

// Whether a messages locale (the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, as
// the C library picks it) is English: "en", "en_GB.UTF-8", "en@quot"; C, POSIX and none are not.
bool englishMessages(const char* lcAll, const char* lcMessages, const char* lang);

// Installs the English translation (built into the program) when the environment's messages locale is
// English; true when it did. For the command line only, once its application object exists.
bool installTranslation();

// The locale of the numbers inside the texts ("1,5 МиБ" or "1.5 MiB"), with no group separators.
QLocale saidLocale();

}  // namespace diskferry
