// The commands that open a page or save a file, with real opener programs and real files:
// the opener's exit status is the verdict, and the calling thread never waits for an
// opener or a flush.
#include "base/atomic_file.h"
#include "commands/dispatcher.h"
#include "commands/open_commands.h"
#include "commands/sign_in_state.h"
#include "engine/engine.h"
#include "engine/start_book.h"
#include "linux/session/xdg_open_url_opener.h"
#include "platform/url_opener.h"
#include "support/engine_harness.h"
#include "support/fake_app.h"
#include "support/fake_capture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/test_base_url.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::linux_impl::LinuxUrlOpener;

constexpr auto kPatience = 60s;

struct OpenAnswer {
  bool ok = false;
  std::string text;
};

// The recording App whose openings run the real opener on the test's own programs.
class OpenerApp : public test::FakeApp {
 public:
  OpenerApp(fs::path data_dir, std::string search_path) : FakeApp(std::move(data_dir)), path_(std::move(search_path)) {}
  platform::ShellResult open_url(std::string_view url, std::optional<std::string_view> program) override {
    (void)FakeApp::open_url(url, program);
    return platform::linux_impl::open_with_handler(url, program, path_);
  }

 private:
  std::string path_;
};

class OpenerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test::set_base_url("https://app.example.test");
    fs::create_directories(bin_);
    app = std::make_shared<OpenerApp>(dir_, bin_.string());
    app->add_window("main");
  }
  void TearDown() override { app->forget_states(); }

  // `bin/xdg-open` running `body`.
  void opener(const std::string& body) {
    fs::path p = bin_ / "xdg-open";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // An xdg-open that stays running until `release` gives it its exit status.
  void blocking_opener() {
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
    opener("read rc < '" + gate_.string() + "'\nexit $rc");
  }
  // Hands `rc` to the blocked opener; false when no opener came to wait for it.
  bool release(int rc) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    int fd = -1;
    while ((fd = ::open(gate_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    std::string line = std::to_string(rc) + "\n";
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written;
  }

  // Sends one call on a thread of its own: `returned` is ready once the dispatcher gives
  // the call back, `answered` once the call is answered.
  struct Sent {
    std::future<void> returned;
    std::future<OpenAnswer> answered;
  };
  Sent send(const std::string& name, const std::string& args = "{}") {
    auto done = std::make_shared<std::promise<OpenAnswer>>();
    Sent sent;
    sent.answered = done->get_future();
    Reply reply(name, [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); });
    sent.returned = std::async(std::launch::async, [this, name, args, reply] {
      (void)invoke_handler(CommandHost{app, test::test_runtime().executor()}, CommandCall{name, args, "main", reply});
    });
    return sent;
  }
  OpenAnswer answer_of(Sent& sent) {
    if (sent.answered.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "never answered";
      return {};
    }
    return sent.answered.get();
  }

  test::LogCapture log;
  test::TempFolder folder_{"vesk-openers"};
  fs::path root_ = folder_.path();
  fs::path dir_ = root_ / "ai.vesk.desktop";
  fs::path bin_ = root_ / "bin";
  fs::path gate_ = root_ / "gate";
  fs::path extension_ = root_ / "Vesk.app/Contents/Resources/browser-extension";
  std::shared_ptr<OpenerApp> app;
};

// "No handler" and every other failure of the opener reach the page as the command's text.
TEST_F(OpenerCommands, AnOpenerThatFailsRejectsWithItsStatus) {
  struct Case {
    const char* name;
    const char* args;
    const char* failure;
  } cases[] = {
      {"open_dashboard", R"({"path":"/dashboard"})", "could not open the browser: open: xdg-open exited with status 3"},
      {"open_support_email", "{}", "could not open the mail app: open: xdg-open exited with status 3"},
      {"open_automation_settings", "{}", "could not open the extension's folder: open: xdg-open exited with status 3"},
  };
  fs::create_directories(extension_);
  opener("exit 3");
  for (const Case& c : cases) {
    Sent sent = send(c.name, c.args);
    OpenAnswer a = answer_of(sent);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.text, c.failure) << c.name;
  }
  opener("kill -9 $$");
  Sent killed = send("open_support_email");
  EXPECT_EQ(answer_of(killed).text, "could not open the mail app: open: xdg-open ended by signal 9");

  opener("exit 0");
  for (const Case& c : cases) {
    Sent sent = send(c.name, c.args);
    OpenAnswer a = answer_of(sent);
    EXPECT_TRUE(a.ok) << c.name << ": " << a.text;
    EXPECT_EQ(a.text, "null") << c.name;
  }
  EXPECT_EQ(app->opened_urls().front(), "https://app.example.test/dashboard");
}

// The extension's folder is what opens: with it missing, or no opener at all, the command
// says so and nothing else opens in its place.
TEST_F(OpenerCommands, TheBrowserDetailTargetIsTheExtensionFolder) {
  opener("echo \"$1\" > '" + (root_ / "opened").string() + "'");
  Sent missing = send("open_automation_settings");
  EXPECT_EQ(answer_of(missing).text,
            "could not open the extension's folder: this copy of Vesk holds no browser extension");
  EXPECT_TRUE(app->opened_urls().empty());

  fs::create_directories(extension_);
  Sent opened = send("open_automation_settings");
  EXPECT_EQ(answer_of(opened).text, "null");
  std::string argument;
  std::getline(std::ifstream(root_ / "opened"), argument);
  EXPECT_EQ(argument, extension_.string());

  fs::remove(bin_ / "xdg-open");
  Sent no_opener = send("open_automation_settings");
  EXPECT_EQ(answer_of(no_opener).text, "could not open the extension's folder: open: xdg-open not found");

  app->set_executable(root_ / "elsewhere" / "vesk");
  EXPECT_EQ(extension_folder(root_ / "Vesk.app/Contents/MacOS/vesk"), extension_);
  EXPECT_EQ(extension_folder(root_ / "elsewhere" / "vesk"), root_ / "elsewhere/Contents/Resources/browser-extension");
}

// A browser that stays running is the normal case: the call is given back while the
// opener still runs, and the answer follows its verdict.
TEST_F(OpenerCommands, SignUpAndReopenDoNotWaitForTheOpener) {
  blocking_opener();
  // Long enough that only the opener's own end gives a verdict.
  app->manage<platform::UrlOpener>(std::make_shared<LinuxUrlOpener>(bin_.string(), std::chrono::hours(1)));
  auto last_url = std::make_shared<LastConnectUrl>();
  last_url->pending_path.with([](std::optional<std::string>& p) { p = "/desktop-auth?port=1&state=s"; });
  app->manage(last_url);

  struct Case {
    const char* name;
    int rc;
    bool ok;
    const char* text;
    const char* logged;
  } cases[] = {
      {"open_sign_up", 0, true, "null", nullptr},
      {"open_sign_up", 4, false, "could not open the browser", "sign-up: could not open the browser"},
      {"auth_reopen", 0, true, "null", nullptr},
      {"auth_reopen", 4, false, "could not open the browser", "sign-in: could not open the browser"},
  };
  for (const Case& c : cases) {
    Sent sent = send(c.name);
    bool returned = sent.returned.wait_for(kPatience) == std::future_status::ready;
    EXPECT_TRUE(returned) << c.name << " waited for the opener";
    if (returned) {
      EXPECT_EQ(sent.answered.wait_for(0s), std::future_status::timeout) << c.name;
    }
    ASSERT_TRUE(release(c.rc)) << c.name;
    OpenAnswer a = answer_of(sent);
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.text, c.text) << c.name;
    if (c.logged) {
      EXPECT_TRUE(log.logged(c.logged)) << c.name;
    }
  }
  bool still_pending = false;
  last_url->pending_path.with([&](std::optional<std::string>& p) { still_pending = p.has_value(); });
  EXPECT_TRUE(still_pending) << "a failed reopen keeps the pending sign-in";
}

// The answers to the start-of-day question save start-day.json; a flush that does not come
// back holds neither the call nor its answer.
TEST_F(OpenerCommands, TheStartOfDayAnswersDoNotWaitForTheirSave) {
  auto loaded = engine::load_engine(app, std::make_shared<testing::FakeCapture>());
  ASSERT_TRUE(loaded) << loaded.error();
  std::shared_ptr<engine::Engine> e = *loaded;
  app->manage(e);
  {
    auto st = e->state.lock();
    st->member_id = "m-1";
    st->awaiting_start = true;
  }
  fs::create_directories(dir_);
  // The save's temporary is a pipe: its open waits until the test reads it.
  fs::path tmp = dir_ / "start-day.json.tmp";
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);

  Sent sent = send("ready_not_now");
  bool returned = sent.returned.wait_for(kPatience) == std::future_status::ready;
  EXPECT_TRUE(returned) << "ready_not_now waited for its save";
  if (returned) {
    ASSERT_EQ(sent.answered.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(sent.answered.get().text, "null");
  }

  // The save goes on once the pipe is read: a pipe cannot be flushed, so it fails and is
  // left for the next save of the engine state.
  int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {}
  ::close(fd);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!e->start_book_unsaved.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(e->start_book_unsaved.load());
  EXPECT_TRUE(e->start_book.lock()->members.at("m-1").notNowOn.has_value());
  engine::persist_engine_state(*e);
  auto book = engine::parse_book(read_file(dir_ / "start-day.json").value_or(""));
  ASSERT_TRUE(book);
  EXPECT_TRUE(book->members.at("m-1").notNowOn.has_value());
  app->forget_states();
}

}  // namespace
}  // namespace vesk::commands
