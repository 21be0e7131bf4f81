/*
 * Checks which arguments and Chromium flags may reach the embedded browser, and whether a window
 * can be shown at all. One predicate judges a single switch; whole command lines and
 * space-separated flag strings are then split into kept and dropped parts. The platform is picked
 * from the arguments or a variable, and that name together with two display names decides whether
 * a display is missing.
 */
#include "shell/start_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/qt_print.h"

namespace diskferry {
namespace {

// Only the switches the browser may need to start and draw pass, and only as Chromium spells them:
// the forms that a block list let through (a leading blank, tab or newline, upper case, one dash)
// are dropped with everything else.
TEST(StartSwitches, OnlyTheAllowedBrowserSwitchesPass) {
  // The limit counts the value after the equals sign: 256 characters pass and 257 do not. The
  // three strings are named locals because the rows hold only their c_str() pointers, which must
  // stay valid until the loop ends.
  const std::string longest = "--lang=" + std::string(256, 'r');
  const std::string tooLong = "--lang=" + std::string(257, 'r');
  const std::string huge = "--lang=" + std::string(120000, 'r');
  const struct {
    const char* argument;
    bool allowed;
  } rows[] = {
      // A value longer than any an allowed switch needs goes with its switch: the browser died on it.
      {longest.c_str(), true},
      {tooLong.c_str(), false},
      {huge.c_str(), false},
      {"--disable-gpu", true},
      {"--no-sandbox", true},
      {"--use-gl=swiftshader", true},
      {"--use-angle=swiftshader", true},
      {"--disable-gpu-compositing", true},
      {"--disable-dev-shm-usage", true},
      {"--force-device-scale-factor=2", true},
      {"--lang=ru", true},
      {"--ignore-certificate-errors", false},
      {"\t--ignore-certificate-errors", false},
      {"\n--ignore-certificate-errors", false},
      {" --ignore-certificate-errors", false},
      {"--IGNORE-CERTIFICATE-ERRORS", false},
      {"--DISABLE-GPU", false},
      {"-disable-gpu", false},
      {"--remote-debugging-port=9222", false},
      {"--remote-debugging-pipe", false},
      {"--enable-logging=stderr", false},
      {"--v=2", false},
      {"--vmodule=*=3", false},
      {"--log-net-log=/tmp/net.json", false},
      {"--ssl-key-log-file=/tmp/keys", false},
      {"--disable-web-security", false},
      {"--disable-gpux", false},
      {"--disable-gpu\t", false},
      {"disable-gpu", false},
      {"--", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(browserSwitchAllowed(row.argument), row.allowed) << row.argument;
}

// The first --webEngineArgs splits the line. Before it the toolkit's own arguments pass, such as
// -style fusion, while browser switches are still checked, with one dash or two. After it only
// allowed switches pass, so the second -platform and the second --webEngineArgs are dropped.
TEST(StartSwitches, TheWindowKeepsTheToolkitsArgumentsAndTheAllowedSwitchesInOrder) {
  std::vector<std::string> text = {"diskferry",
                                   "-platform",
                                   "xcb",
                                   "--no-sandbox",
                                   "--remote-debugging-port=9222",
                                   "-remote-debugging-port=9223",
                                   "\t--ignore-certificate-errors",
                                   "-style",
                                   "fusion",
                                   "--webEngineArgs",
                                   "--disable-gpu",
                                   "--enable-logging=stderr",
                                   "--v=2",
                                   "-platform",
                                   "https://example.com",
                                   "--webEngineArgs"};
  std::vector<char*> argv;
  // The pointers lead into the strings of text, so text must neither change nor go away while argv
  // is in use. No null pointer ends the array; only the count bounds it.
  for (std::string& a : text) argv.push_back(a.data());
  const WindowArguments arguments = windowArguments(int(argv.size()), argv.data());
  EXPECT_EQ(std::vector<std::string>(arguments.kept.begin(), arguments.kept.end()),
            (std::vector<std::string>{"diskferry", "-platform", "xcb", "--no-sandbox", "-style", "fusion",
                                      "--webEngineArgs", "--disable-gpu"}));
  EXPECT_EQ(arguments.dropped,
            (std::vector<std::string>{"--remote-debugging-port=9222", "-remote-debugging-port=9223",
                                      "\t--ignore-certificate-errors", "--enable-logging=stderr", "--v=2", "-platform",
                                      "https://example.com", "--webEngineArgs"}));

  std::string odd = "--remote-debugging-port=1";  // even as the program's name
  // Argument zero is kept unjudged, while the same switch at index 4 of the line above is dropped.
  char* only[] = {odd.data()};
  EXPECT_EQ(windowArguments(1, only).kept.size(), 1u);
}

TEST(StartSwitches, TheChromiumFlagsVariable) {
  const struct {
    const char* flags;
    // With nothing dropped the string comes back as it was, outer blanks included; once a switch
    // is dropped, the rest comes back without the extra blanks. Only a space separates: a newline
    // joins --disable-gpu to the switch after it, and the whole word is dropped.
    const char* kept;
    std::vector<std::string> dropped;
  } rows[] = {
      {"--disable-gpu --no-sandbox", "--disable-gpu --no-sandbox", {}},
      {"  --disable-gpu  ", "  --disable-gpu  ", {}},
      {"", "", {}},
      {"--ignore-certificate-errors", "", {"--ignore-certificate-errors"}},
      {"\t--ignore-certificate-errors", "", {"\t--ignore-certificate-errors"}},
      {"--disable-gpu\n--ignore-certificate-errors --no-sandbox",
       "--no-sandbox",
       {"--disable-gpu\n--ignore-certificate-errors"}},
      {"--remote-debugging-port=9222  --disable-gpu ", "--disable-gpu", {"--remote-debugging-port=9222"}},
      {"--enable-logging=stderr --v=2", "", {"--enable-logging=stderr", "--v=2"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> dropped;
    EXPECT_EQ(allowedBrowserFlags(row.flags, dropped), row.kept) << row.flags;
    EXPECT_EQ(dropped, row.dropped) << row.flags;
  }
}

// Without a display server named, a window can show only on a platform that needs none.
TEST(StartSwitches, ADisplayIsMissingOnlyWhenNoneIsNamedAndThePlatformNeedsOne) {
  const struct {
    // A list parted by semicolons, each name with optional settings after a colon. One entry that
    // needs no display is enough, as in wayland;offscreen, while an empty name counts as needing
    // one.
    const char* platform;
    const char* display;
    // Either display name suffices whatever the platform: xcb with only wayland-0 named is not
    // reported.
    const char* wayland;
    bool missing;
  } rows[] = {
      {"", "", "", true},
      {"xcb", "", "", true},
      {"wayland;xcb", "", "", true},
      {"wayland-egl", "", "", true},
      {"xcb:nogl", "", "", true},
      {"offscreen", "", "", false},
      {"vnc:size=800x600", "", "", false},
      {"wayland;offscreen", "", "", false},
      {"", ":0", "", false},
      {"xcb", "", "wayland-0", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(displayMissing(row.platform, row.display, row.wayland), row.missing)
        << row.platform << " " << row.display << " " << row.wayland;

  // The -platform after --webEngineArgs is not read as the toolkit's, so offscreen wins over both
  // that xcb and the variable's.
  std::vector<std::string> text = {"diskferry", "-platform", "offscreen", "--webEngineArgs", "-platform", "xcb"};
  std::vector<char*> arguments;
  for (std::string& a : text) arguments.push_back(a.data());
  EXPECT_EQ(chosenPlatform(arguments, "xcb"), "offscreen") << "the switch before the variable";
  EXPECT_EQ(chosenPlatform({arguments.front()}, "wayland"), "wayland");
  // A null variable, as getenv gives for an unset one, yields an empty name.
  EXPECT_EQ(chosenPlatform({arguments.front()}, nullptr), "");
}

// One line for all, naming the switches without their values (a value may be a path or an address).
TEST(StartSwitches, TheWarningLine) {
  EXPECT_EQ(droppedSwitchesLine({"--remote-debugging-port=9222", "--v=2", "\t--x"}),
            QStringLiteral("diskferry: встроенный браузер не получит параметры: --remote-debugging-port, --v, \t--x"));
}

}  // namespace
}  // namespace diskferry
