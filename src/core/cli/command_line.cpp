/*
 * Turns the argument list into one Invocation: the window, a command with its checked options, a
 * help or version text, or a single line naming the first mistake found. Nothing is printed or
 * started here; the caller gets kind, text and copy request back. The first argument decides
 * whether the window's switches are checked or QCommandLineParser reads the line. After parsing,
 * help and version are answered before the command is checked, so they work without the options a
 * command needs. Copy's options come last, each check returning at once on a mistake.
 */
#include "cli/command_line.h"

#include <QCommandLineParser>
#include <optional>

#include "config/settings.h"
#include "copy/path_mapping.h"
#include "shell/start_switches.h"
#include "shell/said.h"

namespace diskferry {

namespace {

// A command added here also needs its own branch in commandHelp and in the choice of kind in
// readCommandLine: both treat the last remaining command as the fall-through case.
const QStringList kCommands = {QStringLiteral("copy"), QStringLiteral("sign-in"), QStringLiteral("sign-out")};

// The help, in the messages' language: the commands, then copy's options and what it does. Made when
// asked for, once the translation is in place.
QString copyUsage() {
  // Shared by the general help and the help of copy, so the synopsis is kept in one place. It ends
  // with a line end, and the description follows it directly in both.
  return Said::tr("  diskferry copy --to ПАПКА [--list ФАЙЛ | [--exclude ШАБЛОН]... [--follow-links] ПУТЬ...]\n"
    "                 [--skip-identical] [--retries N] [--parallel N]\n"
    "                 [--no-trust-ensured-folders] [--no-verify] [--dry-run]\n"
    "                 [-q | -v | --json] [--log-file ФАЙЛ]\n");
}
QString commandsHelp() {
  return Said::tr("Использование:\n"
    "  diskferry                     окно программы\n"
    "  diskferry sign-in             окно входа в Яндекс Диск; вход сохраняется в хранилище паролей\n"
    "  diskferry sign-in --device    вход без окна: код вводится на странице Яндекса на другом устройстве\n"
    "  diskferry sign-out            забыть сохранённый вход\n") +
                              copyUsage() +
                              Said::tr("                                скопировать файлы из списка или названные файлы и папки\n"
                                  "                                в папку на Диске, без окна\n"
                                  "  diskferry -h | --help         эта справка; diskferry КОМАНДА --help - справка команды\n"
                                  "  diskferry -V | --version\n");
}
QString copyHelp() {
  // The limits and defaults are written out as digits, while readCommandLine checks against
  // kMaxRetries and kMaxParallel and CopyRequest holds the defaults. A change to any of these has
  // to be made in this text as well.
  return Said::tr("Параметры copy:\n"
    "  --to ПАПКА        папка на Диске: \"/\" или \"A/B/\" (недостающая \"/\" в конце добавляется)\n"
    "  --list ФАЙЛ       список файлов, по одному пути в строке (по умолчанию list.txt\n"
    "                    в рабочем каталоге); \"-\" - стандартный ввод; подойдёт любой\n"
    "                    читаемый файл: канал, /dev/stdin, <(find ...)\n"
    "  ПУТЬ...           файлы и папки вместо списка: файл ложится в ПАПКУ под своим\n"
    "                    именем, папка - со всем деревом под своим именем (ПАПКА/Photos/...;\n"
    "                    файлы \".\", \"..\" и \"/\" - прямо в ПАПКУ), файлы папки идут\n"
    "                    по порядку байтов их путей; особые файлы пропускаются со строкой\n"
    "  --exclude ШАБЛОН  не брать из названных папок файлы и папки по шаблону (* ? [...]):\n"
    "                    шаблон без \"/\" - имя на любой глубине, с \"/\" - путь внутри\n"
    "                    названной папки, \"/\" в конце - только папки; можно повторять\n"
    "  --follow-links    заходить по ссылкам на папки внутри названных папок (петля\n"
    "                    называется и не проходится); ссылки на файлы берутся всегда\n"
    "  --skip-identical  не передавать файл, если на Диске на его месте уже лежит файл\n"
    "                    того же размера и с той же суммой SHA-256 (папка на Диске читается\n"
    "                    один раз; суммы неизменённых файлов берутся из кэша\n"
    "                    $XDG_CACHE_HOME/diskferry/digests)\n"
    "  --retries N       повторять запрос, не прошедший из-за ответа 429 или 5xx, обрыва\n"
    "                    соединения, отказа в соединении, неизвестного имени сервера или\n"
    "                    тайм-аута, до N раз (от 0 до 100, по умолчанию 0)\n"
    "  --parallel N      передавать до N файлов одновременно, каждый по своему соединению\n"
    "                    (от 1 до 16, по умолчанию 4; 1 - по одному файлу)\n"
    "  --no-trust-ensured-folders\n"
    "                    проверять папку на Диске для каждого файла, даже если она уже\n"
    "                    найдена или создана в этом копировании (по умолчанию не проверять)\n"
    "  --no-verify       не проверять отправленные файлы на Диске (по умолчанию каждая\n"
    "                    папка читается снова после последней загрузки в неё, и файл,\n"
    "                    которого там нет или размер либо SHA-256 которого не совпадает\n"
    "                    с отправленным, считается не скопированным)\n"
    "  --dry-run         только показать для каждой строки списка путь файла на Диске и,\n"
    "                    третьим полем, почему строка не будет скопирована (файла нет,\n"
    "                    это не обычный файл, ...); запросов нет. С --skip-identical\n"
    "                    читает папки на Диске (только чтение, нужен вход) и помечает\n"
    "                    строку \"отправится\", \"без изменений\" или почему нет; затем итог\n"
    "                    \"Отправится: N, без изменений: M, не отправится: K\"\n"
    "  -q, --quiet       выводить только строки ошибок и итог\n"
    "  -v, --verbose     выводить строку о каждом файле: скопирован, пропущен как\n"
    "                    одинаковый или не скопирован\n"
    "  --json            выводить в stdout только JSON: объект на каждый файл (line, local,\n"
    "                    remote, outcome, bytes, error, verified), затем объект итога\n"
    "  --log-file ФАЙЛ   дописывать выведенные строки (кроме строки хода) также в ФАЙЛ,\n"
    "                    каждую с датой и временем в начале\n"
    "  -h, --help        эта справка\n"
    "\n"
    "copy берёт токен из [oauth] access_token, пока он не истёк, затем из входа,\n"
    "сохранённого командой sign-in, затем продлевает вход по [oauth] refresh_token.\n"
    "Токен, который Диск не принял (ответ 401), продлевается один раз тем же путём.\n"
    "Если с [disk] api_base не удалось соединиться ни разу, копирование останавливается\n"
    "одной строкой.\n"
    "Пустые строки списка пропускаются. Строки ошибок и итог (\"Скопировано: X из N файлов\")\n"
    "выводятся в stdout; пока stderr - терминал, в нём обновляется строка хода копирования.\n"
    "SIGINT и SIGTERM действуют как Stop.\n"
    "Командная строка говорит по-английски при английской локали сообщений (LC_ALL,\n"
    "LC_MESSAGES, LANG: en_*) и по-русски при любой другой.\n"
    "\n"
    "Коды завершения: 0 - всё скопировано; 1 - не всё скопировано, вход не выполнен\n"
    "или --dry-run нашёл строку, которая не будет скопирована;\n"
    "2 - ничего не сделано (параметры, нет дисплея для окна, настройки, вход, список);\n"
    "4 - Диск не принял вход во время копирования, и продлить его не удалось\n"
    "(выполните diskferry sign-in); 130 - копирование прервано сигналом SIGINT (Ctrl+C),\n"
    "143 - сигналом SIGTERM.\n");
}
QString settingsHelp() {
  return Said::tr("Настройки: $XDG_CONFIG_HOME/diskferry/diskferry.ini; подробности: man diskferry\n");
}
// Each part ends with its own line end, so the added one makes a blank line between the parts.
QString fullHelp() { return commandsHelp() + u'\n' + copyHelp() + u'\n' + settingsHelp(); }

// The help of one command.
QString commandHelp(const QString& command) {
  // Expects a name from kCommands; the caller has turned any other name into a usage mistake, as
  // the last return would answer it with the text for sign-out.
  if (command == QLatin1String("copy"))
    return Said::tr("Использование:\n") + copyUsage() +
           Said::tr("скопировать файлы из списка или названные файлы и папки в папку на Диске, без окна\n\n") +
           copyHelp() + u'\n' +
           settingsHelp();
  if (command == QLatin1String("sign-in"))
    return Said::tr("Использование: diskferry sign-in [--device]\n"
               "окно входа в Яндекс Диск; вход сохраняется в хранилище паролей (Secret Service)\n\n"
               "  --device     вход без окна и без дисплея: программа показывает адрес и код,\n"
               "               код вводится на этой странице в любом браузере (на телефоне,\n"
               "               на другом компьютере), и вход разрешается там же; программа\n"
               "               ждёт, пока код действует. Вход сохраняется в хранилище паролей,\n"
               "               а без него - в файле настроек ([oauth] refresh_token)\n"
               "  -h, --help   эта справка\n\n"
               "Коды завершения: 0 - вход выполнен и сохранён; 1 - вход не выполнен (код истёк,\n"
               "вход отклонён, ошибка службы); 2 - ничего не сделано (параметры, нет дисплея\n"
               "для окна, настройки); 130 - ожидание прервано сигналом SIGINT (Ctrl+C).\n\n") +
           settingsHelp();
  return Said::tr("Использование: diskferry sign-out\n"
             "забыть вход, сохранённый командой sign-in\n\n") +
         settingsHelp();
}

// The one line of a usage mistake.
Invocation usage(const QString& what) {
  // Callers pass the bare complaint, without program name or full stop, since the frame adds both.
  // Unlike the help and version texts, the result has no line end. A fresh Invocation is built, so
  // nothing of a half-read copy request goes out with a mistake.
  Invocation invocation;
  invocation.kind = Invocation::Kind::Usage;
  invocation.text = Said::tr("diskferry: %1. Справка: diskferry --help").arg(what);
  return invocation;
}

// The parser reports unknown names without their dashes, so these are put back by length: "x"
// becomes "-x" and "colour" becomes "--colour".
QString shownOption(const QString& name) {
  return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

}  // namespace

Invocation readCommandLine(const QStringList& arguments) {
  // Where an option has two names the short one comes first: the messages below take
  // names().last() to show the long one.
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
  // The third argument, the value's name, is what makes the parser expect a value; options without
  // it are plain flags. The description stays empty because the help is written by hand above and
  // the parser's own is not used.
  const QCommandLineOption to(QStringLiteral("to"), QString(), Said::tr("ПАПКА"));
  const QCommandLineOption list(QStringLiteral("list"), QString(), Said::tr("ФАЙЛ"));
  const QCommandLineOption skipIdentical(QStringLiteral("skip-identical"));
  const QCommandLineOption retries(QStringLiteral("retries"), QString(), QStringLiteral("N"));
  const QCommandLineOption parallel(QStringLiteral("parallel"), QString(), QStringLiteral("N"));
  const QCommandLineOption noTrust(QStringLiteral("no-trust-ensured-folders"));
  const QCommandLineOption noVerify(QStringLiteral("no-verify"));
  const QCommandLineOption dryRun(QStringLiteral("dry-run"));
  const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
  const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")});
  const QCommandLineOption json(QStringLiteral("json"));
  const QCommandLineOption logFile(QStringLiteral("log-file"), QString(), Said::tr("ФАЙЛ"));
  const QCommandLineOption exclude(QStringLiteral("exclude"), QString(), Said::tr("ШАБЛОН"));
  const QCommandLineOption followLinks(QStringLiteral("follow-links"));
  // This list registers the options with the parser, tells the program's switches from the
  // window's, and lets sign-in and sign-out refuse them. A new copy option left out of it would be
  // unknown to all three.
  const QList<QCommandLineOption> copyOptions = {to,      list,    skipIdentical, retries, parallel,
                                                 noTrust, noVerify, dryRun,       quiet,   verbose,
                                                 json,    logFile, exclude,       followLinks};
  // The options that take no value, used only to word the mistake in "--json=1". A flag missing
  // here would get the message about a missing value instead, naming the last argument.
  const QList<QCommandLineOption> flags = {help,   version, skipIdentical, noTrust,    noVerify,
                                           dryRun, quiet,   verbose,       json,       followLinks};
  // sign-in's one option.
  const QCommandLineOption device(QStringLiteral("device"));

  // An empty Invocation has the kind Window. The return also guarantees that arguments.at(1)
  // exists below.
  if (arguments.size() < 2) return {};
  // A start whose first argument is a switch of none of the program's own is the window's: the toolkit's
  // (Qt's -platform) and the sign-in browser's (--no-sandbox) switches, and anything after
  // --webEngineArgs. Any other switch is a mistake, not a window started with it ignored.
  const auto ours = [&](const QString& argument) {
    // Strips one or two dashes and cuts the value off: "--list=a.txt" gives "list" and "-q" gives
    // "q".
    const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1).section(u'=', 0, 0);
    // The same set as the parser gets below, so that a line may begin with an option: "--device
    // sign-in" has to reach the parser and not the check of window switches.
    for (const QCommandLineOption& option : QList<QCommandLineOption>{help, version, device} + copyOptions)
      if (option.names().contains(name)) return true;
    return false;
  };
  // Only the first argument is asked. A line that begins with a plain word goes to the parser,
  // which takes that word for a command.
  if (arguments.at(1).startsWith(u'-') && !ours(arguments.at(1))) {
    for (const QString& argument : arguments.mid(1)) {
      const std::string text = argument.toLocal8Bit().toStdString();
      // Whatever follows the marker is left unchecked, even a name the program itself uses; what
      // stands before it has already been checked.
      if (text == kBrowserArgumentsMarker) break;
      // An argument without a dash is passed over because it may be the value of the switch before
      // it, as in "-platform offscreen". Trimming keeps a switch with leading blanks from passing
      // as such a value.
      if (!argument.trimmed().startsWith(u'-') || windowSwitch(text)) continue;
      const QString shown = argument.section(u'=', 0, 0);
      // In "-platform offscreen --json" the option is known but belongs to a command, so the
      // message speaks of the combination and not of an unknown switch.
      return usage(ours(argument) ? Said::tr("параметр «%1» не сочетается с параметрами окна").arg(shown)
                                  : Said::tr("неизвестный параметр «%1»").arg(shown));
    }
    return {};
  }

  QCommandLineParser parser;
  parser.addOptions(QList<QCommandLineOption>{help, version, device} + copyOptions);
  // parse() only reports failure, where process() would print its own message and end the program.
  // The parser's error text is not used; the cause is worked out again below to word it in the
  // program's messages.
  if (!parser.parse(arguments)) {
    // Asked first because parsing goes on past an unknown option, so the same line may hold other
    // mistakes too. Only the first unknown name is told.
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
      return usage(Said::tr("неизвестный параметр «%1»").arg(shownOption(unknown.first())));
    // With no unknown name left, the failure is either a flag given a value or an option lacking
    // one. This loop looks for the first kind: "--dry-run=yes" gives the name "dry-run", which is
    // among the flags.
    for (const QString& argument : arguments.mid(1)) {
      const QString name = argument.mid(2).section(u'=', 0, 0);
      if (!argument.startsWith(QLatin1String("--")) || !argument.contains(u'=')) continue;
      for (const QCommandLineOption& flag : flags + QList<QCommandLineOption>{device})
        if (flag.names().contains(name))
          return usage(Said::tr("параметр «--%1» не принимает значения").arg(name));
    }
    // An option that wants a value takes the next argument for it, so it can lack one only at the
    // end of the line: "copy --to" names "--to".
    return usage(Said::tr("у параметра «%1» нет значения").arg(arguments.last()));
  }

  Invocation invocation;
  // The parser separates options from plain words wherever they stand, so "copy a.txt --to A/" and
  // "--to A/ copy a.txt" read the same. The first word is the command, the others are its
  // arguments.
  const QStringList positional = parser.positionalArguments();
  // Comes before the checks of the command's options, so "copy --help" needs no --to. With
  // --version given as well, the help wins.
  if (parser.isSet(help)) {
    // The help of the command named, or of them all.
    if (!positional.isEmpty() && !kCommands.contains(positional.first()))
      return usage(Said::tr("неизвестная команда «%1»").arg(positional.first()));
    invocation.kind = Invocation::Kind::Help;
    invocation.text = positional.isEmpty() ? fullHelp() : commandHelp(positional.first());
    return invocation;
  }
  if (parser.isSet(version)) {
    invocation.kind = Invocation::Kind::Version;
    invocation.text = QStringLiteral("diskferry " DISKFERRY_VERSION "\n");
    return invocation;
  }

  if (positional.isEmpty()) return usage(Said::tr("не указана команда (copy, sign-in или sign-out)"));
  const QString& command = positional.first();
  if (!kCommands.contains(command)) return usage(Said::tr("неизвестная команда «%1»").arg(command));

  if (parser.isSet(device) && command != QLatin1String("sign-in"))
    return usage(Said::tr("параметр «--device» относится только к команде sign-in"));
  // Neither sign-in nor sign-out takes a further word or an option of copy. Such extras are
  // refused rather than ignored.
  if (command != QLatin1String("copy")) {
    if (positional.size() > 1) return usage(Said::tr("лишний аргумент «%1»").arg(positional.at(1)));
    for (const QCommandLineOption& option : copyOptions) {
      if (parser.isSet(option))
        return usage(Said::tr("параметр «--%1» относится только к команде copy").arg(option.names().last()));
    }
    // The name is known to be in kCommands and not to be copy, and --device has been refused for
    // sign-out, so what remains is sign-in with or without it.
    invocation.kind = command == QLatin1String("sign-out") ? Invocation::Kind::SignOut
                      : parser.isSet(device)                ? Invocation::Kind::DeviceSignIn
                                                            : Invocation::Kind::SignIn;
    return invocation;
  }

  CopyRequest& copy = invocation.copy;
  copy.destination = parser.value(to);
  // Catches both a missing --to and an empty value, which read alike here. It must precede the
  // added slash, which would turn an empty value into "/", the root of the disk.
  if (copy.destination.isEmpty()) return usage(Said::tr("не указана папка на Диске: --to ПАПКА"));
  // "A/B" becomes "A/B/", while "/" stays as it is. The check of the levels sees this completed
  // form, but its message shows the text as typed.
  if (!copy.destination.endsWith(u'/')) copy.destination += u'/';
  if (holdsDotOrEmptyLevel(copy.destination))
    return usage(Said::tr("в папке на Диске «%1» есть пустой уровень, «.» или «..»").arg(parser.value(to)));
  copy.sources = positional.mid(1);
  // Without --list the default name list.txt stays in the request, even when files and folders are
  // named, so a filled sources list is what marks that case.
  if (parser.isSet(list)) {
    copy.listFile = parser.value(list);
    if (copy.listFile.isEmpty()) return usage(Said::tr("не указан файл списка: --list ФАЙЛ"));
    if (!copy.sources.isEmpty())
      return usage(Said::tr("укажите либо список (--list), либо файлы и папки, а не то и другое"));
  }
  // An empty and a null QString compare equal, so this finds an argument typed as "". The same
  // holds for the check of the patterns below.
  if (copy.sources.contains(QString()))
    return usage(Said::tr("пустой путь среди файлов и папок"));
  copy.excludes = parser.values(exclude);
  copy.followLinks = parser.isSet(followLinks);
  // Patterns and folder links have a meaning only inside named folders, so with a list they are
  // refused. If both options are given, the message names --exclude.
  if (copy.sources.isEmpty() && (parser.isSet(exclude) || copy.followLinks))
    return usage(Said::tr("параметр «--%1» относится к файлам и папкам, названным после параметров")
                     .arg(parser.isSet(exclude) ? QStringLiteral("exclude") : QStringLiteral("follow-links")));
  if (copy.excludes.contains(QString())) return usage(Said::tr("пустой шаблон: --exclude ШАБЛОН"));
  // A whole number from least to most, or the line that says what it should have been.
  const auto number = [&parser](const QCommandLineOption& option, int least, int most,
                                int& value) -> std::optional<Invocation> {
    // Leaves value untouched, so the default in CopyRequest stands when the option is absent.
    if (!parser.isSet(option)) return std::nullopt;
    bool isNumber = false;
    const QString text = parser.value(option);
    // toInt fails on text that is no number and on one too large for an int, so both end in the
    // message. It writes 0 to value then, which does no harm because the request is dropped.
    value = text.toInt(&isNumber);
    if (isNumber && value >= least && value <= most) return std::nullopt;
    // The typed text is filled in last: a "%2" inside it would otherwise be taken for a place
    // still to be filled.
    return usage(Said::tr("--%1 ждёт число от %2 до %3, а не «%4»")
                     .arg(option.names().last())
                     .arg(least)
                     .arg(most)
                     .arg(text));
  };
  // Zero is allowed for retries but not for parallel: "--parallel 0" is answered with the range
  // from 1 to kMaxParallel.
  if (auto mistake = number(retries, 0, kMaxRetries, copy.retries)) return *mistake;
  if (auto mistake = number(parallel, 1, kMaxParallel, copy.parallel)) return *mistake;
  copy.skipIdentical = parser.isSet(skipIdentical);
  // The two "no-" options switch off what is on by default, hence the negation.
  copy.trustEnsuredFolders = !parser.isSet(noTrust);
  copy.verify = !parser.isSet(noVerify);
  copy.dryRun = parser.isSet(dryRun);
  // One way of telling the run, at most.
  QStringList outputs;
  // Collected in this fixed order, not in the order typed: "--json -q" is reported as "--quiet"
  // and "--json". With all three given, the first two are named.
  for (const QCommandLineOption& option : {quiet, verbose, json})
    if (parser.isSet(option)) outputs << QStringLiteral("--") + option.names().last();
  if (outputs.size() > 1)
    return usage(Said::tr("параметры «%1» и «%2» нельзя указать вместе").arg(outputs.at(0), outputs.at(1)));
  // At most one of the three is set by now, so the order of these tests does not matter.
  copy.output = parser.isSet(quiet)     ? CopyOutput::Quiet
                : parser.isSet(verbose) ? CopyOutput::Verbose
                : parser.isSet(json)    ? CopyOutput::Json
                                        : CopyOutput::Normal;
  if (parser.isSet(logFile)) {
    copy.logFile = parser.value(logFile);
    // An empty logFile in the request means no log, so an empty value must be refused here or the
    // option would be dropped silently.
    if (copy.logFile.isEmpty()) return usage(Said::tr("не указан файл журнала: --log-file ФАЙЛ"));
  }
  // Set only after every check has passed; each earlier return for a mistake carries the kind
  // Usage.
  invocation.kind = Invocation::Kind::Copy;
  return invocation;
}

}  // namespace diskferry
