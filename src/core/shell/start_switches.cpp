#include "shell/start_switches.h"

#include <algorithm>
#include <cctype>

namespace diskferry {

namespace {

// Whole switch names, and prefixes that take in every variant of one feature.
constexpr std::string_view kWeakening[] = {
    "ignore-certificate-errors",
    "ignore-certificate-errors-spki-list",
    "ignore-urlfetcher-cert-requests",
    "allow-insecure-localhost",
    "disable-web-security",
    "reduce-security-for-testing",
    "unsafely-treat-insecure-origin-as-secure",
    "allow-running-insecure-content",
    "disable-site-isolation-trials",
    "remote-allow-origins",
    "ssl-key-log-file",
    "log-net-log",
    "net-log-capture-mode",
};
constexpr std::string_view kWeakeningPrefixes[] = {"remote-debugging"};

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool weakensChecks(std::string_view argument) {
  // Chromium takes "--name", "-name", either with "=value"; Windows builds ignore the letter case,
  // so a switch that only differs in case is taken out as well.
  if (argument.substr(0, 2) == "--")
    argument.remove_prefix(2);
  else if (argument.substr(0, 1) == "-")
    argument.remove_prefix(1);
  else
    return false;
  const std::string_view name = argument.substr(0, argument.find('='));
  if (std::any_of(std::begin(kWeakening), std::end(kWeakening),
                  [name](std::string_view weak) { return sameLetters(name, weak); }))
    return true;
  return std::any_of(std::begin(kWeakeningPrefixes), std::end(kWeakeningPrefixes), [name](std::string_view prefix) {
    return name.size() >= prefix.size() && sameLetters(name.substr(0, prefix.size()), prefix);
  });
}

std::vector<char*> withoutWeakeningSwitches(int argc, char** argv) {
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || !weakensChecks(argv[i])) kept.push_back(argv[i]);
  }
  return kept;
}

std::string withoutWeakeningFlags(std::string_view flags) {
  std::string kept;
  bool dropped = false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t blank = flags.find(' ', from);
    const std::string_view flag = flags.substr(from, blank == std::string_view::npos ? blank : blank - from);
    if (weakensChecks(flag)) {
      dropped = true;
    } else if (!flag.empty()) {
      if (!kept.empty()) kept += ' ';
      kept += flag;
    }
    if (blank == std::string_view::npos) break;
    from = blank + 1;
  }
  return dropped ? kept : std::string(flags);
}

}  // namespace diskferry
