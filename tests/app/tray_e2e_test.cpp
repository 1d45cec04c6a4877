// The installed agent's menu-bar item, seen by the stand-in status-notifier watcher program
// as a panel host would see it: its registration, icon and menu, the clicks on it and on its
// menu, a signed-in member's day items, and the watcher coming and going.
#include "counting_member.h"
#include "installed_agent.h"

#include "auth/token_store.h"
#include "capture/session_fixture.h"
#include "support/fake_notification_server.h"
#include "support/status_fixture.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <regex>
#include <tuple>

namespace {

using namespace vesk::test::e2e;
using nlohmann::json;

// The watcher program beside the agent: started, driven by commands on its input, read
// through the record it keeps, and ended by closing its input.
class WatcherProgram {
 public:
  WatcherProgram(fs::path record, fs::path log) : record_(std::move(record)), log_(std::move(log)) {}
  ~WatcherProgram() { stop(); }

  // False when it did not take the watcher's name.
  bool start() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> argv{VESK_SNI_WATCHER, record_.string()};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return read_line() == "ready";
  }

  // Closes its input and waits for it to end; its name goes with it.
  void stop() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0 && !wait_exit(pid_, 30s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  // Sends one command; its answer, "ok" or "error TEXT".
  std::string command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "error not sent";
    return read_line().value_or("error no answer");
  }

  json record() const {
    auto text = read_whole(record_);
    return text ? json::parse(*text, nullptr, false) : json();
  }

  // Waits for a record that `done` accepts; the last record seen.
  json wait_record(const std::function<bool(const json&)>& done, std::chrono::seconds limit = kLimit) const {
    json seen;
    wait_until([&] { return done(seen = record()); }, limit);
    return seen;
  }

 private:
  std::optional<std::string> read_line() {
    const auto deadline = Clock::now() + kLimit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  fs::path record_;
  fs::path log_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

using Entry = std::tuple<bool, std::string, bool>;  // separator, label, enabled

std::vector<Entry> menu_of(const json& record) {
  std::vector<Entry> out;
  if (!record.is_object() || !record["menu"].is_array()) return out;
  for (const auto& e : record["menu"])
    out.emplace_back(e.value("separator", false), e.value("label", std::string()), e.value("enabled", true));
  return out;
}

// The labels between the menu's first and second separators: what the member can do.
std::vector<std::string> state_items(const json& record) {
  std::vector<std::string> out;
  int separators = 0;
  for (const auto& [separator, label, enabled] : menu_of(record)) {
    if (separator && ++separators == 2) break;
    if (!separator && separators == 1) out.push_back(label);
  }
  return out;
}

std::string label_of(const json& record) {
  return record.is_object() && record["item"].is_object() ? record["item"].value("XAyatanaLabel", "?") : "?";
}

// A, R, G, B of the pixel at (x, y) of the record's icon.
std::vector<int> icon_pixel(const json& icon, int x, int y) {
  const std::string hex = icon.value("argb", std::string());
  const std::size_t at = (static_cast<std::size_t>(y) * icon.value("width", 0) + x) * 8;
  std::vector<int> out;
  for (std::size_t i = 0; i < 4 && at + i * 2 + 2 <= hex.size(); ++i)
    out.push_back(std::stoi(hex.substr(at + i * 2, 2), nullptr, 16));
  return out;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometry(const std::string& window) {
  auto [rc, out] = vesk::test::run({"xdotool", "getwindowgeometry", "--shell", window});
  if (rc != 0) return std::nullopt;
  Geometry g;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// The visible windows of `pid` whose whole title is `title` and whose window type is `type`
// ("DIALOG", "UTILITY"): the quit question and the panel share the title "Vesk".
std::vector<std::string> windows_of_type(pid_t pid, const std::string& title, const std::string& type) {
  auto [rc, out] = vesk::test::run(
      {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"});
  std::vector<std::string> found;
  std::istringstream ids(rc == 0 ? out : "");
  for (std::string id; std::getline(ids, id);) {
    auto [prc, props] = vesk::test::run({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"});
    if (prc == 0 && props.find("_NET_WM_WINDOW_TYPE_" + type) != std::string::npos) found.push_back(id);
  }
  return found;
}

std::optional<std::string> active_window() {
  auto [rc, out] = vesk::test::run({"xdotool", "getactivewindow"});
  if (rc != 0 || out.empty()) return std::nullopt;
  return first_line(out);
}

// The parent process of `pid`, 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::istringstream status(read_whole(fs::path("/proc") / std::to_string(pid) / "status").value_or(""));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("PPid:")) return static_cast<pid_t>(std::atoi(line.c_str() + 5));
  return 0;
}

// The web processes the agent `agent` started, however deep below it (a sandbox may stand
// between them).
std::vector<pid_t> web_processes_of(pid_t agent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    // The kernel keeps 15 characters of the name.
    if (!read_whole(entry.path() / "comm").value_or("").starts_with("WebKitWebProces")) continue;
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up))
      if (up == agent) {
        found.push_back(pid);
        break;
      }
  }
  return found;
}

// The colour of the screen's pixel at (x, y) in `png`, as "RRGGBB".
std::string pixel_of(const std::string& png, int x, int y) {
  auto [rc, out] = vesk::test::run(
      {"convert", png, "-format", "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
  return rc == 0 ? first_line(out) : std::string();
}

constexpr int kScreenWidth = 1280;

class TrayAgent : public InstalledAgent {
 protected:
  void SetUp() override {
    InstalledAgent::SetUp();
    watcher_ = std::make_unique<WatcherProgram>(root_ / "watcher.json", root_ / "watcher.log");
  }

  void TearDown() override {
    watcher_.reset();
    if (HasFailure()) std::cerr << "watcher log:\n" << read_whole(root_ / "watcher.log").value_or("(none)") << "\n";
    InstalledAgent::TearDown();
  }

  // A member signed in on this machine whose day has begun (counting_member.h).
  void write_counting_member() {
    auto written = member_.write(data_dir_, service_);
    ASSERT_FALSE(written) << *written;
  }

  void start_watcher() { ASSERT_TRUE(watcher_->start()) << "the watcher program did not take the name"; }

  // Waits for the item to have registered `count` times in all and to be readable.
  json wait_item(std::size_t count = 1) {
    return watcher_->wait_record([&](const json& r) {
      return r.is_object() && r["registrations"].size() >= count && r["item"].is_object() && !r["menu"].empty();
    });
  }

  std::string click(const std::string& label) { return watcher_->command("click " + label); }
  // A quit that needs no answer may end the agent before its menu answers the click.
  void click_quit() {
    const std::string said = click("Quit Vesk");
    EXPECT_TRUE(said == "ok" || said.find("NoReply") != std::string::npos) << said;
  }
  std::string activate(int x, int y) {
    return watcher_->command("activate " + std::to_string(x) + " " + std::to_string(y));
  }

  bool panel_shown() const { return visible_window(kPanelTitle).has_value(); }
  std::vector<std::string> panels() const { return windows_of_type(pid_, kPanelTitle, "UTILITY"); }
  std::vector<std::string> quit_questions() const { return windows_of_type(pid_, kPanelTitle, "DIALOG"); }

  // The front app the agent's capture reads now.
  json sample() {
    auto answer = await_answer(send_request("sample", ""));
    return answer && answer->ok ? json::parse(answer->text, nullptr, false) : json();
  }

  // The panel's page painted with its fonts and its interface, its entrance animations over.
  void wait_panel_painted() {
    auto painted = run_script("main",
                              "await document.fonts.ready;"
                              "await new Promise(r => { const seen = () => document.getElementById('root')"
                              "?.childElementCount ? r() : setTimeout(seen, 50); seen(); });"
                              "await Promise.all(document.getAnimations().filter(a => a.effect?.getTiming()"
                              ".iterations !== Infinity).map(a => a.finished.catch(() => {})));"
                              "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                              "return 'painted';");
    ASSERT_TRUE(painted && painted->ok) << (painted ? painted->text : "no answer");
  }

  // The colour at the centre of the panel in a fresh screenshot `name`, once it is not the
  // bare screen's black (or the last one seen when it stays black).
  std::string panel_centre(const std::string& panel, const std::string& name) {
    std::string centre;
    wait_until(
        [&] {
          auto g = geometry(panel);
          if (!g || g->width <= 0) return false;
          centre = pixel_of(screenshot(name), g->x + g->width / 2, g->y + g->height / 2);
          return !centre.empty() && centre != "000000";
        },
        30s);
    return centre;
  }

  // Records the "navigate" events the panel's page is sent from now on.
  void record_page_events() {
    // The page sets its receiver again whenever it listens: keep ours in front of each.
    auto done = run_script("main",
                           "let deliver = window.__veskEvent; window.__e2eEvents = [];"
                           "Object.defineProperty(window, '__veskEvent', {configurable: true,"
                           " get() { return (name, payload) => {"
                           "   if (name === 'navigate') window.__e2eEvents.push([name, payload]);"
                           "   return deliver && deliver(name, payload); }; },"
                           " set(next) { deliver = next; }});"
                           "return 'ok';");
    ASSERT_TRUE(done && done->ok) << (done ? done->text : "no answer");
  }
  std::string page_events() {
    auto got = run_script("main", "return JSON.stringify(window.__e2eEvents);");
    return got && got->ok ? got->text : std::string();
  }

  std::unique_ptr<WatcherProgram> watcher_;
  CountingMember member_;
};

TEST_F(TrayAgent, SignedOutItemRegistersWithTheSquareIconAndTheSignedOutMenu) {
  write_signed_out_member();
  start_watcher();
  start({"--autostart"});
  json r = wait_item();
  ASSERT_TRUE(r["item"].is_object()) << r.dump();
  EXPECT_EQ(r["registrations"], json::array({item_name()}));
  const auto& item = r["item"];
  const std::pair<const char*, const char*> properties[] = {
      {"Id", "ai.vesk.desktop"}, {"Category", "ApplicationStatus"},
      {"Status", "Active"},      {"Title", "Vesk"},
      {"XAyatanaLabel", ""},     {"Menu", "/MenuBar"},
      {"ItemIsMenu", "false"},   {"ToolTip", "Vesk"},
  };
  for (const auto& [name, value] : properties) EXPECT_EQ(item.value(name, "?"), value) << name;

  // Signed out, the loop's first turn draws the square icon with the red dot.
  r = watcher_->wait_record([](const json& rec) {
    return rec.is_object() && rec["item"].is_object() && rec["item"]["IconPixmap"]["width"] == 44;
  });
  const json icon = r["item"]["IconPixmap"];
  ASSERT_EQ(icon["width"], 44) << icon.dump().substr(0, 80);
  EXPECT_EQ(icon["height"], 44);
  EXPECT_EQ(icon["argb"].get<std::string>().size(), 44u * 44 * 4 * 2);
  EXPECT_EQ(icon_pixel(icon, 37, 22), (std::vector<int>{255, 239, 68, 68})) << "the dot";
  EXPECT_EQ(icon_pixel(icon, 0, 0)[0], 0) << "the corner is transparent";

  const std::vector<Entry> signed_out{
      {false, "Signed out", false},
      {false, "Your tracked time is safe.", false},
      {true, "", true},
      {false, "Sign in…", true},
      {true, "", true},
      {false, "Settings…", true},
      {false, "Quit Vesk", true},
  };
  EXPECT_EQ(menu_of(watcher_->wait_record([&](const json& rec) { return menu_of(rec) == signed_out; })), signed_out);
}

TEST_F(TrayAgent, ActivateShowsThePanelUnderThePointAndAgainHidesIt) {
  write_signed_out_member();
  start_watcher();
  start({"--autostart"});
  wait_item();
  // The point of the click; the panel goes 6 pixels below it, centred, kept on the screen.
  struct Case {
    int x, y;
    const char* where;
  };
  const Case cases[] = {{600, 4, "centred"}, {1275, 4, "at the right edge"}, {2, 30, "at the left edge"}};
  bool shot = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_EQ(activate(c.x, c.y), "ok");
    std::optional<std::string> panel;
    ASSERT_TRUE(wait_until([&] { return (panel = visible_window(kPanelTitle)).has_value(); })) << "no panel";
    const int want_y = c.y + 1 + 6;
    std::optional<Geometry> g;
    EXPECT_TRUE(wait_until([&] {
      g = geometry(*panel);
      if (!g || g->width <= 0) return false;
      const int centred = static_cast<int>(std::lround(c.x + 0.5 - g->width / 2.0));
      const int want_x = std::clamp(centred, 0, kScreenWidth - g->width);
      return std::abs(g->x - want_x) <= 1 && g->y == want_y;
    })) << "at "
        << (g ? std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) : "?");

    if (!shot) {
      shot = true;
      // The panel's page painted with its fonts, then the screen until the window system shows it.
      auto painted = run_script("main",
                                "await document.fonts.ready;"
                                "await new Promise(r => { const seen = () => document.getElementById('root')"
                                "?.childElementCount ? r() : setTimeout(seen, 50); seen(); });"
                                "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                                "return 'painted';");
      ASSERT_TRUE(painted && painted->ok) << (painted ? painted->text : "no answer");
      std::string path, centre;
      EXPECT_TRUE(wait_until([&] {
        path = screenshot("tray_e2e_panel_from_item");
        centre = pixel_of(path, g->x + g->width / 2, g->y + g->height / 2);
        return !centre.empty() && centre != "000000";
      })) << "the panel shows nothing: "
          << centre;
    }

    ASSERT_EQ(activate(c.x, c.y), "ok");
    EXPECT_TRUE(wait_until([&] { return !panel_shown(); })) << "the second click left the panel up";
    // A click within 400 ms of the panel losing the focus is taken for the one that closed it.
    std::this_thread::sleep_for(600ms);
  }
}

TEST_F(TrayAgent, SettingsItemShowsThePanelOnSettings) {
  write_signed_out_member();
  start_watcher();
  start({"--autostart"});
  wait_item();
  record_page_events();
  // A disabled item does nothing; the click after it is answered after it was handled.
  ASSERT_EQ(click("Signed out"), "ok");
  ASSERT_EQ(click("Settings…"), "ok");
  ASSERT_TRUE(wait_until([&] { return panel_shown(); })) << "no panel";
  std::string events;
  EXPECT_TRUE(wait_until([&] { return (events = page_events()).find("settings") != std::string::npos; })) << events;
  EXPECT_EQ(events, R"([["navigate","settings"]])");
}

TEST_F(TrayAgent, SignedInDayItemsTakeABreakAndQuitWhileCounting) {
  write_counting_member();
  start_watcher();
  start({"--autostart"});
  // The status of a shift that runs now: the member counts, with 1h 30m already today.
  const std::vector<std::string> counting{"Open Vesk", "Take a break", "End my day", "127.0.0.1 ↗"};
  json r = watcher_->wait_record(
      [&](const json& rec) { return state_items(rec) == counting && label_of(rec) != "" && label_of(rec) != "?"; });
  ASSERT_EQ(state_items(r), counting) << r["menu"].dump();
  EXPECT_TRUE(std::regex_match(label_of(r), std::regex("1h 3[01]m"))) << label_of(r);
  // Counting, the icon is the narrow mark alone, drawn in the panel theme's grey.
  const json icon = r["item"]["IconPixmap"];
  EXPECT_EQ(icon["width"], 30);
  EXPECT_EQ(icon["height"], 44);
  const auto mark = icon_pixel(icon, 6, 21);
  EXPECT_TRUE(mark == (std::vector<int>{255, 231, 231, 234}) || mark == (std::vector<int>{255, 29, 29, 31}))
      << json(mark).dump();
  const auto tail = menu_of(r);
  EXPECT_NE(std::find(tail.begin(), tail.end(), Entry{false, "Never your screen, keys, or files.", false}), tail.end())
      << r["menu"].dump();

  ASSERT_EQ(click("Take a break"), "ok");
  const std::vector<std::string> on_break{"Open Vesk", "End my break", "127.0.0.1 ↗"};
  r = watcher_->wait_record(
      [&](const json& rec) { return state_items(rec) == on_break && label_of(rec).starts_with("0h "); });
  EXPECT_EQ(state_items(r), on_break) << r["menu"].dump();
  EXPECT_TRUE(std::regex_match(label_of(r), std::regex("0h 0[0-9]m"))) << "the break's own time: " << label_of(r);
  ASSERT_FALSE(menu_of(r).empty());
  EXPECT_TRUE(std::get<1>(menu_of(r).front()).starts_with("On a break, since ")) << r["menu"].dump();
  auto state = json::parse(read_whole(data_dir_ / "engine-state.json").value_or("null"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.value("break_active", false), true) << state.dump();
  EXPECT_TRUE(state["break_started_at"].is_string()) << state.dump();

  // Counting, the member is not asked: the agent ends with 0.
  click_quit();
  auto code = wait_exit(pid_, kLimit);
  ASSERT_TRUE(code.has_value()) << "the agent kept running";
  pid_ = -1;
  EXPECT_EQ(*code, 0);
}

// The data folder removed while the member counts: the next save (here the break's) writes
// back what the agent holds and says so once, and after a restart the member is still signed
// in, the day where it was.
TEST_F(TrayAgent, ADataFolderRemovedWhileCountingComesBackAndARestartIsStillSignedIn) {
  write_counting_member();
  const std::string identity = read_whole(data_dir_ / "identity.json").value_or("");
  ASSERT_FALSE(identity.empty());
  start_watcher();
  start({"--autostart"});
  const std::vector<std::string> counting{"Open Vesk", "Take a break", "End my day", "127.0.0.1 ↗"};
  json r = watcher_->wait_record([&](const json& rec) { return state_items(rec) == counting; });
  ASSERT_EQ(state_items(r), counting) << r["menu"].dump();
  ASSERT_TRUE(wait_until([&] { return fs::exists(data_dir_ / "engine-state.json"); }));

  fs::remove_all(data_dir_);
  ASSERT_EQ(click("Take a break"), "ok");
  const std::vector<std::string> on_break{"Open Vesk", "End my break", "127.0.0.1 ↗"};
  r = watcher_->wait_record([&](const json& rec) { return state_items(rec) == on_break; });
  ASSERT_EQ(state_items(r), on_break) << r["menu"].dump();
  ASSERT_TRUE(wait_until([&] { return fs::exists(data_dir_ / "identity.json"); })) << "identity.json not written back";
  EXPECT_EQ(read_whole(data_dir_ / "identity.json").value_or(""), identity);
  EXPECT_TRUE(fs::exists(data_dir_ / "welcome-done"));
  EXPECT_TRUE(fs::exists(data_dir_ / "autostart-initialized"));
  EXPECT_TRUE(engine_state().value("break_active", false)) << engine_state().dump();
  const std::string said = read_whole(log_).value_or("");
  const std::string line = "data folder " + data_dir_.string() + " was removed while the agent ran; writing back";
  std::size_t seen = 0;
  for (std::size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++seen;
  EXPECT_EQ(seen, 1u) << said;

  click_quit();
  auto code = wait_exit(pid_, kLimit);
  ASSERT_TRUE(code.has_value()) << "the agent kept running";
  pid_ = -1;
  start({"--autostart"});
  r = watcher_->wait_record(
      [&](const json& rec) { return rec["registrations"].size() >= 2 && state_items(rec) == on_break; });
  EXPECT_EQ(state_items(r), on_break) << "signed out after the restart: " << r["menu"].dump();
}

TEST_F(TrayAgent, RegistersAgainWhenTheWatcherRestarts) {
  write_signed_out_member();
  start_watcher();
  start({"--autostart"});
  wait_item();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    watcher_->stop();
    start_watcher();
    // A new watcher knows nothing of the item until it registers again.
    json r = wait_item();
    EXPECT_EQ(r["registrations"], json::array({item_name()}));
    EXPECT_EQ(std::get<1>(menu_of(r).front()), "Signed out");
  }
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the agent ended";
}

TEST_F(TrayAgent, WithoutAWatcherAtStartTheItemRegistersOnceOneAppears) {
  write_signed_out_member();
  start({"--autostart"});
  // Start-up went on to its last step without a watcher.
  ASSERT_TRUE(wait_until([&] { return read_whole(data_dir_ / "autostart-initialized") == "1"; }));
  start_watcher();
  json r = wait_item();
  EXPECT_EQ(r["registrations"], json::array({item_name()}));
  EXPECT_EQ(menu_of(r).size(), 7u) << r["menu"].dump();
  // It answers clicks as ever.
  ASSERT_EQ(activate(600, 4), "ok");
  EXPECT_TRUE(wait_until([&] { return panel_shown(); })) << "no panel";
}

// GNOME without its AppIndicator extension: no watcher ever comes, so the member is told
// once how to reach the agent; a watcher that comes later still gets the item.
TEST_F(TrayAgent, WithNoWatcherTheMemberIsToldOnceHowToReachVesk) {
  vesk::test::FakeNotificationServer server;
  ASSERT_TRUE(server.start(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
  write_signed_out_member();
  extra_env_.push_back("XDG_CURRENT_DESKTOP=GNOME");
  start({"--autostart"});
  expect_no_menu_bar_notice(server);

  start_watcher();
  json r = wait_item();
  EXPECT_EQ(r["registrations"], json::array({item_name()}));
  ASSERT_EQ(activate(600, 4), "ok");
  EXPECT_TRUE(wait_until([&] { return panel_shown(); })) << "no panel";
  EXPECT_EQ(server.calls().size(), 1u) << "told more than once";
  EXPECT_EQ(log_lines("menu-bar item: no status-notifier watcher").size(), 1u);
}

// The panel in front is the program itself: its minutes are not counted, however busy the
// member is in it.
TEST_F(TrayAgent, ThePanelInFrontCountsNoMinute) {
  // Minutes count only in an active session of logind's.
  using vesk::capture::test_session::FakeLogind;
  if (!vesk::capture::test_session::have_dbusmock()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
  FakeLogind logind;
  ASSERT_TRUE(logind.start()) << "the logind stand-in did not start";
  ASSERT_EQ(FakeLogind::ctl({"add-session", "e2e", "true"}), 0);
  extra_env_.push_back("XDG_SESSION_ID=e2e");
  write_counting_member();
  start_watcher();
  start({"--autostart"});
  const std::vector<std::string> counting{"Open Vesk", "Take a break", "End my day", "127.0.0.1 ↗"};
  watcher_->wait_record([&](const json& rec) { return state_items(rec) == counting; });
  ASSERT_EQ(activate(600, 4), "ok");
  std::optional<std::string> panel;
  ASSERT_TRUE(wait_until([&] {
    auto shown = panels();
    if (shown.empty() || active_window() != shown.front()) return false;
    panel = shown.front();
    return true;
  })) << "the panel did not come forward with the focus";
  const json seen = sample();
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  EXPECT_EQ(seen["front_app"]["id"], "ai.vesk.desktop") << seen.dump();
  ASSERT_EQ(seen["on_console"], true) << seen.dump();
  ASSERT_EQ(seen["screen_locked"], false) << seen.dump();

  // The first tick with the panel in front marks where counting would begin.
  json state = engine_state();
  const json first_tick = state.is_object() ? state["last_tick_at"] : json();
  ASSERT_TRUE(wait_until(
      [&] {
        state = engine_state();
        return state.is_object() && state["last_tick_at"] != first_tick;
      },
      150s))
      << "no tick";
  const json start_tick = state["last_tick_at"];
  const auto active = state["today_active_seconds"], idle = state["today_idle_seconds"];

  // Two more minutes with the member moving the pointer in the panel, which keeps the focus.
  const auto g = geometry(*panel);
  ASSERT_TRUE(g);
  int ticks = 0;
  json last_tick = start_tick;
  int step = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        ++step;
        (void)vesk::test::run(
            {"xdotool", "mousemove", std::to_string(g->x + 40 + step % 20), std::to_string(g->y + 200 + step % 20)});
        std::this_thread::sleep_for(1s);
        state = engine_state();
        if (state.is_object() && state["last_tick_at"] != last_tick) {
          last_tick = state["last_tick_at"];
          ++ticks;
        }
        return ticks >= 2;
      },
      200s))
      << "the agent ticked " << ticks << " times";
  EXPECT_EQ(active_window(), panel) << "the panel lost the focus";
  EXPECT_EQ(state["today_active_seconds"], active) << state.dump();
  EXPECT_EQ(state["today_idle_seconds"], idle) << state.dump();
}

// While "Quit Vesk?" waits for an answer, the item's menu and icon do nothing; answered
// "Keep Vesk open", they work again.
TEST_F(TrayAgent, TheQuitQuestionHoldsTheItemUntilAnswered) {
  write_counting_member();
  json state = engine_state();
  state["awaiting_start"] = true;
  std::ofstream(data_dir_ / "engine-state.json") << state.dump();
  start_watcher();
  start({"--autostart"});
  const std::vector<std::string> waiting{"Open Vesk", "Start my day", "127.0.0.1 ↗"};
  json r = watcher_->wait_record([&](const json& rec) { return state_items(rec) == waiting; });
  ASSERT_EQ(state_items(r), waiting) << r["menu"].dump();

  ASSERT_EQ(click("Quit Vesk"), "ok");
  std::vector<std::string> question;
  ASSERT_TRUE(wait_until([&] { return !(question = quit_questions()).empty(); })) << "no question";
  EXPECT_TRUE(wait_until([&] { return active_window() == question.front(); }, 30s)) << "the question has no focus";
  const json seen = sample();
  EXPECT_EQ(seen.is_object() ? seen["front_app"]["id"] : json(), "ai.vesk.desktop") << seen.dump();
  screenshot("tray_e2e_quit_question");

  ASSERT_EQ(click("Start my day"), "ok");
  ASSERT_EQ(click("Open Vesk"), "ok");
  ASSERT_EQ(activate(600, 4), "ok");
  // The agent's loop turned after the choices: had they run, they would show by now.
  auto turned = run_script("main", "return 'turned';");
  ASSERT_TRUE(turned && turned->ok);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(engine_state().value("awaiting_start", false), true) << "the day started behind the question";
  EXPECT_TRUE(panels().empty()) << "the panel came up behind the question";
  EXPECT_EQ(quit_questions(), question);

  // Return is "Keep Vesk open".
  ASSERT_EQ(vesk::test::run({"xdotool", "key", "Return"}).first, 0);
  ASSERT_TRUE(wait_until([&] { return quit_questions().empty(); })) << "the question stayed";
  EXPECT_FALSE(wait_exit(pid_, 2s).has_value()) << "the agent quit";
  ASSERT_EQ(click("Start my day"), "ok");
  EXPECT_TRUE(wait_until([&] { return engine_state().value("awaiting_start", true) == false; }))
      << engine_state().dump();
}

// A web process that ends (here killed, as the system does when memory runs out) leaves no
// empty window: the page loads again and the panel shows it.
TEST_F(TrayAgent, ThePanelLoadsAgainWhenItsWebProcessEnds) {
  write_signed_out_member();
  start_watcher();
  start({"--autostart"});
  wait_item();
  ASSERT_EQ(activate(600, 4), "ok");
  std::vector<std::string> shown;
  ASSERT_TRUE(wait_until([&] { return !(shown = panels()).empty(); })) << "no panel";
  wait_panel_painted();
  EXPECT_NE(panel_centre(shown.front(), "tray_e2e_panel_before_crash"), "000000");

  std::vector<pid_t> web;
  ASSERT_TRUE(wait_until([&] { return !(web = web_processes_of(pid_)).empty(); })) << "no web process";
  for (pid_t pid : web) ASSERT_EQ(kill(pid, SIGKILL), 0) << pid;
  EXPECT_TRUE(wait_until([&] {
    return log_has_line("web view main: the web process ended (it crashed), loading the page again");
  })) << "no reload";
  wait_panel_painted();
  if (panels().empty()) {
    ASSERT_EQ(activate(600, 4), "ok");
  }
  ASSERT_TRUE(wait_until([&] { return !(shown = panels()).empty(); })) << "no panel";
  EXPECT_NE(panel_centre(shown.front(), "tray_e2e_panel_after_crash"), "000000") << "the panel shows nothing";
  // Its bridge answers again.
  auto answer = invoke("main", "plugin:window|is_visible");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << answer->text;
  EXPECT_EQ(answer->text, "true");
}

}  // namespace
