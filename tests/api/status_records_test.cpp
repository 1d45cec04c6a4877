#include "api/status_records.h"
#include "support/status_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vesk;
using namespace vesk::api;

namespace {

json::Value parsed_status(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message);
  return v ? std::move(*v) : json::Value();
}

// The required keys of a status object, as raw JSON values.
const std::vector<std::pair<std::string, std::string>> kRequired = {
    {"availableProjects", "[]"},    {"breakActive", "false"},
    {"gracePeriodMinutes", "5"},    {"isTracking", "false"},
    {"isWorkingDay", "true"},       {"memberId", R"("m-1")"},
    {"orgId", R"("o-1")"},          {"projectOptions", "[]"},
    {"scheduleMode", R"("shift")"}, {"timezone", R"("Europe/Berlin")"},
    {"todayActiveSeconds", "0"},
};

// A status object: the required keys with `changes` applied (a value replaces or adds
// the key, nullopt drops it), then `extra` raw members.
std::string status_text(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes,
                        const std::string& extra = "") {
  std::string out = "{";
  auto add = [&](const std::string& k, const std::string& v) {
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  };
  for (const auto& [k, v] : kRequired) {
    auto it = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.first == k; });
    if (it == changes.end())
      add(k, v);
    else if (it->second)
      add(k, *it->second);
  }
  for (const auto& [k, v] : changes) {
    bool base = std::any_of(kRequired.begin(), kRequired.end(), [&](const auto& r) { return r.first == k; });
    if (!base && v) add(k, *v);
  }
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}

using Check = std::function<void(const ExtensionStatusData&)>;

struct StatusCase {
  std::string name;
  std::string text;
  bool reads;
  Check check = nullptr;
};

TEST(StatusRead, Cases) {
  const std::string shift =
      R"({"displayEnd":"17:00","displayStart":"09:00","endUtc":"e","gracePeriodMinutes":5,"startUtc":"s","templateId":"t","templateName":"n","timezone":"UTC"})";
  const std::string shift_no_name =
      R"({"displayEnd":"17:00","displayStart":"09:00","endUtc":"e","gracePeriodMinutes":5,"startUtc":"s","templateId":"t","timezone":"UTC"})";
  const StatusCase cases[] = {
      {"required keys only", status_text({}), true,
       [](const ExtensionStatusData& d) {
         EXPECT_TRUE(d.memberExcludedSites.empty());
         EXPECT_TRUE(d.recentTodaySessions.empty());
         EXPECT_TRUE(d.trackingBlocklist.empty());
         EXPECT_TRUE(d.trackingExcludedApps.empty());
         EXPECT_FALSE(d.memberName);
         EXPECT_FALSE(d.trackingPaused);
         EXPECT_EQ(d.scheduleMode, ScheduleMode::shift);
         EXPECT_EQ(d.timezone, "Europe/Berlin");
       }},
      {"null defaulted list", status_text({{"memberExcludedSites", "null"}}), false},
      {"null recentTodaySessions", status_text({{"recentTodaySessions", "null"}}), false},
      {"null trackingBlocklist", status_text({{"trackingBlocklist", "null"}}), false},
      {"null trackingExcludedApps", status_text({{"trackingExcludedApps", "null"}}), false},
      {"missing projectOptions", status_text({{"projectOptions", std::nullopt}}), false},
      {"missing availableProjects", status_text({{"availableProjects", std::nullopt}}), false},
      {"null availableProjects", status_text({{"availableProjects", "null"}}), false},
      {"null memberName", status_text({{"memberName", "null"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_FALSE(d.memberName); }},
      {"null orgId", status_text({{"orgId", "null"}}), false},
      {"missing memberId", status_text({{"memberId", std::nullopt}}), false},
      {"extra object and array", status_text({}, R"("future":{"memberId":1,"memberId":2},"more":[1,{"a":null}])"),
       true},
      {"timezone twice", status_text({}, R"("timezone":"UTC")"), false},
      {"unknown key twice", status_text({}, R"("future":1,"future":2)"), true},
      {"fraction seconds", status_text({{"todayActiveSeconds", "5400.75"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.todayActiveSeconds, 5400.75); }},
      {"negative minutes", status_text({{"syncIntervalMinutes", "-1"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.syncIntervalMinutes, -1.0); }},
      {"seconds as text", status_text({{"todayActiveSeconds", R"("5400")"}}), false},
      {"flag as number", status_text({{"breakActive", "0"}}), false},
      {"text list with a number", status_text({{"trackingBlocklist", R"(["a",1])"}}), false},
      {"record as array", R"(["not","an","object"])", false},
      {"ribbonState known", status_text({{"ribbonState", R"("on_break_browser")"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.ribbonState, RibbonState::on_break_browser); }},
      {"ribbonState other case", status_text({{"ribbonState", R"("On_Break_Browser")"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.ribbonState, RibbonState::other); }},
      {"ribbonState new", status_text({{"ribbonState", R"("holiday")"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.ribbonState, RibbonState::other); }},
      {"role as one-key object", status_text({{"role", R"({"admin":null})"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.role, MemberRole::admin); }},
      {"role object holding true", status_text({{"role", R"({"admin":true})"}}), false},
      {"role object with two keys", status_text({{"role", R"({"admin":null,"owner":null})"}}), false},
      {"role empty object", status_text({{"role", "{}"}}), false},
      {"role as number", status_text({{"role", "1"}}), false},
      {"scheduleMode null", status_text({{"scheduleMode", "null"}}), false},
      {"scheduleMode new", status_text({{"scheduleMode", R"("rota")"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.scheduleMode, ScheduleMode::other); }},
      {"dayStartMode null", status_text({{"dayStartMode", "null"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_FALSE(d.dayStartMode); }},
      {"dayStartMode auto", status_text({{"dayStartMode", R"("auto")"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.dayStartMode, DayStartMode::auto_); }},
      {"trackingMode escaped", status_text({{"trackingMode", R"("desktop\u005fonly")"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_EQ(d.trackingMode, TrackingMode::desktop_only); }},
      {"trackingMode as array", status_text({{"trackingMode", R"(["desktop_only"])"}}), false},
      {"shift without isOvertime", status_text({{"currentShift", shift}}), true,
       [](const ExtensionStatusData& d) {
         ASSERT_TRUE(d.currentShift);
         EXPECT_FALSE(d.currentShift->isOvertime);
         EXPECT_EQ(d.currentShift->templateName, "n");
       }},
      {"shift without templateName", status_text({{"currentShift", shift_no_name}}), false},
      {"browser session with nulls",
       status_text(
           {{"activeBrowserSession",
             R"({"id":"b","last_heartbeat_at":"h","member_id":"m","note":null,"org_id":"o","project_id":null,"started_at":"s"})"}}),
       true,
       [](const ExtensionStatusData& d) {
         ASSERT_TRUE(d.activeBrowserSession);
         EXPECT_FALSE(d.activeBrowserSession->note);
         EXPECT_FALSE(d.activeBrowserSession->project_id);
       }},
      {"browser session without org_id",
       status_text(
           {{"activeBrowserSession", R"({"id":"b","last_heartbeat_at":"h","member_id":"m","started_at":"s"})"}}),
       false},
      {"paused until null", status_text({{"trackingPaused", R"({"since":"s","until":null})"}}), true,
       [](const ExtensionStatusData& d) {
         ASSERT_TRUE(d.trackingPaused);
         EXPECT_EQ(d.trackingPaused->since, "s");
         EXPECT_FALSE(d.trackingPaused->until);
       }},
      {"paused empty object", status_text({{"trackingPaused", "{}"}}), true,
       [](const ExtensionStatusData& d) { EXPECT_TRUE(d.trackingPaused); }},
      {"project without colour", status_text({{"availableProjects", R"([{"assigned":true,"id":"p","name":"n"}])"}}),
       false},
      {"project option without name", status_text({{"projectOptions", R"([{"id":"p"}])"}}), false},
      {"excluded app with extra key", status_text({{"trackingExcludedApps", R"([{"id":"a","name":"A","icon":null}])"}}),
       true, [](const ExtensionStatusData& d) { EXPECT_EQ(d.trackingExcludedApps.at(0).name, "A"); }},
      {"recent session without endedAt",
       status_text({{"recentTodaySessions", R"([{"activeSeconds":1,"id":"s","startedAt":"a"}])"}}), false},
  };
  for (const auto& c : cases) {
    auto r = read_extension_status_data(parsed_status(c.text));
    ASSERT_EQ(r.has_value(), c.reads) << c.name << ": " << (r ? "read" : r.error().message);
    if (r && c.check) {
      SCOPED_TRACE(c.name);
      c.check(*r);
    }
  }
}

TEST(StatusRead, FullReply) {
  auto r = read_extension_status_response(parsed_status(test::kFullStatusReply));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->memberId, "m-7");
  EXPECT_EQ(r->orgName, "Analytical Engines Ltd");
  EXPECT_EQ(r->availableProjects.size(), 3u);
  EXPECT_EQ(r->availableProjects[1], (StatusProjectOption{false, "#ff9900", "p-2", "Support rota"}));
  EXPECT_EQ(r->recentTodaySessions.at(1).activeSeconds, 1800.25);
  EXPECT_EQ(r->recentTodaySessions.at(0).projectName, std::nullopt);
  EXPECT_EQ(r->currentShift->isOvertime, false);
  EXPECT_EQ(r->role, MemberRole::manager);
  EXPECT_EQ(r->trackingMode, TrackingMode::desktop_only);
  EXPECT_EQ(r->ribbonState, RibbonState::active_desktop);
  EXPECT_EQ(r->dayStartMode, DayStartMode::manual);
  EXPECT_EQ(r->trackingBlocklist, (std::vector<std::string>{"netflix.com", "youtube.com", "reddit.com"}));
  EXPECT_EQ(r->awayAutoUsedTodaySeconds, 420.5);
  EXPECT_FALSE(r->freshToken);
  EXPECT_FALSE(r->dayEndedByMemberOn);
}

TEST(StatusRead, Envelope) {
  const std::string data = status_text({});
  struct Case {
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {R"({"data":)" + data + R"(,"success":true})", true},
      {R"({"success":false,"data":)" + data + "}", true},
      {R"({"data":)" + data + R"(,"success":true,"meta":{"v":2}})", true},
      {R"({"data":)" + data + "}", false},
      {R"({"data":)" + data + R"(,"success":"true"})", false},
      {R"({"data":)" + data + R"(,"success":null})", false},
      {R"({"data":null,"success":true})", false},
      {R"({"success":true})", false},
      {"[" + data + ",true]", false},
  };
  for (const auto& c : cases) {
    auto r = read_extension_status_response(parsed_status(c.text));
    EXPECT_EQ(r.has_value(), c.reads) << c.text;
  }
}

TEST(ConsentRead, Cases) {
  struct Case {
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {R"({"consentCurrent":true,"consentGiven":true,"observationsConsented":false,"requiredConsentVersion":"v2"})",
       true},
      {R"({"consentCurrent":true,"consentGiven":true,"consentVersion":null,"observationsConsented":false,"requiredConsentVersion":"v2","x":[]})",
       true},
      {R"({"consentCurrent":true,"consentGiven":true,"observationsConsented":false})", false},
      {R"({"consentCurrent":true,"consentGiven":true,"observationsConsented":false,"requiredConsentVersion":null})",
       false},
      {R"({"consentCurrent":"yes","consentGiven":true,"observationsConsented":false,"requiredConsentVersion":"v"})",
       false},
      {R"({"consentCurrent":true,"consentCurrent":true,"consentGiven":true,"observationsConsented":false,"requiredConsentVersion":"v"})",
       false},
  };
  for (const auto& c : cases) {
    auto r = read_consent_status_data(parsed_status(c.text));
    EXPECT_EQ(r.has_value(), c.reads) << c.text;
  }
  auto full = read_consent_status_response(parsed_status(test::kConsentReply));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (ConsentStatusData{true, true, "2025-11", true, "2025-11"}));
}

TEST(StatusEnums, TextsRoundTrip) {
  for (auto v : {RibbonState::no_shift, RibbonState::pre_shift_window, RibbonState::shift_ended}) {
    auto r = read_ribbon_state(json::Value(std::string(ribbon_state_text(v))));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, v);
  }
  EXPECT_EQ(day_start_mode_text(DayStartMode::auto_), "auto");
  EXPECT_EQ(tracking_mode_text(TrackingMode::browser_with_verification), "browser_with_verification");
  EXPECT_EQ(member_role_text(MemberRole::other), "other");
  EXPECT_EQ(schedule_mode_text(ScheduleMode::manual), "manual");
  // "other" is not a member text of the service: it reads as the catch-all all the same.
  EXPECT_EQ(*read_member_role(json::Value(std::string("other"))), MemberRole::other);
}

}  // namespace
