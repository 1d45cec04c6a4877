// The browser tab reader against the real browser: Debian's chromium started as Google Chrome
// (its window class and user data folder) on the test session's X server, our extension
// loaded unpacked from the installed bundle as the build makes it (no key: its id comes from
// its folder), the bundle's native host started by the browser through the manifest the
// agent's registration wrote, and pages served on loopback. The capture back end runs in this
// process and records what crossed its socket. Only the policy install takes a second bundle,
// whose extension has the test key.
#include "counting_member.h"
#include "installed_agent.h"

#include "capture/activity_capture.h"
#include "capture/browser_extension.h"
#include "capture/session_fixture.h"
#include "linux/browser/browser_bridge.h"
#include "linux/browser/native_host_manifests.h"
#include "platform/capture.h"
#include "support/child_process.h"
#include "support/fake_service.h"
#include "support/file_text.h"
#include "support/host_socket.h"
#include "support/socket_flood.h"
#include "support/test_browser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::BrowserRead;
using capture::BrowserTab;

const fs::path kBundle = fs::path(VESK_E2E_AGENT).parent_path().parent_path().parent_path();
const fs::path kHost = kBundle / "Contents" / "MacOS" / "vesk-browser-host";
const fs::path kExtension = kBundle / "Contents" / "Resources" / "browser-extension";
const fs::path kKeyedBundle = VESK_E2E_KEYED_BUNDLE;

using nlohmann::json;

std::string extension_id(const fs::path& folder = kExtension) {
  return capture::extension_id_of_folder(folder).value_or("");
}

// The native hosts the browser `browser` runs now: its children running the bundle's host.
std::vector<pid_t> hosts_of(pid_t browser) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) != fs::canonical(kHost)) continue;
    if (platform::linux_impl::parent_pid(std::stoi(name)) == browser) out.push_back(std::stoi(name));
  }
  return out;
}

// The visible window of `browser` whose name starts with `title` (a page's title: the
// browser adds its own name after it).
std::optional<std::string> window_titled(pid_t browser, const std::string& title) {
  auto [rc, windows] =
      run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(browser), "--name", "^" + title});
  if (rc != 0 || windows.empty()) return std::nullopt;
  return windows.substr(0, windows.find('\n'));
}

// Whether `window` shows something drawn: more than a few colours (a window not painted
// yet is one flat grey) and the same picture twice in a row, so nothing is still coming.
bool painted(const std::string& window, const fs::path& scratch) {
  const fs::path first = scratch / "window-1.png";
  const fs::path second = scratch / "window-2.png";
  for (const fs::path& shot : {first, second})
    if (run({"import", "-window", window, shot.string()}).first != 0) return false;
  auto [rc, colours] = run({"identify", "-format", "%k", first.string()});
  return rc == 0 && std::atoi(colours.c_str()) > 32 && file_text(first) == file_text(second);
}

FakeReply page(const std::string& title) {
  return FakeReply{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                   .body = "<!doctype html><title>" + title + "</title><p>" + title};
}

class BrowserTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kHost)) << kHost;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-test-session";
    char tmpl[] = "/tmp/vesk-browser.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // Chrome has run here before: the agent writes only into a browser's folder that is there.
    fs::create_directories(profile());
    auto written = platform::linux_impl::register_native_host(kHost, capture::extension_origin(extension_id()));
    ASSERT_TRUE(written) << written.error();
    for (const char* p : {"/a", "/b", "/c", "/secret"}) service_.on("GET", p, page(std::string("Page ") + (p + 1)));
    platform::CaptureOptions options;
    options.browser_host_tap = [this](std::string_view m) {
      std::lock_guard lock(mu_);
      carried_.emplace_back(m);
    };
    capture_ = platform::make_activity_capture(std::move(options));
  }

  void TearDown() override {
    browser_.reset();
    capture_.reset();
    if (HasFailure()) std::cerr << "browser log:\n" << file_text(root_ / "browser.log") << "\n";
    for (auto& [name, value] : saved_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path profile() const { return root_ / "config" / "google-chrome"; }
  std::string url(const std::string& path) const { return service_.url() + path; }

  void start_browser(std::vector<std::string> extra, bool with_extension = true) {
    BrowserLaunch launch{.user_data = profile(),
                         .extension = with_extension ? kExtension : fs::path(),
                         .extra = std::move(extra),
                         .log = root_ / "browser.log"};
    browser_ = std::make_unique<TestBrowser>(std::move(launch));
    ASSERT_GT(browser_->pid(), 0);
  }

  // The front app as the capture samples it, once it is the browser.
  std::optional<capture::AppIdentity> browser_in_front() {
    std::optional<capture::AppIdentity> front;
    wait_until([&] {
      front = capture_->sample_activity().front_app;
      return front && front->id == "google-chrome" && front->pid == browser_->pid();
    });
    return front;
  }

  // Reads until `done` holds for the read; the last read.
  BrowserRead read_until(const std::function<bool(const BrowserRead&)>& done, bool include_private = false,
                         std::chrono::seconds limit = 90s) {
    BrowserRead read = capture::Failed{};
    wait_until(
        [&] {
          auto front = capture_->sample_activity().front_app;
          if (!front) return false;
          read = capture_->read_browser_tab(*front, include_private);
          return done(read);
        },
        limit);
    return read;
  }

  // Reads until the tab at `path` shows with its page's title (while it loads, the title
  // is its address).
  BrowserRead read_tab_at(const std::string& path, bool include_private = false) {
    const std::string title = "Page " + path.substr(1);
    return read_until(
        [&](const BrowserRead& r) {
          auto* tab = std::get_if<BrowserTab>(&r);
          return tab && tab->address == url(path) && tab->title == title;
        },
        include_private);
  }

  std::vector<std::string> carried() {
    std::lock_guard lock(mu_);
    return carried_;
  }
  bool carried_text(const std::string& text) {
    for (const auto& m : carried())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  // Lets the extension into private windows, as its switch on the extensions page does;
  // the browser must be closed.
  void allow_in_private_windows() {
    const fs::path prefs = profile() / "Default" / "Preferences";
    nlohmann::json p = nlohmann::json::parse(file_text(prefs), nullptr, false);
    ASSERT_TRUE(p.is_object()) << "no preferences at " << prefs;
    p["extensions"]["settings"][extension_id()]["incognito"] = true;
    std::ofstream(prefs, std::ios::trunc) << p.dump();
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  FakeService service_;
  std::shared_ptr<capture::ActivityCapture> capture_;
  std::unique_ptr<TestBrowser> browser_;
  std::mutex mu_;
  std::vector<std::string> carried_;
};

TEST_F(BrowserTabs, TheFrontTabMovesWithTabsAndWindows) {
  start_browser({url("/a")});
  auto front = browser_in_front();
  ASSERT_TRUE(front) << "the browser never came to the front as google-chrome";

  BrowserRead read = read_tab_at("/a");
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);
  EXPECT_EQ(std::get<BrowserTab>(read), (BrowserTab{url("/a"), "Page a", capture::PrivateFlag::no}));

  // A new tab in the same window is the active one.
  browser_->open({url("/b")});
  read = read_tab_at("/b");
  EXPECT_EQ(std::get_if<BrowserTab>(&read) ? std::get<BrowserTab>(read).title : std::nullopt, "Page b");

  // A second window in front.
  browser_->open({"--new-window", url("/c")});
  read = read_tab_at("/c");
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);

  // Back to the first window: its active tab again.
  const auto first = window_titled(browser_->pid(), "Page b");
  ASSERT_TRUE(first) << "no window of Page b";
  run({"xdotool", "windowactivate", "--sync", *first});
  read = read_tab_at("/b");
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);
}

// A title whose cut falls inside a character: the extension cuts before it, and the reads go
// on, none of them refused as if the extension were gone.
TEST_F(BrowserTabs, ATitleCutInsideACharacterIsReadAndTheReadsGoOn) {
  const std::string letters(1023, 'a');
  service_.on("GET", "/emoji", page(letters + "\xF0\x9F\x98\x80 and more"));
  start_browser({url("/a")});
  ASSERT_TRUE(browser_in_front());
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read_tab_at("/a")));

  std::vector<BrowserRead> reads;
  auto noting = [&](const std::function<bool(const BrowserTab&)>& done) {
    return [&reads, done](const BrowserRead& r) {
      reads.push_back(r);
      auto* tab = std::get_if<BrowserTab>(&r);
      return tab && done(*tab);
    };
  };
  browser_->open({url("/emoji")});
  BrowserRead read = read_until(noting([&](const BrowserTab& t) { return t.address == url("/emoji"); }));
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);
  // While it loads the title may still be its address; then the whole letters, without half
  // of the emoji.
  read = read_until(noting([&](const BrowserTab& t) { return t.title != url("/emoji"); }), false, 30s);
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);
  EXPECT_EQ(std::get<BrowserTab>(read).title, letters);

  browser_->open({url("/b")});
  read = read_until(noting([&](const BrowserTab& t) { return t.title == "Page b"; }));
  EXPECT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);
  for (const auto& r : reads) EXPECT_FALSE(std::holds_alternative<capture::NotPermitted>(r));
}

// The host ended under a read (as when it crashes): the extension starts it again by itself,
// and a read within the minute finds the tab, with no focus change to wake the extension.
TEST_F(BrowserTabs, AHostThatEndsIsStartedAgainWithoutAFocusChange) {
  start_browser({url("/a")});
  ASSERT_TRUE(browser_in_front());
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read_tab_at("/a")));
  const std::vector<pid_t> first = hosts_of(browser_->pid());
  ASSERT_EQ(first.size(), 1u);

  const capture::AppIdentity front = *capture_->sample_activity().front_app;
  auto reading = std::async(std::launch::async, [&] { return capture_->read_browser_tab(front, false); });
  ASSERT_EQ(kill(first[0], SIGKILL), 0);
  const BrowserRead cut_off = reading.get();
  EXPECT_FALSE(std::holds_alternative<capture::NotBrowser>(cut_off));

  BrowserRead read = read_until(
      [&](const BrowserRead& r) {
        auto* tab = std::get_if<BrowserTab>(&r);
        return tab && tab->title == "Page a";
      },
      false, 60s);
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);
  const std::vector<pid_t> again = hosts_of(browser_->pid());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0], first[0]);
}

TEST_F(BrowserTabs, APrivateWindowHiddenFromTheExtensionGivesNoTabAndNoAddress) {
  start_browser({url("/a")});
  ASSERT_TRUE(browser_in_front());
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read_tab_at("/a")));

  browser_->open({"--incognito", url("/secret")});
  // The extension is not let into private windows: it reports the normal one, not focused.
  BrowserRead read = read_until([](const BrowserRead& r) { return std::holds_alternative<capture::Failed>(r); }, true);
  EXPECT_TRUE(std::holds_alternative<capture::Failed>(read)) << capture::browser_read_name(read);
  for (int i = 0; i < 5; ++i) read = capture_->read_browser_tab(*capture_->sample_activity().front_app, true);
  EXPECT_TRUE(std::holds_alternative<capture::Failed>(read)) << capture::browser_read_name(read);
  // It answered, naming the normal window as not focused, and without that window's address
  // or title: the agent has no use for them.
  int unfocused = 0;
  for (const auto& m : carried()) {
    const json v = json::parse(m, nullptr, false);
    if (!v.is_object() || v.value("focused", true)) continue;
    ++unfocused;
    EXPECT_FALSE(v.contains("url")) << m;
    EXPECT_FALSE(v.contains("title")) << m;
  }
  EXPECT_GT(unfocused, 0);
  EXPECT_FALSE(carried_text("/secret"));
}

TEST_F(BrowserTabs, AllowedInPrivateWindowsItsAddressComesOnlyWhenIncluded) {
  start_browser({url("/a")});
  ASSERT_TRUE(browser_in_front());
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read_tab_at("/a")));
  browser_->stop();
  allow_in_private_windows();

  start_browser({"--incognito", url("/secret")});
  ASSERT_TRUE(browser_in_front());
  // Private windows not included: the extension says only that a private window is in front.
  BrowserRead read = read_until([](const BrowserRead&) { return false; }, false, 10s);
  EXPECT_TRUE(std::holds_alternative<capture::Failed>(read)) << capture::browser_read_name(read);
  EXPECT_TRUE(carried_text("\"private\":true"));
  EXPECT_FALSE(carried_text("/secret"));

  read = read_tab_at("/secret", true);
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);
  EXPECT_EQ(std::get<BrowserTab>(read).private_, capture::PrivateFlag::yes);
  EXPECT_EQ(std::get<BrowserTab>(read).title, "Page secret");
}

TEST_F(BrowserTabs, WithoutTheExtensionTheReadIsNotPermitted) {
  start_browser({url("/a")}, false);
  ASSERT_TRUE(browser_in_front());
  BrowserRead read = read_until([](const BrowserRead& r) { return !std::holds_alternative<capture::Failed>(r); });
  EXPECT_TRUE(std::holds_alternative<capture::NotPermitted>(read)) << capture::browser_read_name(read);
  // No host is on its way: the browser has no extension of ours to start one for.
  std::this_thread::sleep_for(3s);
  read = capture_->read_browser_tab(*browser_in_front(), false);
  EXPECT_TRUE(std::holds_alternative<capture::NotPermitted>(read)) << capture::browser_read_name(read);
  EXPECT_TRUE(carried().empty());
}

// The host run as the browser would run it, with `input` on its standard input, which stays
// open unless `then_close`; its exit code once it ended (or was ended after 10 s).
int run_host(const std::string& origin, const std::string& input, bool then_close = false) {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(kHost.c_str(), kHost.c_str(), origin.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  (void)!write(in[1], input.data(), input.size());
  if (then_close) close(in[1]);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      if (!then_close) close(in[1]);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!then_close) close(in[1]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BrowserTabs, TheHostRefusesAnotherOriginAnOversizedMessageAndBadJson) {
  const std::string ours = capture::extension_origin(extension_id());
  const std::string good =
      capture::native_frame(R"({"id":1,"focused":true,"private":false,"url":"http://example.test/","title":"x"})");
  // Another extension: nothing reaches the agent.
  EXPECT_EQ(run_host("chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", good), 1);
  EXPECT_EQ(run_host(ours + "x", good), 1);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(carried().empty());

  // A length over the cap: nothing after it can be trusted, and the host ends.
  std::string oversized(4, '\0');
  const std::uint32_t big = 1 << 20;
  std::memcpy(oversized.data(), &big, sizeof big);
  oversized += std::string(64, 'x');
  EXPECT_EQ(run_host(ours, oversized), 1);
  for (const auto& m : carried()) EXPECT_TRUE(capture::parse_host_hello(m)) << m;

  // A message that is not an answer is dropped, and the host passes on the next one.
  const char* unreadable[] = {
      "{\"id\":1,",
      R"({"id":1,"focused":true,"private":false,"cookie":"x"})",
      // Half of a surrogate pair, as the browser writes a title cut inside a character.
      R"({"id":1,"focused":true,"private":false,"url":"http://half.test/","title":"\ud83d"})",
  };
  for (std::size_t i = 0; i < std::size(unreadable); ++i) {
    SCOPED_TRACE(unreadable[i]);
    const std::string next = "http://next" + std::to_string(i) + ".test/";
    const std::string after = json{{"id", 2}, {"focused", true}, {"private", false}, {"url", next}}.dump();
    EXPECT_EQ(run_host(ours, capture::native_frame(unreadable[i]) + capture::native_frame(after), true), 0);
    EXPECT_TRUE(wait_until([&] { return carried_text(next); }, 10s));
  }
  EXPECT_FALSE(carried_text("cookie"));
  EXPECT_FALSE(carried_text("half.test"));

  // Our origin and a well-formed answer: the hello and the answer reach the agent, and the
  // host ends with its standard input.
  EXPECT_EQ(run_host(ours, good, true), 0);
  EXPECT_TRUE(wait_until([&] { return carried_text("example.test"); }, 10s));
}

TEST_F(BrowserTabs, AProcessOfAnotherUserPosingAsTheHostIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const fs::path socket = root_ / "run" / capture::kBrowserSocketName;
  // Even with the folder and the socket opened to everyone, the agent takes no other user.
  for (const fs::path& dir : {root_, root_ / "run"}) fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
  fs::permissions(socket, fs::perms::all, fs::perm_options::replace);
  const pid_t self = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    HostSocket host(socket);
    if (!host.connected()) _exit(3);
    // It names this test as the browser that started it, which is true; the agent may have
    // closed first.
    (void)host.send(capture::host_hello(self));
    _exit(host.closed_by_agent() ? 0 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(carried().empty());
  EXPECT_EQ(capture_->read_browser_tab({"google-chrome", "Google Chrome", self}, false),
            BrowserRead(capture::NotPermitted{}));
}

// An administrator's install: the extension packed by scripts/package's packer with the
// test key, offered by an update manifest on loopback, installed by chromium's policy
// (ExtensionInstallForcelist in a policy folder bound over /etc/chromium in a mount
// namespace of the browser's own); the browser then starts the host for it.
TEST_F(BrowserTabs, AnExtensionInstalledByPolicyIsReadToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the policy folder's mount";
  // The managed build: its extension has a key, whose id its host and manifest name.
  const fs::path keyed = kKeyedBundle / "Contents" / "Resources" / "browser-extension";
  const std::string keyed_id = extension_id(keyed);
  auto registered = platform::linux_impl::register_native_host(
      kKeyedBundle / "Contents" / "MacOS" / "vesk-browser-host", capture::extension_origin(keyed_id));
  ASSERT_TRUE(registered) << registered.error();
  const fs::path packed = root_ / "packed";
  auto [rc, id] = run({VESK_PACK_EXTENSION, keyed.string(), VESK_TEST_EXTENSION_PRIVATE_KEY, packed.string(),
                       "https://downloads.example/desktop"});
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(id, keyed_id + "\n");
  std::string manifest = file_text(packed / "vesk-browser-extension.xml");
  const std::string codebase = "https://downloads.example/desktop/vesk-browser-extension.crx";
  ASSERT_NE(manifest.find(codebase), std::string::npos) << manifest;
  manifest.replace(manifest.find(codebase), codebase.size(), url("/vesk-browser-extension.crx"));
  service_.on("GET", "/updates.xml", FakeReply{.headers = {{"Content-Type", "text/xml"}}, .body = manifest});
  service_.on("GET", "/vesk-browser-extension.crx",
              FakeReply{.headers = {{"Content-Type", "application/x-chrome-extension"}},
                        .body = file_text(packed / "vesk-browser-extension.crx")});

  const fs::path etc = root_ / "etc";
  fs::create_directories(etc / "policies" / "managed");
  if (fs::exists("/etc/chromium/master_preferences")) fs::copy("/etc/chromium/master_preferences", etc);
  std::ofstream(etc / "policies" / "managed" / "vesk.json")
      << json{{"ExtensionInstallForcelist", {keyed_id + ";" + url("/updates.xml")}}}.dump();
  BrowserLaunch launch{
      .user_data = profile(),
      .extra = {url("/a")},
      .log = root_ / "browser.log",
      .extension_fetches = true,
      .wrapper = {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/chromium && exec \"$@\"", etc.string()}};
  browser_ = std::make_unique<TestBrowser>(std::move(launch));
  ASSERT_TRUE(browser_in_front());
  BrowserRead read = read_tab_at("/a");
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << capture::browser_read_name(read);
  EXPECT_FALSE(service_.requests("GET", "/vesk-browser-extension.crx").empty());
}

// The installed agent with a member whose browser detail is on, counting minutes while the
// browser is in front: its minutes carry the front tab's site and title into the engine's
// observation and the sync; without the extension the read is refused and the panel's
// engine view says so.
class AgentBrowserDetail : public InstalledAgent {
 protected:
  void SetUp() override {
    InstalledAgent::SetUp();
    if (!capture::test_session::have_dbusmock()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    ASSERT_TRUE(logind_.start()) << "the logind stand-in did not start";
    ASSERT_EQ(capture::test_session::FakeLogind::ctl({"add-session", "e2e", "true"}), 0);
    extra_env_.push_back("XDG_SESSION_ID=e2e");
    auto written = member_.write(data_dir_, service_);
    ASSERT_FALSE(written) << *written;
    std::ofstream(data_dir_ / "settings.json") << R"({"browserExplainerAcknowledged":true})";
    for (const char* p : {"/a", "/b", "/c"}) service_.on("GET", p, page(std::string("Page ") + (p + 1)));
    // The member's file manager, which the day screen's "Open the extension folder" opens.
    note_what_is_opened();
    // The browser runs in the member's folders, where the agent writes its host's manifest
    // and listens.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    fs::create_directories(root_ / "config" / "google-chrome");
  }

  void TearDown() override {
    browser_.reset();
    InstalledAgent::TearDown();
  }

  // The member's browser: Chrome's user data folder in the member's home, with the
  // extension loaded unpacked from `extension` (none when empty).
  void start_browser(const std::string& address, const fs::path& extension = kExtension) {
    BrowserLaunch launch{.user_data = root_ / "config" / "google-chrome",
                         .extension = extension,
                         .extra = {address},
                         .log = root_ / "browser.log",
                         .env = {"HOME=" + (root_ / "home").string()}};
    browser_ = std::make_unique<TestBrowser>(std::move(launch));
    ASSERT_GT(browser_->pid(), 0);
  }

  // Wakes the agent (a minute is accounted at once) with the pointer moved just before,
  // until `done` holds for its engine state; the last state.
  json tick_until(const std::function<bool(const json&)>& done) {
    json state;
    int step = 0;
    wait_until(
        [&] {
          ++step;
          (void)run({"xdotool", "mousemove", std::to_string(300 + step % 50), std::to_string(300 + step % 50)});
          capture::test_session::FakeLogind::ctl({"sleep", "false"});
          return wait_until(
              [&] {
                state = engine_state();
                return state.is_object() && done(state);
              },
              3s);
        },
        150s);
    return state;
  }

  static std::string hint_field(const json& state, const char* key) {
    const json& hint = state["current_hint"];
    return hint.is_object() && hint[key].is_string() ? hint[key].get<std::string>() : "";
  }

  // The agent writes the host's manifest off its main thread at start; a browser started
  // before it is there finds no host for its extension.
  bool host_manifest_written() {
    const fs::path manifest = root_ / "config" / "google-chrome" / "NativeMessagingHosts" / "ai.vesk.desktop.json";
    return wait_until([&] { return fs::exists(manifest); });
  }

  // Waits for the browser's window of the page titled `title` to be there and drawn.
  bool shows_page(const std::string& title) {
    std::optional<std::string> window;
    return wait_until([&] { return (window = window_titled(browser_->pid(), title)) && painted(*window, root_); });
  }

  capture::test_session::FakeLogind logind_;
  CountingMember member_;
  std::unique_ptr<TestBrowser> browser_;
};

// The member's way: "Open the extension folder" on the day screen shows the bundle's
// extension folder, which the member loads unpacked (as --load-extension of that folder
// does: the same id); the agent, which announced the host for that folder's id, then reads
// the front tab of each tab and window into the minutes and the sync.
TEST_F(AgentBrowserDetail, TheExtensionFolderTheDayScreenOpensIsReadIntoTheMinutesAndTheSync) {
  start({"--autostart"});
  ASSERT_TRUE(host_manifest_written()) << "the agent wrote no host manifest";
  std::optional<ScriptAnswer> answer;
  ASSERT_TRUE(wait_until([&] { return (answer = invoke("main", "open_automation_settings")) && answer->ok; }))
      << (answer ? answer->text : "no answer");
  std::optional<std::string> opened;
  ASSERT_TRUE(wait_until([&] {
    return (opened = read_whole(opened_path())) && opened->find('\n') != std::string::npos;
  })) << "no folder was opened";
  const fs::path folder = opened->substr(0, opened->find('\n'));
  ASSERT_TRUE(fs::exists(folder / "manifest.json")) << folder;

  const std::string a = service_.url() + "/a";
  start_browser(a, folder);
  json s = sample_until([](const json& v) { return front_id(v) == "google-chrome"; });
  ASSERT_EQ(front_id(s), "google-chrome") << s.dump();
  ASSERT_TRUE(shows_page("Page a")) << "the browser never drew Page a";
  screenshot("browser_detail_chrome_in_front");

  json state = tick_until([](const json& st) { return hint_field(st, "page_title") == "Page a"; });
  EXPECT_EQ(hint_field(state, "domain"), "127.0.0.1") << state.dump();
  EXPECT_EQ(state["last_app"].value("id", ""), "google-chrome") << state.dump();

  // Another tab, on another host: the observation moves.
  browser_->open({"http://localhost:" + std::to_string(service_.port()) + "/b"});
  state = tick_until([](const json& st) { return hint_field(st, "page_title") == "Page b"; });
  EXPECT_EQ(hint_field(state, "domain"), "localhost") << state.dump();

  // Another window in front, then the first again.
  browser_->open({"--new-window", service_.url() + "/c"});
  state = tick_until([](const json& st) { return hint_field(st, "page_title") == "Page c"; });
  EXPECT_EQ(hint_field(state, "domain"), "127.0.0.1") << state.dump();
  screenshot("browser_detail_second_window");
  const auto first = window_titled(browser_->pid(), "Page b");
  ASSERT_TRUE(first) << "no window of Page b";
  run({"xdotool", "windowactivate", "--sync", *first});
  state = tick_until([](const json& st) { return hint_field(st, "page_title") == "Page b"; });

  // The sites of the minutes before go to the service.
  auto synced = [&](const char* title, const char* domain) {
    for (const auto& r : service_.requests("POST", "/api/v1/sync"))
      if (r.body.find(title) != std::string::npos && r.body.find(domain) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(wait_until(
      [&] {
        if (synced("Page a", "127.0.0.1") && synced("Page b", "localhost") && synced("Page c", "127.0.0.1"))
          return true;
        (void)run({"xdotool", "mousemove", "310", "310"});
        capture::test_session::FakeLogind::ctl({"sleep", "false"});
        std::this_thread::sleep_for(2s);
        return false;
      },
      240s))
      << "the sync did not carry every tab's site";
  EXPECT_EQ(log_lines("browser hosts:").size(), 0u) << "the agent said something of the browser hosts";
}

// Any process of the member's may connect to the agent's socket for the browsers' hosts.
// Started under a session's usual soft limit of 1,024 descriptors, the agent goes on counting
// and reading the real browser's tab, through a host started after them too, while another
// process holds 1,000 connections there, each naming that process's parent as its browser;
// it holds few of them.
TEST_F(AgentBrowserDetail, AThousandConnectionsToTheBrowserSocketLeaveTheTabRead) {
  if (!start_under_usual_descriptor_limit({"--autostart"})) GTEST_SKIP() << "the hard limit is the usual soft one";
  ASSERT_TRUE(host_manifest_written()) << "the agent wrote no host manifest";
  start_browser(service_.url() + "/a");
  json state = tick_until([](const json& st) { return hint_field(st, "page_title") == "Page a"; });
  ASSERT_EQ(hint_field(state, "domain"), "127.0.0.1") << state.dump();
  const auto counted = state.value("today_active_seconds", 0ull);
  const int sockets = sockets_of(pid_);

  SocketFlood flood(browser_socket(), capture::native_frame(capture::host_hello(getpid())), 1000);
  ASSERT_EQ(flood.made(), 1000);

  // The host ends, as when it crashes, and the one the extension starts again must get in
  // past the flood; another tab on another host then: the minutes after carry its site.
  const std::vector<pid_t> hosts = hosts_of(browser_->pid());
  ASSERT_EQ(hosts.size(), 1u);
  ASSERT_EQ(kill(hosts[0], SIGKILL), 0);
  browser_->open({"http://localhost:" + std::to_string(service_.port()) + "/b"});
  state = tick_until([&](const json& st) {
    return hint_field(st, "page_title") == "Page b" && st.value("today_active_seconds", 0ull) > counted;
  });
  EXPECT_EQ(hint_field(state, "page_title"), "Page b") << state.dump();
  EXPECT_EQ(hint_field(state, "domain"), "localhost") << state.dump();
  EXPECT_GT(state.value("today_active_seconds", 0ull), counted) << state.dump();
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the agent ended";
  EXPECT_LT(sockets_of(pid_), sockets + 64);
}

TEST_F(AgentBrowserDetail, WithoutTheExtensionTheReadIsRefusedAndThePanelSaysSo) {
  start({"--autostart"});
  start_browser(service_.url() + "/a", fs::path());
  json s = sample_until([](const json& v) { return front_id(v) == "google-chrome"; });
  ASSERT_EQ(front_id(s), "google-chrome") << s.dump();
  json state = tick_until(
      [](const json& st) { return st["last_app"].is_object() && st["last_app"].value("id", "") == "google-chrome"; });
  EXPECT_EQ(hint_field(state, "domain"), "") << state.dump();
  std::optional<ScriptAnswer> view;
  ASSERT_TRUE(wait_until([&] {
    view = invoke("main", "engine_state");
    if (!view || !view->ok) return false;
    json v = json::parse(view->text, nullptr, false);
    return v.is_object() && v.value("browserDetailOff", false);
  })) << (view ? view->text : "no answer");
}

TEST_F(AgentBrowserDetail, APrivateTabIsRecordedOnlyWhenPrivateWindowsAreIncluded) {
  service_.on("GET", "/secret", page("Page secret"));
  // A first run of the browser makes its profile; the extension is then let into private
  // windows there, as its switch on the extensions page does.
  start_browser(service_.url() + "/a");
  const fs::path prefs = root_ / "config" / "google-chrome" / "Default" / "Preferences";
  ASSERT_TRUE(wait_until([&] { return fs::exists(prefs); }));
  browser_->stop();
  json p = json::parse(read_whole(prefs).value_or(""), nullptr, false);
  ASSERT_TRUE(p.is_object());
  p["extensions"]["settings"][extension_id()]["incognito"] = true;
  std::ofstream(prefs, std::ios::trunc) << p.dump();

  start({"--autostart"});
  ASSERT_TRUE(host_manifest_written()) << "the agent wrote no host manifest";
  BrowserLaunch launch{.user_data = root_ / "config" / "google-chrome",
                       .extension = kExtension,
                       .extra = {"--incognito", service_.url() + "/secret"},
                       .log = root_ / "browser.log"};
  browser_ = std::make_unique<TestBrowser>(std::move(launch));
  json s = sample_until([](const json& v) { return front_id(v) == "google-chrome"; });
  ASSERT_EQ(front_id(s), "google-chrome") << s.dump();
  // Private windows not included: minutes of the private window count without a site.
  json state = tick_until([](const json& st) {
    return st["last_app"].is_object() && st["last_app"].value("id", "") == "google-chrome" &&
           st.value("today_active_seconds", 0ull) > CountingMember::kCountedBefore + 60;
  });
  EXPECT_EQ(hint_field(state, "domain"), "") << state.dump();
  EXPECT_EQ(state.dump().find("Page secret"), std::string::npos) << state.dump();
  stop();

  // Included in Settings: the private tab's site is recorded.
  std::ofstream(data_dir_ / "settings.json", std::ios::trunc)
      << R"({"browserExplainerAcknowledged":true,"includePrivateWindows":true})";
  start({"--autostart"});
  state = tick_until([](const json& st) { return hint_field(st, "page_title") == "Page secret"; });
  EXPECT_EQ(hint_field(state, "domain"), "127.0.0.1") << state.dump();
  EXPECT_EQ(hint_field(state, "page_title"), "Page secret") << state.dump();
}

}  // namespace
}  // namespace vesk::test::e2e
