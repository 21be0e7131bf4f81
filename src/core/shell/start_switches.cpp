/*
 * Filters the switches meant for the toolkit and the embedded browser, taken from an argument
 * vector or from a flags string, against two fixed lists of names. Both filters put browser
 * switches to browserSwitchAllowed, so the two sources follow one rule, and both collect what they
 * removed, which droppedSwitchesLine can turn into a warning. The other functions work out which
 * platform was asked for and whether it lacks a display server to show windows on.
 */
#include "shell/start_switches.h"
#include "shell/said.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <span>

namespace diskferry {

namespace {

// Names stand without dashes and are compared exactly, case included, once browserSwitchAllowed
// has cut off the dashes and the value.
constexpr std::string_view kBrowserSwitches[] = {
    "disable-gpu", "disable-gpu-compositing", "disable-software-rasterizer", "use-gl", "use-angle",
    "no-sandbox",  "disable-dev-shm-usage",   "force-device-scale-factor",   "lang",
};

// The toolkit's own switches, which it takes out of the arguments before anyone else reads them.
constexpr std::string_view kToolkitSwitches[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qmljsdebugger",
    "qwindowgeometry",
    "qwindowtitle",
    "qwindowicon",
    "reverse",
    "session",
    "style",
    "stylesheet",
    "widgetcount",
    "display",
    "geometry",
    "title",
    "name",
    "icon",
    "nograb",
    "dograb",
    "visual",
    "ncols",
    "cmap",
    "sync",
    "fn",
    "font",
    "bg",
    "background",
    "fg",
    "foreground",
    "btn",
    "button",
    "im",
    "inputstyle",
    "testability",
};

bool listed(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Takes one dash and the bare name: "-style" matches, while "--style" and "-style=x" don't.
bool toolkitSwitch(std::string_view argument) {
  return argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
         listed(argument.substr(1), kToolkitSwitches);
}

// Whatever a parser that skips leading blanks would take for a switch.
bool looksLikeSwitch(std::string_view argument) {
  const std::size_t start = argument.find_first_not_of(" \t\n\r\v\f");
  return start != std::string_view::npos && argument[start] == '-';
}

}  // namespace

bool browserSwitchAllowed(std::string_view argument) {
  if (!argument.starts_with("--")) return false;
  // No allowed switch needs a long value, and the browser dies on some (a --lang of 120,000 characters).
  constexpr std::size_t kLongestValue = 256;
  const std::size_t equals = argument.find('=');
  if (equals != std::string_view::npos && argument.size() - equals - 1 > kLongestValue) return false;
  // For "--use-gl=egl" equals is 8, and the 6 characters from position 2 are "use-gl". Without '='
  // equals is npos, the count stays huge and substr stops at the end of the argument.
  return listed(argument.substr(2, equals - 2), kBrowserSwitches);
}

bool windowSwitch(std::string_view argument) { return toolkitSwitch(argument) || browserSwitchAllowed(argument); }

// The kept entries are argv's own pointers, so argv's strings must outlive the result; dropped
// holds copies.
WindowArguments windowArguments(int argc, char** argv) {
  WindowArguments arguments;
  if (argc > 0) arguments.kept.push_back(argv[0]);
  bool browsers = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Only the first marker counts. A second one is judged as a browser switch, isn't in the list
    // and is dropped.
    const bool marker = !browsers && argument == kBrowserArgumentsMarker;
    // A bare word such as "xcb" stays before the marker, where it may be the value of "-platform",
    // but is dropped after it.
    const bool keep = marker || browserSwitchAllowed(argument) ||
                      (!browsers && (toolkitSwitch(argument) || !looksLikeSwitch(argument)));
    browsers = browsers || marker;
    if (keep)
      arguments.kept.push_back(argv[i]);
    else
      arguments.dropped.emplace_back(argument);
  }
  return arguments;
}

std::string allowedBrowserFlags(std::string_view flags, std::vector<std::string>& dropped) {
  std::string kept;
  // The caller's list may already hold entries, so only growth beyond this count shows that this
  // value lost something. If it didn't grow, the text goes back untouched, repeated blanks
  // included.
  const std::size_t before = dropped.size();
  std::size_t from = 0;
  for (;;) {
    const std::size_t blank = flags.find(' ', from);
    const std::string_view flag = flags.substr(from, blank == std::string_view::npos ? blank : blank - from);
    if (browserSwitchAllowed(flag)) {
      if (!kept.empty()) kept += ' ';
      kept += flag;
    } else if (!flag.empty()) {
      dropped.emplace_back(flag);
    }
    if (blank == std::string_view::npos) break;
    from = blank + 1;
  }
  return dropped.size() > before ? kept : std::string(flags);
}

std::string chosenPlatform(const std::vector<char*>& windowArguments, const char* platformVariable) {
  std::string platform = platformVariable ? platformVariable : "";
  // Stopping one short of the end makes a final "-platform" without a value change nothing, and
  // going on after a match lets a later one win.
  for (std::size_t i = 1; i + 1 < windowArguments.size(); ++i) {
    if (std::string_view(windowArguments[i]) == kBrowserArgumentsMarker) break;
    if (windowArguments[i + 1] && std::string_view(windowArguments[i]) == "-platform")
      platform = windowArguments[i + 1];
  }
  return platform;
}

bool displayMissing(std::string_view platform, std::string_view display, std::string_view waylandDisplay) {
  if (!display.empty() || !waylandDisplay.empty()) return false;
  for (;;) {
    const std::size_t end = platform.find(';');
    // The name ends at ';' or ':', whichever comes first. "xcb:opt;offscreen" gives "xcb", then 8
    // characters are removed and "offscreen" is found, which needs no display server, so the
    // answer is false. An empty name counts as no choice.
    const std::string_view name = platform.substr(0, std::min(end, platform.find(':')));
    if (!name.empty() && name != "xcb" && !name.starts_with("wayland")) return false;
    if (end == std::string_view::npos) return true;
    platform.remove_prefix(end + 1);
  }
}

QString droppedSwitchesLine(const std::vector<std::string>& dropped) {
  QStringList names;
  for (const std::string& argument : dropped) names << QString::fromLocal8Bit(argument.substr(0, argument.find('=')));
  return Said::tr("diskferry: встроенный браузер не получит параметры: ") + names.join(QStringLiteral(", "));
}

}  // namespace diskferry
