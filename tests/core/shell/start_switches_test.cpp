#include "shell/start_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diskferry {
namespace {

TEST(StartSwitches, SwitchesThatTurnChecksOffGoAndRenderingSwitchesStay) {
  const struct {
    const char* argument;
    bool weakens;
  } rows[] = {
      {"--ignore-certificate-errors", true},
      {"-ignore-certificate-errors", true},
      {"--IGNORE-CERTIFICATE-ERRORS", true},
      {"--ignore-certificate-errors-spki-list=abc", true},
      {"--allow-insecure-localhost", true},
      {"--disable-web-security", true},
      {"--unsafely-treat-insecure-origin-as-secure=http://a", true},
      {"--remote-debugging-port=9222", true},
      {"--remote-debugging-pipe", true},
      {"--remote-debugging-address=0.0.0.0", true},
      {"--remote-allow-origins=*", true},
      {"--ssl-key-log-file=/tmp/keys", true},
      {"--log-net-log=/tmp/net.json", true},
      {"--disable-site-isolation-trials", true},
      {"--disable-gpu", false},
      {"--no-sandbox", false},
      {"--use-gl=swiftshader", false},
      {"--webEngineArgs", false},
      {"ignore-certificate-errors", false},
      {"--ignore-certificate-errorsX", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(weakensChecks(row.argument), row.weakens) << row.argument;
}

TEST(StartSwitches, TheCommandLineKeepsEverythingElseInOrder) {
  std::vector<std::string> text = {"diskferry",
                                   "--webEngineArgs",
                                   "--disable-gpu",
                                   "--ignore-certificate-errors",
                                   "-platform",
                                   "xcb",
                                   "--remote-debugging-port=9222"};
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  const std::vector<char*> kept = withoutWeakeningSwitches(int(argv.size()), argv.data());
  EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()),
            (std::vector<std::string>{"diskferry", "--webEngineArgs", "--disable-gpu", "-platform", "xcb"}));

  std::string odd = "--remote-debugging-port=1";  // even as the program's name
  char* only[] = {odd.data()};
  EXPECT_EQ(withoutWeakeningSwitches(1, only).size(), 1u);
}

TEST(StartSwitches, TheChromiumFlagsVariable) {
  const struct {
    const char* flags;
    const char* kept;
  } rows[] = {
      {"--disable-gpu --no-sandbox", "--disable-gpu --no-sandbox"},
      {"--ignore-certificate-errors", ""},
      {"--disable-gpu --ignore-certificate-errors --no-sandbox", "--disable-gpu --no-sandbox"},
      {"--remote-debugging-port=9222  --disable-gpu ", "--disable-gpu"},
      {"  --disable-gpu  ", "  --disable-gpu  "},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(withoutWeakeningFlags(row.flags), row.kept) << row.flags;
}

}  // namespace
}  // namespace diskferry
