// "Update now" in the installed agent, through the page's command and through the row of the
// menu-bar item: with nothing offered the download page opens; with a sync payload still on
// the queue the update is downloaded but not installed; the update kept then installs with
// the download host down, and its executable takes the agent's place, not as a login launch,
// and removes the previous bundle once its setup is done. Each test runs its own copy of the
// installed bundle, so an install never touches the one the other suites start.
#include "installed_agent.h"

#include "auth/token_store.h"
#include "base/version.h"
#include "engine/session_payload.h"
#include "engine/tracking_state.h"
#include "platform/secret_store.h"
#include "support/fake_sni_watcher.h"
#include "support/status_fixture.h"
#include "sync/sync_requests.h"
#include "update_fixture.h"

#include <fmt/format.h>

namespace {

using namespace vesk::test::e2e;
using vesk::test::FakeReply;
using vesk::test::FakeSniWatcher;
using vesk::test::json_reply;

constexpr const char* kMember = "m-e2e";
constexpr const char* kVersion = "0.9.0";
constexpr const char* kRow = "Update now";
constexpr const char* kRefusal = "updater: a finalization is still on the sync queue, not now";

enum class Route { command, menu };

std::string route_name(const ::testing::TestParamInfo<Route>& info) {
  return info.param == Route::command ? "Command" : "MenuItem";
}
void PrintTo(Route route, std::ostream* os) { *os << (route == Route::command ? "update_now" : "the menu's row"); }

void write_executable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The service's status for the member: the agreement read, and a minimum version above this
// one, so the menu offers its update row.
std::string status_body() {
  auto j = nlohmann::ordered_json::parse(vesk::test::kFullStatusReply);
  auto& d = j["data"];
  d.erase("trackingPaused");
  d["consentVersion"] = "3.1";
  d["memberId"] = kMember;
  d["orgId"] = "o-e2e";
  return j.dump();
}

constexpr const char* kConsentBody =
    R"({"data":{"consentCurrent":true,"consentGiven":true,"consentVersion":"3.1","observationsConsented":true,)"
    R"("requiredConsentVersion":"3.1"},"success":true})";
constexpr const char* kSyncBody = R"({"data":{"observationsStored":0},"success":true})";

class UpdateNowE2e : public InstalledAgent, public ::testing::WithParamInterface<Route> {
 protected:
  void SetUp() override {
    InstalledAgent::SetUp();
    if (HasFatalFailure()) return;
    keys_.emplace(root_ / "keys");
    // The URL opener finds this xdg-open first; it writes down each address.
    const std::string opener = fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\n", opened_path().string());
    write_executable(root_ / "bin" / "xdg-open", opener);
    extra_env_ = {"PATH=" + (root_ / "bin").string() + ":" + std::getenv("PATH"),
                  "VESK_E2E_UPDATER_KEY=" + keys_->public_key()};

    // The copy this test may replace.
    const fs::path installed = fs::path(VESK_E2E_AGENT).parent_path().parent_path().parent_path();
    fs::create_directories(root_ / "Applications");
    fs::copy(installed, bundle(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    agent_bytes_ = read_whole(executable()).value_or("");
    ASSERT_FALSE(agent_bytes_.empty());
    // The bundle says the build's version, the one the agent runs as.
    ASSERT_EQ(read_whole(bundle() / "Contents" / "Resources" / "version"), std::string(vesk::kProductVersion) + "\n");

    // The member is signed in with a token in the session's Secret Service.
    write_signed_in_member();
    auto stored = vesk::auth::keychain_store_token(vesk::platform::system_secret_store(), kMember, "token-e2e");
    ASSERT_TRUE(stored) << stored.error();
    service_.on("GET", "/api/v1/status", json_reply(status_body()));
    service_.on("GET", "/api/v1/consent", json_reply(kConsentBody));
    service_.on("POST", "/api/v1/sync", json_reply(kSyncBody));
  }

  void TearDown() override {
    watcher_.reset();
    (void)vesk::auth::keychain_remove_token(vesk::platform::system_secret_store(), kMember);
    InstalledAgent::TearDown();
  }

  fs::path bundle() const { return root_ / "Applications" / "Vesk.app"; }
  fs::path executable() const { return bundle() / "Contents" / "MacOS" / "vesk"; }
  fs::path opened_path() const { return root_ / "opened.txt"; }
  fs::path updates_dir() const { return root_ / "cache" / "ai.vesk.desktop" / "updates"; }

  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::istringstream text(read_whole(opened_path()).value_or(""));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }

  void offer_nothing() {
    service_.on("GET", std::string(vesk::updater::kManifestPath),
                json_reply(vesk::test::manifest_json("0.8.0", "https://x/y", "s")));
  }

  // Offers kVersion: the installed bundle again, told apart by one more file.
  void offer_new_bundle() {
    const fs::path installed = fs::path(VESK_E2E_AGENT).parent_path().parent_path().parent_path();
    std::vector<vesk::test::Entry> entries{vesk::test::dir_entry("Vesk.app/")};
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(installed)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      const std::string name = "Vesk.app/" + path.lexically_relative(installed).string();
      if (fs::is_symlink(path))
        entries.push_back(vesk::test::Entry{name, AE_IFLNK, "", fs::read_symlink(path).string(), "", 0777});
      else if (fs::is_directory(path))
        entries.push_back(vesk::test::dir_entry(name + "/"));
      else
        entries.push_back(vesk::test::file_entry(name, read_whole(path).value_or(""),
                                                 static_cast<mode_t>(fs::status(path).permissions()) & 0777));
    }
    entries.push_back(vesk::test::file_entry("Vesk.app/Contents/Resources/new-version", kVersion));
    const std::string bytes = vesk::test::make_archive(entries);
    const std::string name = vesk::updater::archive_file_name(kVersion);
    const std::string url = service_.url() + "/files/" + name;
    service_.on("GET", std::string(vesk::updater::kManifestPath),
                json_reply(vesk::test::manifest_json(kVersion, url, keys_->sign(bytes, name))));
    service_.on("GET", "/files/" + name, FakeReply{200, {{"Content-Type", "application/octet-stream"}}, bytes});
  }

  // The arguments of the process `pid`, the program first.
  static std::vector<std::string> arguments_of(pid_t pid) {
    std::vector<std::string> out;
    const std::string text = read_whole(fs::path("/proc") / std::to_string(pid) / "cmdline").value_or("");
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t nul = text.find('\0', from);
      if (nul == std::string::npos) nul = text.size();
      out.push_back(text.substr(from, nul - from));
      from = nul + 1;
    }
    return out;
  }

  std::size_t staging_folders() const {
    std::size_t n = 0;
    for (const auto& name : vesk::test::names_in(root_ / "Applications")) n += name.starts_with(".vesk-update-");
    return n;
  }

  // An engine state with an open session of the member and `queued` closed sessions still
  // to be posted: every sync round posts each of them first.
  void write_engine_state(int queued) {
    using namespace std::chrono;
    const vesk::Instant now = floor<seconds>(vesk::Instant(system_clock::now().time_since_epoch()));
    vesk::engine::TrackingState s;
    s.member_id = kMember;
    s.org_id = "o-e2e";
    s.session_id = "5e55e2e0-0000-4000-8000-00000000ffff";
    s.session_started_at = now - 20min;
    s.session_active_seconds = 1140;
    s.last_active_tick_at = now - 30s;
    s.last_tick_at = now - 30s;
    for (int i = 0; i < queued; ++i) {
      vesk::engine::SessionPayload closed;
      closed.session_id = fmt::format("5e55e2e0-0000-4000-8000-{:012}", i);
      closed.member_id = kMember;
      closed.active_seconds = 600;
      closed.started_at = now - hours(queued - i + 1);
      closed.ended_at = closed.started_at + 10min;
      vesk::sync::queue_sync_request(s, vesk::sync::build_sync_request({}, closed, now).request);
    }
    ASSERT_EQ(s.pending_sync.size(), static_cast<std::size_t>(queued));
    fs::create_directories(data_dir_);
    std::ofstream(data_dir_ / "engine-state.json", std::ios::binary) << vesk::engine::write_tracking_state(s);
  }

  // The update took the agent's place: the same process, now the new bundle's executable,
  // shows its painted panel and, its setup done, lets the previous bundle go.
  void expect_relaunched_as_new() {
    const fs::path new_file = bundle() / "Contents" / "Resources" / "new-version";
    ASSERT_TRUE(wait_until([&] { return fs::exists(new_file); })) << "the update was not installed";
    ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel after the restart";
    ASSERT_TRUE(wait_until([&] { return staging_folders() == 0; })) << "the previous bundle stayed";
    // The new start reads its control folder from "1.req" again; its page answers once
    // painted with its fonts and its entrance ended.
    fs::remove_all(root_ / "control");
    fs::create_directories(root_ / "control");
    script_seq_ = 0;
    auto painted = run_script(
        "main",
        "await document.fonts.ready;"
        "await Promise.all(document.getAnimations().filter(a => a.effect?.getTiming().iterations !== Infinity)"
        ".map(a => a.finished.catch(() => {})));"
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return 'painted';");
    ASSERT_TRUE(painted && painted->ok) << (painted ? painted->text : "the new panel's page did not answer");
    EXPECT_TRUE(still_running());
    EXPECT_EQ(arguments_of(pid_), std::vector<std::string>{executable().string()}) << "the restart is no login launch";
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid_) / "exe"), executable());
    const std::string status = read_whole(fs::path("/proc") / std::to_string(pid_) / "status").value_or("");
    EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << "a signal blocked after the restart";
    EXPECT_FALSE(fs::exists(data_dir_ / "relaunch-after-update")) << "the new start took the marker";
    EXPECT_EQ(vesk::test::names_in(root_ / "Applications"), std::vector<std::string>{"Vesk.app"});
    // The lock came over the exec: the same process holds it through one descriptor, which
    // a program it starts does not get, and a later launch hands over to it.
    const fs::path lock = data_dir_ / "ai.vesk.desktop.lock";
    EXPECT_EQ(flock_holders(lock), std::set<pid_t>{pid_});
    EXPECT_EQ(descriptors_of(pid_, lock), std::vector<bool>{true});
    pid_t later = spawn({executable().string()}, env(), root_ / "later.log");
    ASSERT_GT(later, 0);
    EXPECT_EQ(wait_exit(later, 60s), 0) << read_whole(root_ / "later.log").value_or("");
  }

  // Starts the copy (as a login launch with `args` {"--autostart"}) and waits until
  // "Update now" can be asked for on this test's route.
  void start_ready(std::vector<std::string> args = {}) {
    if (GetParam() == Route::menu) {
      auto started = FakeSniWatcher::start();
      ASSERT_TRUE(started) << started.error();
      watcher_ = std::move(*started);
    }
    const bool login = !args.empty();
    start_at(executable(), std::move(args));
    if (login) {
      // A login launch shows no panel; its page answers all the same.
      auto answer = run_script("main", "return 'loaded';");
      ASSERT_TRUE(answer && answer->ok) << "the panel's page did not answer";
    } else {
      ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel";
    }
    if (GetParam() == Route::command) return;
    ASSERT_TRUE(watcher_->wait_registration()) << "the item did not register";
    ASSERT_TRUE(vesk::test::pump_until(
        [&] {
          auto layout = watcher_->menu_layout();
          return layout && std::ranges::any_of(*layout, [](const auto& e) { return e.label == kRow && e.enabled; });
        },
        kLimit))
        << "no \"" << kRow << "\" row in the menu";
  }

  // Asks for "Update now" on this test's route without waiting for its end; for the command,
  // the path of its answer.
  std::optional<fs::path> ask() {
    if (GetParam() == Route::command) return send_invoke("main", "update_now");
    auto clicked = watcher_->click_menu_item(kRow);
    EXPECT_TRUE(clicked) << clicked.error();
    return std::nullopt;
  }

  // The command's answer once the routine ended.
  void expect_null_answer(const std::optional<fs::path>& answer) {
    if (!answer) return;
    std::optional<std::string> text;
    ASSERT_TRUE(wait_until([&] { return (text = read_whole(*answer)).has_value(); })) << "update_now did not answer";
    EXPECT_EQ(*text, "ok\nnull");
  }

  bool still_running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::optional<vesk::test::KeyPair> keys_;
  std::unique_ptr<FakeSniWatcher> watcher_;
  std::string agent_bytes_;
};

TEST_P(UpdateNowE2e, NothingOfferedOpensTheDownloadPage) {
  offer_nothing();
  ASSERT_NO_FATAL_FAILURE(start_ready());
  auto answer = ask();
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); })) << "the download page did not open";
  expect_null_answer(answer);
  EXPECT_EQ(opened(), std::vector<std::string>{service_.url() + "/desktop/mac/"});
  EXPECT_TRUE(log_has_line("updater: no update to install, opening the download page"));
  EXPECT_TRUE(service_.requests("GET", std::string(vesk::updater::kManifestPath)).size() >= 1u);
  EXPECT_TRUE(still_running());
  EXPECT_TRUE(read_whole(executable()) == agent_bytes_) << "the bundle changed";
  screenshot(std::string("update_e2e_nothing_offered_") + route_name({GetParam(), 0}));
}

// The member switches project while the service holds every sync post: the closing payload
// waits behind the queued sessions (each post ends at the client's time-out) far longer than
// the flush may take. The update is downloaded and kept; once the payload is out and the
// download host is gone, the kept update installs and its executable replaces the agent.
TEST_P(UpdateNowE2e, APayloadInFlightRefusesThenTheKeptUpdateInstallsWithTheHostDown) {
  ASSERT_NO_FATAL_FAILURE(write_engine_state(4));
  FakeReply held = json_reply(kSyncBody);
  held.delay = std::chrono::minutes(10);
  service_.on("POST", "/api/v1/sync", held);
  offer_new_bundle();
  ASSERT_NO_FATAL_FAILURE(start_ready());

  auto switched = invoke("main", "project_set", R"({"projectId":"p-3"})");
  ASSERT_TRUE(switched && switched->ok) << (switched ? switched->text : "no answer");
  ASSERT_TRUE(wait_until([&] { return !service_.requests("POST", "/api/v1/sync").empty(); })) << "no sync post";

  auto answer = ask();
  ASSERT_TRUE(wait_until([&] { return log_has_line(kRefusal); })) << "no refusal";
  expect_null_answer(answer);
  auto lines = log_lines("updater: ");
  EXPECT_NE(std::ranges::find(lines, fmt::format("updater: {} ready", kVersion)), lines.end());
  EXPECT_NE(std::ranges::find(lines, "updater: flush not finished in time"), lines.end());
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(still_running());
  EXPECT_TRUE(read_whole(executable()) == agent_bytes_) << "installed while a payload was in flight";
  EXPECT_TRUE(fs::exists(updates_dir() / vesk::updater::archive_file_name(kVersion)));
  screenshot(std::string("update_e2e_refused_") + route_name({GetParam(), 0}));

  // The download host is down: the check fails, the kept update installs.
  EXPECT_EQ(service_.requests("GET", "/files/" + vesk::updater::archive_file_name(kVersion)).size(), 1u);
  service_.stop();
  (void)ask();
  ASSERT_NO_FATAL_FAILURE(expect_relaunched_as_new());
  EXPECT_TRUE(vesk::test::names_in(updates_dir()).empty());
  lines = log_lines("updater: ");
  auto refusal = std::ranges::find(lines, kRefusal);
  auto failed =
      std::find_if(refusal, lines.end(), [](const auto& l) { return l.starts_with("updater: check failed ("); });
  EXPECT_NE(failed, lines.end()) << "no failed check after the refusal";
  EXPECT_NE(std::find(failed, lines.end(), fmt::format("updater: {} installed, restarting", kVersion)), lines.end());
  EXPECT_TRUE(opened().empty());
  screenshot(std::string("update_e2e_relaunched_") + route_name({GetParam(), 0}));
}

// Started at login, the agent is updated from the page: the relaunch is no login launch,
// and shows the panel as "Update now" asks.
class LoginLaunchUpdateE2e : public UpdateNowE2e {};

TEST_P(LoginLaunchUpdateE2e, TheRelaunchIsNoLoginLaunch) {
  offer_new_bundle();
  ASSERT_NO_FATAL_FAILURE(start_ready({"--autostart"}));
  EXPECT_EQ(arguments_of(pid_), (std::vector<std::string>{executable().string(), "--autostart"}));
  EXPECT_FALSE(visible_window(kPanelTitle)) << "a login launch shows no panel";
  (void)ask();
  ASSERT_NO_FATAL_FAILURE(expect_relaunched_as_new());
  EXPECT_TRUE(log_has_line(fmt::format("updater: {} installed, restarting", kVersion)));
  screenshot(std::string("update_e2e_login_relaunched_") + route_name({GetParam(), 0}));
}

INSTANTIATE_TEST_SUITE_P(Routes, LoginLaunchUpdateE2e, ::testing::Values(Route::command), route_name);

INSTANTIATE_TEST_SUITE_P(Routes, UpdateNowE2e, ::testing::Values(Route::command, Route::menu), route_name);

}  // namespace
