// The emulator's services driven directly, where a count or a clock of the test's own shows what a
// request cannot: the upload bookkeeping's work as addresses pile up, the custom-properties store
// across runs, and the device flow's clock.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "emulator/oauth.h"
#include "emulator/properties.h"
#include "emulator/storage.h"
#include "emulator/uploads.h"

namespace diskferry::emulator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RemotePath pathOf(std::string_view text) { return *RemotePath::parse(text); }

std::string opaqueOf(const std::string& href) {
  const std::size_t start = href.find("/upload-target/") + std::string_view("/upload-target/").size();
  return href.substr(start, href.find('?') - start);
}

class UploadsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  Storage storage{dir.path().toStdString()};
  Properties properties{fs::path()};
  Uploads::Clock::time_point now = Uploads::Clock::now();
  Uploads uploads{storage, properties, "https://127.0.0.1:1", [this] { return now; }};

  // The entries looked at while handing out `count` more addresses.
  std::uint64_t workFor(int count) {
    const std::uint64_t before = uploads.entriesScanned();
    for (int i = 0; i < count; ++i) uploads.issue(pathOf("/f.txt"), true);
    return uploads.entriesScanned() - before;
  }
};

TEST_F(UploadsTest, AnAddressCostsTheSameAfterFiftyThousand) {
  workFor(10);
  const std::uint64_t atStart = workFor(100);
  for (int i = 0; i < 50000; ++i) {
    uploads.issue(pathOf("/f.txt"), true);
    now += 1ms;  // 50 s in all: none is old enough to go
  }
  EXPECT_EQ(workFor(100), atStart);
  EXPECT_EQ(uploads.addressesKept(), 50210u);

  // An hour on, the old ones go once, in one sweep from the oldest end; then the cost is back to the start's.
  now += 61min;
  const std::uint64_t sweep = workFor(1);
  EXPECT_GE(sweep, 2 * 50210u);
  EXPECT_LE(sweep, 2 * 50210u + 2);
  EXPECT_EQ(uploads.addressesKept(), 1u);
  EXPECT_EQ(uploads.operationsKept(), 1u);
  EXPECT_EQ(workFor(100), atStart);
}

TEST_F(UploadsTest, SpentAddressesAnswerGoneUntilForgottenAndOperationsOutliveTheirUpload) {
  const Uploads::Link link = uploads.issue(pathOf("/f.txt"), true);
  {
    auto begun = uploads.begin(opaqueOf(link.href));
    auto& upload = std::get<std::unique_ptr<IncomingUpload>>(begun);
    now += 90min;  // a long upload: its operation is kept while the body is on its way
    uploads.issue(pathOf("/g.txt"), true);
    EXPECT_EQ(uploads.operationStatus(link.operationId), OperationStatus::InProgress);
    upload->write("data", 4);
    EXPECT_EQ(upload->finish().status, 201);
  }
  EXPECT_EQ(uploads.operationStatus(link.operationId), OperationStatus::Success);

  const Uploads::Link spent = uploads.issue(pathOf("/h.txt"), true);
  std::get<std::unique_ptr<IncomingUpload>>(uploads.begin(opaqueOf(spent.href))).reset();  // cut off
  EXPECT_EQ(uploads.operationStatus(spent.operationId), OperationStatus::Failed);
  const Uploads::Link lapsed = uploads.issue(pathOf("/i.txt"), true);

  now += 45min;
  uploads.issue(pathOf("/j.txt"), true);
  EXPECT_EQ(std::get<Response>(uploads.begin(opaqueOf(spent.href))).status, 410);
  EXPECT_EQ(std::get<Response>(uploads.begin(opaqueOf(lapsed.href))).status, 410);
  EXPECT_EQ(uploads.operationStatus(lapsed.operationId), OperationStatus::Failed) << "its address lapsed unused";
  EXPECT_EQ(uploads.operationStatus(link.operationId), OperationStatus::Success);

  now += 20min;
  uploads.issue(pathOf("/k.txt"), true);
  EXPECT_EQ(std::get<Response>(uploads.begin(opaqueOf(spent.href))).status, 404);
  EXPECT_FALSE(uploads.operationStatus(link.operationId).has_value());
  EXPECT_FALSE(uploads.operationStatus(spent.operationId).has_value());
}

TEST_F(UploadsTest, AHeldOperationIsKeptAndReadsInProgress) {
  const Uploads::Link link = uploads.issue(pathOf("/f.txt"), true);
  uploads.hold(link.operationId);
  std::get<std::unique_ptr<IncomingUpload>>(uploads.begin(opaqueOf(link.href)))->finish();
  now += 2h;
  uploads.issue(pathOf("/g.txt"), true);
  EXPECT_EQ(uploads.operationStatus(link.operationId), OperationStatus::InProgress);
  uploads.release(link.operationId);
  EXPECT_EQ(uploads.operationStatus(link.operationId), OperationStatus::Success);
  now += 61min;
  uploads.issue(pathOf("/g.txt"), true);
  EXPECT_FALSE(uploads.operationStatus(link.operationId).has_value());
}

class PropertiesTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  fs::path file = fs::path(dir.path().toStdString()) / "custom_properties.jsonl";
};

TEST_F(PropertiesTest, KeptAcrossRunsAndForgottenWithTheirPath) {
  {
    Properties properties(file);
    EXPECT_EQ(properties.merge(pathOf("/A"), R"({"custom_properties":{"z":1,"a":"x"}})").text, R"({"a":"x","z":1})");
    properties.merge(pathOf("/A/f"), R"({"custom_properties":{"k":"f"}})");
    properties.merge(pathOf("/A B"), R"({"custom_properties":{"k":"space"}})");
    properties.merge(pathOf("/A/f"), R"({"custom_properties":{"k":null,"m":[1,{"n":null}]}})");
    properties.merge(pathOf("/Gone"), R"({"custom_properties":{"k":"1"}})");
    properties.merge(pathOf("/Gone"), R"({"custom_properties":{"k":null}})");
  }
  // A line cut short by an abrupt end is passed over.
  std::ofstream(file, std::ios::app) << R"({"path":"disk:/A","custom_properties":{"a":)";

  Properties again(file);
  EXPECT_EQ(again.of(pathOf("/A")), R"({"a":"x","z":1})");
  EXPECT_EQ(again.of(pathOf("disk:/A/f")), R"({"m":[1,{"n":null}]})");
  EXPECT_EQ(again.of(pathOf("/A B")), R"({"k":"space"})");
  EXPECT_FALSE(again.of(pathOf("/Gone")).has_value()) << "an emptied set is no set";

  // A new resource at /A: nothing at or below it carries over, a neighbour that sorts between stays.
  again.forget(pathOf("/A"));
  Properties third(file);
  EXPECT_FALSE(third.of(pathOf("/A")).has_value());
  EXPECT_FALSE(third.of(pathOf("/A/f")).has_value());
  EXPECT_EQ(third.of(pathOf("/A B")), R"({"k":"space"})");
}

TEST_F(PropertiesTest, RefusesBodiesThatAreNotASetAndKeepsNothing) {
  Properties properties(file);
  for (const char* body : {"", "[]", "{", R"({"custom_properties":"a"})", R"({"custom_properties":null})",
                           R"({"other":{}})", "{\"custom_properties\":{\"a\":\"\xff\"}}"}) {
    SCOPED_TRACE(body);
    const Properties::Merged merged = properties.merge(pathOf("/A"), body);
    EXPECT_FALSE(merged.text.has_value());
    EXPECT_FALSE(merged.problem.empty());
  }
  EXPECT_FALSE(properties.of(pathOf("/A")).has_value());
}

// The device flow as the OAuth service runs it: a code, "not yet" until the user has entered it on the
// page, "more slowly" to a poll sooner than the interval (which then grows by five seconds), the token
// once it is allowed and then no more, "lapsed" once the code has lived its time, "refused" after a no.
class OAuthDeviceFlowTest : public ::testing::Test {
 protected:
  OAuthDeviceFlowTest() {
    OAuthSettings settings;
    settings.clientId = "id";
    settings.clientSecret = "secret";
    settings.deviceInterval = 1s;
    settings.deviceExpiry = 3s;
    oauth = std::make_unique<OAuth>(settings);
  }

  static Request post(std::string path, std::string body) {
    Request request{"POST", path, path, "", {{"Host", "127.0.0.1:9"}}, std::move(body)};
    return request;
  }
  // A member of a JSON answer, "" when it has none.
  static std::string member(const Response& response, const char* name) {
    rapidjson::Document doc;
    doc.Parse(response.body.c_str());
    if (!doc.IsObject() || !doc.HasMember(name)) return {};
    const auto& value = doc[name];
    return value.IsString() ? value.GetString() : value.IsInt64() ? std::to_string(value.GetInt64()) : "?";
  }
  std::string newCode(std::string* userCode = nullptr) {
    const Response answer = oauth->deviceCode(post("/device/code", "client_id=id"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(member(answer, "verification_url"), "https://127.0.0.1:9/device");
    EXPECT_EQ(member(answer, "interval"), "1");
    EXPECT_EQ(member(answer, "expires_in"), "3");
    if (userCode) *userCode = member(answer, "user_code");
    return member(answer, "device_code");
  }
  std::string poll(const std::string& deviceCode) {
    const Response answer =
        oauth->token(post("/token", "grant_type=device_code&code=" + deviceCode + "&client_id=id&client_secret=secret"));
    return answer.status == 200 ? "token:" + member(answer, "access_token").substr(0, 3) : member(answer, "error");
  }
  int enter(const std::string& userCode, const std::string& decision, std::string pageId = {}) {
    if (pageId.empty()) {
      const std::string page = oauth->devicePage(Request{"GET", "/device", "/device", "", {}, ""}).body;
      const std::size_t at = page.find("name=\"request\" value=\"") + 22;
      pageId = page.substr(at, 32);
    }
    lastPageId = pageId;
    return oauth->deviceDecide(post("/device", "request=" + pageId + "&code=" + userCode + "&decision=" + decision))
        .status;
  }

  std::unique_ptr<OAuth> oauth;
  std::string lastPageId;
};

TEST_F(OAuthDeviceFlowTest, PendingSlowDownAllowedLapsedRefused) {
  EXPECT_EQ(member(oauth->deviceCode(post("/device/code", "client_id=other")), "error"), "invalid_client");

  std::string userCode;
  const std::string code = newCode(&userCode);
  ASSERT_EQ(userCode.size(), 9u);
  EXPECT_EQ(userCode[4], '-');
  EXPECT_EQ(poll(code), "authorization_pending");
  EXPECT_EQ(poll(code), "slow_down");
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(poll(code), "slow_down") << "the interval grew to six seconds";
  EXPECT_EQ(poll("unknown"), "invalid_grant");

  std::string otherUser;
  const std::string allowed = newCode(&otherUser);
  EXPECT_EQ(enter("ZZZZ-ZZZZ", "allow"), 400) << "no such code";
  EXPECT_EQ(enter(otherUser, "allow", lastPageId), 400) << "a page is good for one answer";
  std::string typed = otherUser;
  typed.erase(4, 1);
  for (char& c : typed) c = static_cast<char>(c - 'A' + 'a');
  EXPECT_EQ(enter(typed, "allow"), 200) << "small letters, no dash";
  EXPECT_EQ(poll(allowed), "token:y0_");
  EXPECT_EQ(poll(allowed), "invalid_grant") << "a code brings one sign-in";

  std::string refusedUser;
  const std::string refused = newCode(&refusedUser);
  EXPECT_EQ(enter(refusedUser, "deny"), 200);
  EXPECT_EQ(poll(refused), "access_denied");

  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(poll(code), "expired_token");
  EXPECT_EQ(enter(userCode, "allow"), 400) << "a lapsed code cannot be allowed";
}

}  // namespace
}  // namespace diskferry::emulator
