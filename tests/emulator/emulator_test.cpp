/*
 * Starts the emulator, signs in, creates a folder and finds it in the root listing; each step
 * needs the one before, so a failed start or an empty token ends the test.
 */
#include <gtest/gtest.h>

#include "support/emulator/emulator_fixture.h"

namespace diskferry::test {
namespace {

TEST(EmulatorFixture, SignsInAndListsTheRoot) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  const QString token = emulator.obtainToken();
  ASSERT_FALSE(token.isEmpty());
  emulator.createFolder("/A");
  const HttpReply reply =
      emulator.request("GET", "/v1/disk/resources?path=/", {"Authorization: OAuth " + token.toStdString()});
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"name\":\"A\""), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace diskferry::test
