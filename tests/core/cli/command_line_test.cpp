/*
 * Feeds argument lists to readCommandLine and checks the Invocation that comes back: its kind, its
 * text and, for a copy, its options. The larger tests are tables run through one loop, and the
 * tests of copy options assert the kind before they look at the fields that belong to it. Nothing
 * here creates the paths that the rows name. The expected messages are Russian text, so a change
 * of wording in the reader has to be matched here.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "support/qt_print.h"

namespace diskferry {
namespace {

using Kind = Invocation::Kind;

// Puts the program's name in front, where argv[0] stands, so a row lists just what a user types
// after it. A row without arguments still reaches the reader as a list of one element.
Invocation read(const QStringList& arguments) {
  return readCommandLine(QStringList{QStringLiteral("diskferry")} + arguments);
}

// Which way each start goes: the window keeps its toolkit switches; everything of the program's own
// goes to the command line.
TEST(CommandLine, EachStartGoesToTheWindowOrToItsCommand) {
  // Order must not matter: "--to A copy" is a Copy, so the reader has to know that --to takes a
  // value, or "A" would pass for the command. In the same way "xcb" belongs to -platform. Words
  // after --webEngineArgs are not judged, while a lone --foo is a mistake in the table further
  // down.
  const struct {
    const char* what;
    QStringList arguments;
    Kind kind;
  } cases[] = {
      {"no arguments", {}, Kind::Window},
      {"Qt's platform switch", {"-platform", "xcb"}, Kind::Window},
      {"the browser's switches", {"--no-sandbox", "--disable-gpu"}, Kind::Window},
      {"anything after --webEngineArgs", {"-platform", "xcb", "--webEngineArgs", "--v=2"}, Kind::Window},
      {"sign-in", {"sign-in"}, Kind::SignIn},
      {"sign-in --device", {"sign-in", "--device"}, Kind::DeviceSignIn},
      {"--device before the command", {"--device", "sign-in"}, Kind::DeviceSignIn},
      {"sign-out", {"sign-out"}, Kind::SignOut},
      {"copy", {"copy", "--to", "A"}, Kind::Copy},
      {"options before the command", {"--to", "A", "copy"}, Kind::Copy},
      {"--help", {"--help"}, Kind::Help},
      {"-h", {"-h"}, Kind::Help},
      {"help of a command", {"copy", "--help"}, Kind::Help},
      {"--version", {"--version"}, Kind::Version},
      {"-V", {"-V"}, Kind::Version},
  };
  // EXPECT lets the loop go on, so one wrong row does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(read(c.arguments).kind, c.kind) << c.what;
}

// Well-formed copy lines, with each option either given or left at its default. The destination
// gains a closing slash if it lacks one: "A/B" becomes "A/B/", while "/" and "Фото/Лето/" stay as
// they are and do not end in two.
TEST(CommandLine, CopyTakesItsOptionsAndCompletesTheDestination) {
  const struct {
    QStringList arguments;
    QString destination;
    // Rows without --list expect "list.txt", the default.
    QString listFile;
    bool skipIdentical;
    // Zero is both the default and the lowest value, and 100 the highest; the mistakes below
    // include -1 and 101.
    int retries;
    bool dryRun;
    // From here on the members carry the program's defaults, so a row that stops at dryRun still
    // checks that parallel is 4. Rows are filled by position: one that sets logFile must spell out
    // all the values before it, and a new member is best added at the end. The accepted range is 1
    // to 16, as 0 and 17 are mistakes below.
    int parallel = 4;
    // The reverse of its switch: --no-trust-ensured-folders makes it false.
    bool trustEnsuredFolders = true;
    // One field holds the mode, so --quiet, --verbose and --json exclude each other.
    CopyOutput output = CopyOutput::Normal;
    QString logFile = {};
  } cases[] = {
      {{"copy", "--to", "A/B"}, "A/B/", "list.txt", false, 0, false},
      {{"copy", "--to", "/"}, "/", "list.txt", false, 0, false},
      {{"copy", "--to=Фото/Лето/", "--list", "/tmp/l.txt"}, "Фото/Лето/", "/tmp/l.txt", false, 0, false},
      {{"copy", "--to", "A", "--skip-identical", "--retries", "3", "--dry-run"}, "A/", "list.txt", true, 3, true},
      {{"copy", "--to", "A", "--retries", "0"}, "A/", "list.txt", false, 0, false},
      {{"copy", "--to", "A", "--retries", "100"}, "A/", "list.txt", false, 100, false},
      {{"copy", "--to", "A", "--parallel", "1"}, "A/", "list.txt", false, 0, false, 1},
      {{"copy", "--to", "A", "--parallel=16", "--no-trust-ensured-folders"},
       "A/",
       "list.txt",
       false,
       0,
       false,
       16,
       false},
      {{"copy", "--to", "A", "--quiet", "--log-file", "run.log"},
       "A/",
       "list.txt",
       false,
       0,
       false,
       4,
       true,
       CopyOutput::Quiet,
       "run.log"},
      {{"copy", "--to", "A", "--verbose"}, "A/", "list.txt", false, 0, false, 4, true, CopyOutput::Verbose},
      // The short forms people type, as rclone and the shell's own tools take them.
      {{"copy", "--to", "A", "-v"}, "A/", "list.txt", false, 0, false, 4, true, CopyOutput::Verbose},
      {{"copy", "-q", "--to", "A"}, "A/", "list.txt", false, 0, false, 4, true, CopyOutput::Quiet},
      {{"copy", "--to", "A", "--json", "--log-file=/tmp/j.log"},
       "A/",
       "list.txt",
       false,
       0,
       false,
       4,
       true,
       CopyOutput::Json,
       "/tmp/j.log"},
  };
  for (const auto& c : cases) {
    const Invocation invocation = read(c.arguments);
    // A row that is not read as a copy ends the test here, since its copy options would mean
    // nothing. The printed text then holds the reader's own complaint.
    ASSERT_EQ(invocation.kind, Kind::Copy)
        << c.arguments.join(' ').toStdString() << ": " << invocation.text.toStdString();
    EXPECT_EQ(invocation.copy.destination, c.destination);
    EXPECT_EQ(invocation.copy.listFile, c.listFile);
    EXPECT_EQ(invocation.copy.skipIdentical, c.skipIdentical);
    EXPECT_EQ(invocation.copy.retries, c.retries);
    EXPECT_EQ(invocation.copy.dryRun, c.dryRun);
    EXPECT_EQ(invocation.copy.parallel, c.parallel);
    EXPECT_EQ(invocation.copy.trustEnsuredFolders, c.trustEnsuredFolders);
    EXPECT_EQ(invocation.copy.output, c.output);
    EXPECT_EQ(invocation.copy.logFile, c.logFile);
  }
}

// Every mistake is one line that names it and points to the help.
TEST(CommandLine, EachMistakeIsOneLineThatNamesIt) {
  // Some rows settle which mistake is told, and how. "sign-in -v" is reported under the long name
  // --verbose, "nothing --help" complains of the command instead of showing help, and "--list
  // l.txt Photos" is refused because a copy takes its items either from a list or from named
  // paths.
  const struct {
    QStringList arguments;
    // A fragment the message must contain, such as «101» for "--retries 101". With the quotation
    // marks it matches the whole word: «x» is not found in «xy».
    const char* named;
  } cases[] = {
      {{"copy"}, "--to"},
      {{"copy", "--to", ""}, "--to"},
      {{"copy", "--to"}, "«--to» нет значения"},
      {{"copy", "--to", "A", "--frobnicate"}, "неизвестный параметр «--frobnicate»"},
      {{"copy", "--to", "A", "-x"}, "неизвестный параметр «-x»"},
      {{"copy", "--to", "A", "--retries", "x"}, "«x»"},
      {{"copy", "--to", "A", "--retries", "-1"}, "«-1»"},
      {{"copy", "--to", "A", "--retries", "101"}, "«101»"},
      {{"copy", "--to", "A", "--parallel", "0"}, "«0»"},
      {{"copy", "--to", "A", "--parallel", "17"}, "«17»"},
      {{"copy", "--to", "A", "--parallel", "two"}, "«two»"},
      {{"copy", "--to", "A", "--no-trust-ensured-folders=1"}, "«--no-trust-ensured-folders» не принимает значения"},
      {{"copy", "--to", "A", "--list", ""}, "--list"},
      {{"copy", "--to", "A", "--dry-run=yes"}, "«--dry-run» не принимает значения"},
      {{"sign-in", "extra"}, "лишний аргумент «extra»"},
      {{"copy", "--to", "A", "--list", "l.txt", "Photos"}, "либо список (--list), либо файлы и папки"},
      {{"copy", "--to", "A", "--exclude", "*.tmp"}, "«--exclude» относится к файлам и папкам"},
      {{"copy", "--to", "A", "--follow-links"}, "«--follow-links» относится к файлам и папкам"},
      {{"copy", "--to", "A", "--follow-links=yes", "B"}, "«--follow-links» не принимает значения"},
      {{"copy", "--to", "A", "--exclude", "", "B"}, "пустой шаблон"},
      {{"copy", "--to", "A", ""}, "пустой путь"},
      {{"copy", "--to", ".."}, "«..»"},
      {{"copy", "--to", "A/../.."}, "«A/../..»"},
      {{"copy", "--to", "A//B/"}, "пустой уровень"},
      {{"copy", "--to", "./A"}, "«./A»"},
      {{"cpy"}, "неизвестная команда «cpy»"},
      {{"--to", "A"}, "не указана команда"},
      {{"sign-out", "--to", "A"}, "«--to» относится только к команде copy"},
      {{"sign-in", "--dry-run"}, "«--dry-run» относится только к команде copy"},
      {{"sign-out", "--json"}, "«--json» относится только к команде copy"},
      {{"copy", "--to", "A", "--quiet", "--verbose"}, "«--quiet» и «--verbose» нельзя указать вместе"},
      {{"copy", "--to", "A", "--json", "--quiet"}, "«--quiet» и «--json»"},
      {{"copy", "--to", "A", "--json=yes"}, "«--json» не принимает значения"},
      {{"copy", "--to", "A", "--log-file", ""}, "--log-file"},
      // Not a window started with a switch it ignores.
      {{"--foo"}, "неизвестный параметр «--foo»"},
      {{"copy", "--to", "A", "-q", "-v"}, "«--quiet» и «--verbose» нельзя указать вместе"},
      {{"sign-in", "-v"}, "параметр «--verbose» относится только к команде copy"},
      {{"copy", "--to", "A", "--device"}, "параметр «--device» относится только к команде sign-in"},
      {{"sign-out", "--device"}, "«--device» относится только к команде sign-in"},
      {{"sign-in", "--device=yes"}, "«--device» не принимает значения"},
      {{"sign-in", "--device", "--json"}, "«--json» относится только к команде copy"},
      {{"-v"}, "не указана команда"},
      {{"nothing", "--help"}, "неизвестная команда «nothing»"},
      {{"--remote-debugging-port=9222"}, "неизвестный параметр «--remote-debugging-port»"},
      {{"-platform", "xcb", "--frobnicate"}, "неизвестный параметр «--frobnicate»"},
      {{"-platform", "xcb", "--help"}, "параметр «--help» не сочетается с параметрами окна"},
  };
  for (const auto& c : cases) {
    const Invocation invocation = read(c.arguments);
    const std::string shown = c.arguments.join(' ').toStdString();
    ASSERT_EQ(invocation.kind, Kind::Usage) << shown;
    EXPECT_TRUE(invocation.text.startsWith("diskferry: ")) << invocation.text.toStdString();
    EXPECT_TRUE(invocation.text.contains(QString::fromUtf8(c.named))) << shown << ": " << invocation.text.toStdString();
    EXPECT_TRUE(invocation.text.endsWith("Справка: diskferry --help")) << invocation.text.toStdString();
    // The text carries no line break of its own, unlike the version text, which ends with one.
    EXPECT_FALSE(invocation.text.contains(u'\n')) << invocation.text.toStdString();
  }
}

// Files and folders named after the options instead of a list, and a list from standard input.
TEST(CommandLine, CopyTakesNamedFilesAndFoldersOrAListFromAnywhere) {
  // Options may stand between the paths, and --exclude adds a pattern each time, in either
  // spelling. After "--" everything is a path, so "-odd name" becomes a source despite its dash.
  const Invocation named = read({"copy", "--to", "Backup", "/home/u/Photos", "notes.txt", "--exclude", "*.tmp",
                                 "--exclude=cache/", "--follow-links", "--", "-odd name"});
  ASSERT_EQ(named.kind, Kind::Copy) << named.text.toStdString();
  // Sources and patterns keep the order in which they were typed.
  EXPECT_EQ(named.copy.sources, QStringList({"/home/u/Photos", "notes.txt", "-odd name"}));
  EXPECT_EQ(named.copy.excludes, QStringList({"*.tmp", "cache/"}));
  EXPECT_TRUE(named.copy.followLinks);
  const Invocation piped = read({"copy", "--to", "Backup", "--list", "-"});
  ASSERT_EQ(piped.kind, Kind::Copy) << piped.text.toStdString();
  // A lone dash is accepted as the value of --list and handed on unchanged, not taken for a
  // switch.
  EXPECT_EQ(piped.copy.listFile, "-");
  EXPECT_TRUE(piped.copy.sources.isEmpty());
  EXPECT_FALSE(piped.copy.followLinks);
}

// Looks for the opening and for single words, so the layout may change freely. A new option has to
// be added to the list by hand, or its absence from the help goes unnoticed.
TEST(CommandLine, HelpIsRussianAndNamesEveryCommandAndOption) {
  const QString help = read({"--help"}).text;
  EXPECT_TRUE(help.startsWith("Использование:")) << help.toStdString();
  for (const char* word :
       {"sign-in", "sign-out", "copy", "--to", "--list", "--skip-identical", "--retries", "--dry-run", "--parallel",
        "--no-trust-ensured-folders", "--quiet", "--verbose", "--json", "--log-file", "--version", "--exclude",
        "--follow-links", "Коды завершения", "sign-in --device"})
    EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
  // The version is joined to its neighbours at compile time, so DISKFERRY_VERSION must be a string
  // literal.
  EXPECT_EQ(read({"--version"}).text, "diskferry " DISKFERRY_VERSION "\n");
  // Each short switch is sought together with its long form, so the two must stand side by side.
  // 130 and 143 are 128 plus SIGINT (2) and 128 plus SIGTERM (15).
  for (const char* word : {"-q, --quiet", "-v, --verbose", "-V | --version", "130", "143"})
    EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
}

// A command's help is its own: copy's names its options, sign-in's none of them.
TEST(CommandLine, EachCommandHasItsOwnHelp) {
  const QString copy = read({"copy", "--help"}).text;
  EXPECT_TRUE(copy.startsWith("Использование:\n  diskferry copy --to ПАПКА")) << copy.toStdString();
  for (const char* word : {"--skip-identical", "--no-verify", "-q, --quiet", "Коды завершения"})
    EXPECT_TRUE(copy.contains(QString::fromUtf8(word))) << word;
  // The general help names sign-out, so finding it here would mean that the wrong text was shown.
  EXPECT_FALSE(copy.contains("sign-out")) << copy.toStdString();
  // With -h in front the text is the same, so the reader cannot answer at the first switch: it has
  // to find the command as well.
  EXPECT_EQ(read({"-h", "copy"}).text, copy);
  const QString signIn = read({"sign-in", "-h"}).text;
  EXPECT_TRUE(signIn.startsWith("Использование: diskferry sign-in")) << signIn.toStdString();
  // This is a substring search, so an option of sign-in that merely began with "--to" would fail
  // it too.
  EXPECT_FALSE(signIn.contains("--to")) << signIn.toStdString();
  EXPECT_TRUE(signIn.contains("--device")) << signIn.toStdString();
  EXPECT_TRUE(read({"sign-out", "--help"}).text.startsWith("Использование: diskferry sign-out"));
}

}  // namespace
}  // namespace diskferry
