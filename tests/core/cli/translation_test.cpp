/*
 * Checks the English of the command line from the translation source up to the running program.
 * One test reads the kept source and a fresh one made by lupdate through the same reader, then
 * compares them in both directions. The choice of language is tested twice: as a rule on three
 * locale values given to englishMessages, and by starting the program under a controlled
 * environment and looking at how its output begins.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <map>

#include "shell/said.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

// The messages of a translation source: each source text with its translation, and whether that is
// still unfinished.
struct Message {
  QString translation;
  bool unfinished = false;
};
// The reader walks the XML once and remembers the latest source text until its translation element
// follows. The map is keyed by the source text alone, so a text that occurs twice keeps the
// translation read last. A file that does not open or parse fails the calling test but still
// returns what was read, so callers go on with a short or empty map.
std::map<QString, Message> readTranslationSource(const QString& path) {
  std::map<QString, Message> messages;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QXmlStreamReader xml(&file);
  QString source;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("source")) {
      source = xml.readElementText();
    } else if (xml.name() == QLatin1String("translation")) {
      // The attribute has to be read first: readElementText moves the reader on to the end tag,
      // where the attributes of the start tag are gone. Any type at all counts as unfinished, not
      // just that one word.
      const bool unfinished = !xml.attributes().value(QLatin1String("type")).isEmpty();
      messages[source] = {xml.readElementText(), unfinished};
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return messages;
}

// Sorting lets a translation change the order of its placeholders, while repeats still count: "%2
// of %1" matches "%1 из %2", but "%1 %1" does not match "%1". One digit is taken, so %10 would be
// seen as %1.
QStringList placeholders(const QString& text) {
  QStringList found;
  for (const auto& match : QRegularExpression(QStringLiteral("%\\d")).globalMatch(text)) found << match.captured();
  found.sort();
  return found;
}

// Every text of the command line has its English: finished, with the same placeholders and the same
// line breaks at its ends; and the translation source holds exactly the texts the sources say.
TEST(Translation, EveryTextHasItsEnglish) {
  const std::map<QString, Message> kept = readTranslationSource(QStringLiteral(DISKFERRY_TRANSLATION_SOURCE));
  // An empty or nearly empty map would let the loop below pass without checking anything.
  ASSERT_GT(kept.size(), 100u);
  for (const auto& [source, message] : kept) {
    const std::string shown = source.left(60).toStdString();
    EXPECT_FALSE(message.unfinished) << shown;
    EXPECT_FALSE(message.translation.isEmpty()) << shown;
    EXPECT_EQ(placeholders(message.translation), placeholders(source)) << shown;
    // The length lost by cutting the closing line breaks is their number: "a\n\n" gives 2, and
    // "a\nb" gives 0 because a break inside the text does not count.
    const auto breaksAtEnd = [](const QString& text) {
      return text.size() - QString(text).remove(QRegularExpression(QStringLiteral("\\n+$"))).size();
    };
    EXPECT_EQ(breaksAtEnd(message.translation), breaksAtEnd(source)) << shown;
    EXPECT_EQ(message.translation.startsWith(u' '), source.startsWith(u' ')) << shown;
  }

  // What the sources hold now, read by the same tool that made the translation source.
  QTemporaryDir scratch;
  // The file must not exist beforehand: lupdate merges into an existing one and can keep entries
  // that the sources have dropped, which would hide stale texts from the last loop.
  const QString fresh = scratch.filePath(QStringLiteral("fresh.ts"));
  QProcess lupdate;
  // The source paths given to lupdate are relative, so it has to run from the top of the source
  // tree.
  lupdate.setWorkingDirectory(QStringLiteral(DISKFERRY_SOURCE_DIR));
  lupdate.start(QStringLiteral(DISKFERRY_LUPDATE), {QStringLiteral("-silent"), QStringLiteral("-locations"),
                                                    QStringLiteral("none"), QStringLiteral("src/core"),
                                                    QStringLiteral("src/main.cpp"), QStringLiteral("-ts"), fresh});
  ASSERT_TRUE(lupdate.waitForFinished(120000));
  ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
  const std::map<QString, Message> inSources = readTranslationSource(fresh);
  // Both directions are needed: this loop finds a new or reworded text without English, the next
  // one finds English left behind by a text that was changed or removed.
  for (const auto& [source, message] : inSources)
    EXPECT_TRUE(kept.count(source)) << "no English for: " << source.left(80).toStdString();
  for (const auto& [source, message] : kept)
    EXPECT_TRUE(inSources.count(source)) << "a text no source says any longer: " << source.left(80).toStdString();
}

// An empty value counts as unset and passes the choice on, but a set one decides even when it is
// not English: LC_ALL=C beats LANG=en_US.UTF-8. The language must be exactly "en", with or without
// a territory or modifier after it, so "eng" is not English.
TEST(Translation, TheMessagesLocaleIsTheFirstSetOfLcAllLcMessagesAndLang) {
  const struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    bool english;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "en_GB", true},
      {nullptr, nullptr, "en", true},
      {nullptr, nullptr, "en@quot", true},
      {nullptr, nullptr, "C.UTF-8", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, "ru_RU.UTF-8", false},
      {nullptr, nullptr, "de_DE.UTF-8", false},
      {nullptr, nullptr, "eng", false},
      {nullptr, nullptr, nullptr, false},
      {"", "", "en_US.UTF-8", true},
      {"C", nullptr, "en_US.UTF-8", false},
      {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", false},
      {nullptr, "en_IE.UTF-8", "ru_RU.UTF-8", true},
      {"en_US.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(englishMessages(c.lcAll, c.lcMessages, c.lang), c.english)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// The program itself: English help and usage lines under an English locale, Russian under C and any
// other, and LC_ALL before LANG.
TEST(Translation, TheCommandLineFollowsTheMessagesLocale) {
  const struct {
    // Each entry is NAME=value, and is split at its first equals sign below.
    QStringList environment;
    QStringList arguments;
    const char* start;  // of stdout, or of stderr for a usage line
  } cases[] = {
      {{"LANG=en_US.UTF-8"}, {"copy", "--help"}, "Usage:\n  diskferry copy --to FOLDER"},
      {{"LANG=C.UTF-8"}, {"copy", "--help"}, "Использование:\n  diskferry copy --to ПАПКА"},
      {{"LANG=ru_RU.UTF-8"}, {"--help"}, "Использование:"},
      {{"LANG=en_US.UTF-8", "LC_ALL=C"}, {"--help"}, "Использование:"},
      {{"LANG=ru_RU.UTF-8", "LC_MESSAGES=en_GB.UTF-8"}, {"--help"}, "Usage:"},
      {{"LANG=en_US.UTF-8"}, {"copy", "--to", "A", "--bogus"}, "diskferry: unknown option \"--bogus\". Help:"},
      {{"LANG=de_DE.UTF-8"}, {"copy", "--to", "A", "--bogus"}, "diskferry: неизвестный параметр «--bogus»"},
  };
  for (const auto& c : cases) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The locale of whoever runs the tests must not leak in: an inherited LC_ALL, for one, would
    // override the LANG of nearly every row.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) environment.remove(QString::fromLatin1(name));
    for (const QString& setting : c.environment) environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(DISKFERRY_PROGRAM), c.arguments);
    ASSERT_TRUE(program.waitForFinished(30000));
    // Stdout comes first in the joined text, so a usage line expected from stderr matches at the
    // start only if nothing was printed to stdout.
    const QString out = QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
    EXPECT_TRUE(out.startsWith(QString::fromUtf8(c.start)))
        << c.environment.join(u' ').toStdString() << " " << c.arguments.join(u' ').toStdString() << ": "
        << out.left(200).toStdString();
  }
}

}  // namespace
}  // namespace diskferry
