// The emulator's services driven directly, where a count or a clock of the test's own shows what a
// request cannot: the upload bookkeeping's work as addresses pile up, and the custom-properties store
// across runs.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace diskferry::emulator
