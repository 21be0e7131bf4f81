/*
 * Picks the language of the program's messages from locale values and loads the embedded English
 * translation when they ask for it. A successful installTranslation sets the one flag that
 * saidLocale reads, so the number format changes together with the texts.
 */
#include "shell/said.h"

#include <QTranslator>
#include <cstdlib>
#include <cstring>

namespace diskferry {

namespace {

bool g_english = false;

}  // namespace

bool englishMessages(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* chosen = "";
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value != nullptr && *value != '\0') {
      chosen = value;
      break;
    }
  }
  // The third character must end the language code: "en_GB" passes, "eng" doesn't. It is read only
  // after two letters matched, so it is at worst the terminator.
  return std::strncmp(chosen, "en", 2) == 0 && (chosen[2] == '\0' || std::strchr("_.@", chosen[2]) != nullptr);
}

bool installTranslation() {
  if (!englishMessages(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"))) return false;
  static QTranslator translator;
  if (!translator.load(QStringLiteral(":/i18n/diskferry_en.qm")) || !QCoreApplication::installTranslator(&translator))
    return false;
  g_english = true;
  return true;
}

QLocale saidLocale() {
  QLocale locale(g_english ? QLocale::English : QLocale::Russian);
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

}  // namespace diskferry
