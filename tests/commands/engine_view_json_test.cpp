#include "commands/engine_view_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vesk::commands {
namespace {

const std::vector<std::string> kKeys = {"todayDate",
                                        "todayActiveSeconds",
                                        "todayIdleSeconds",
                                        "todayBreakSeconds",
                                        "breakActive",
                                        "breakStartedAtMs",
                                        "manualWorkDayActive",
                                        "isOnAutoStopped",
                                        "isOvertime",
                                        "sessionOpen",
                                        "pauseReason",
                                        "reclaimMinutes",
                                        "scheduleMode",
                                        "consentOk",
                                        "browserDetailOff",
                                        "memberId",
                                        "timezone",
                                        "shiftStartMs",
                                        "shiftEndMs",
                                        "lastDomain",
                                        "lastAppName",
                                        "lastSyncedAtMs",
                                        "running",
                                        "memberName",
                                        "orgName",
                                        "onePerson",
                                        "lastActiveTickAtMs",
                                        "resumedAtMs",
                                        "dayEndedToday",
                                        "nowMs",
                                        "updateRequired",
                                        "appVersion",
                                        "projects",
                                        "currentProjectId",
                                        "awaitingStart",
                                        "firstDay",
                                        "countingSinceMs",
                                        "readyAfterMs",
                                        "role",
                                        "reviewPending",
                                        "noShifts",
                                        "overtimeTailMinutes",
                                        "dayStartAuto",
                                        "endedByMemberToday",
                                        "dayEndedAtMs",
                                        "dayIdleEnded",
                                        "dayStartedHow",
                                        "dayStartedAtMs",
                                        "backFromMs",
                                        "reviewAfterMinutes",
                                        "reviewSplitAtMs",
                                        "otherAppCounts"};

std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  return keys;
}

TEST(WriteEngineView, AFreshViewHasEveryKeyInOrderWithNullsAndDefaults) {
  engine::EngineView v;
  v.appVersion = "0.8.0";
  v.nowMs = 1705309500000;
  std::string text = write_engine_view(v);
  EXPECT_EQ(keys_of(text), kKeys);
  EXPECT_EQ(text.substr(0, 17), R"({"todayDate":null)");
  EXPECT_EQ(text.find(' '), std::string::npos) << "compact: no blanks anywhere";
  auto j = nlohmann::json::parse(text);
  EXPECT_TRUE(j["pauseReason"].is_null());
  EXPECT_TRUE(j["reclaimMinutes"].is_null());
  EXPECT_TRUE(j["consentOk"].is_null());
  EXPECT_EQ(j["role"], "member");
  EXPECT_EQ(j["overtimeTailMinutes"], 30);
  EXPECT_EQ(j["projects"], nlohmann::json::array());
  EXPECT_EQ(j["nowMs"], 1705309500000);
}

TEST(WriteEngineView, ValuesKeepTheirFormsAndTextsAreEscapedNotCut) {
  engine::EngineView v;
  v.todayDate = "2024-01-15";
  v.reclaimMinutes = 480;
  v.breakStartedAtMs = -1;
  v.consentOk = false;
  v.reviewAfterMinutes = 18446744073709551615ull;
  v.overtimeTailMinutes = -5;
  v.projects = {{"p1", "Say \"hi\"\nnow"}, {"p2", "Zweite"}};
  v.currentProjectId = "p1";
  v.pauseReason = "awaiting_start";
  std::string text = write_engine_view(v);
  EXPECT_EQ(keys_of(text), kKeys);
  EXPECT_NE(text.find(R"("todayDate":"2024-01-15")"), std::string::npos);
  EXPECT_NE(text.find(R"("reclaimMinutes":480)"), std::string::npos);
  EXPECT_NE(text.find(R"("breakStartedAtMs":-1)"), std::string::npos);
  EXPECT_NE(text.find(R"("consentOk":false)"), std::string::npos);
  EXPECT_NE(text.find(R"("reviewAfterMinutes":18446744073709551615)"), std::string::npos);
  EXPECT_NE(text.find(R"("overtimeTailMinutes":-5)"), std::string::npos);
  EXPECT_NE(text.find(R"("projects":[{"id":"p1","name":"Say \"hi\"\nnow"},{"id":"p2","name":"Zweite"}])"),
            std::string::npos);
}

TEST(WriteEngineView, InvalidUtf8FromTheSystemIsReplacedAndTheRecordStillParses) {
  engine::EngineView v;
  v.lastAppName = std::string("Caf\xC3\xA9 \xFF\xFE") + "\x01";
  v.lastDomain = std::string("\xE2\x82", 2);  // a cut-off sequence
  std::string text = write_engine_view(v);
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["lastAppName"], "Caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\x01");
  // One replacement for the cut-off sequence, as the files and the request bodies have it.
  EXPECT_EQ(j["lastDomain"], "\xEF\xBF\xBD");
  EXPECT_NE(text.find(R"(\u0001)"), std::string::npos);
}

}  // namespace
}  // namespace vesk::commands
