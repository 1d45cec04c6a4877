// The applications entry and the "vesk:" handler the installed agent writes for the member:
// there after a first start, written anew when the bundle moves, and the way the desktop's
// application list and the browser's focus link reach the running agent (the real
// xdg-open, the real desktop database).
#include "installed_agent.h"
#include "support/child_process.h"

namespace vesk::test::e2e {
namespace {

class DesktopEntries : public InstalledAgent {
 protected:
  fs::path applications() const { return root_ / "data" / "applications"; }
  fs::path app_entry() const { return applications() / "ai.vesk.desktop.desktop"; }
  fs::path handler_entry() const { return applications() / "ai.vesk.desktop-url-handler.desktop"; }

  // Waits until both entries name `executable` (as their Exec line writes it).
  void expect_entries_for(const std::string& exec) {
    ASSERT_TRUE(wait_until([&] {
      auto app = read_whole(app_entry());
      auto handler = read_whole(handler_entry());
      return app && handler && app->find("\nExec=" + exec + "\n") != std::string::npos &&
             handler->find("\nExec=" + exec + " %u\n") != std::string::npos;
    })) << read_whole(app_entry()).value_or("(no entry)")
        << read_whole(handler_entry()).value_or("(no handler)");
    ASSERT_TRUE(wait_until([&] {
      auto cache = read_whole(applications() / "mimeinfo.cache");
      return cache && cache->find("x-scheme-handler/vesk=ai.vesk.desktop-url-handler.desktop;") != std::string::npos;
    })) << "no desktop database";
    // The default comes last.
    const std::string mimeapps = "[Default Applications]\nx-scheme-handler/vesk=ai.vesk.desktop-url-handler.desktop;\n";
    EXPECT_TRUE(wait_until([&] { return read_whole(root_ / "config" / "mimeapps.list") == mimeapps; }))
        << read_whole(root_ / "config" / "mimeapps.list").value_or("(no mimeapps.list)");
  }

  void hide_panel() {
    auto hidden = invoke("main", "panel_hide");
    ASSERT_TRUE(hidden && hidden->ok) << (hidden ? hidden->text : "no answer");
    ASSERT_TRUE(wait_until([&] { return !visible_window(kPanelTitle); })) << "the panel stays";
  }

  // The link honoured brings the panel; the arming is what says it was this link.
  void expect_focus_link_reaches_the_agent() {
    auto armed = await_answer(send_request("arm-focus-link", ""));
    ASSERT_TRUE(armed && armed->ok);
    run_as_member({"xdg-open", "vesk://focus"});
    EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); }))
        << "the link did not reach the agent";
    auto left = await_answer(send_request("age-focus-link 0", ""));
    ASSERT_TRUE(left && left->ok);
    EXPECT_EQ(left->text, "not armed") << "the link did not take the arming";
  }
};

TEST_F(DesktopEntries, AFirstStartRegistersThemAndTheyReachTheRunningAgent) {
  write_signed_in_member();
  start({"--autostart"});
  expect_entries_for(VESK_E2E_AGENT);
  EXPECT_FALSE(visible_window(kPanelTitle)) << "a login start shows the panel";

  expect_focus_link_reaches_the_agent();
  hide_panel();

  // From the desktop's application list: a second launch, which shows the panel.
  run_as_member({"gio", "launch", app_entry().string()});
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the launch showed no panel";
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the agent ended";
}

TEST_F(DesktopEntries, AMovedBundleRewritesThemAndKeepsTheMembersOwn) {
  write_signed_in_member();
  fs::create_directories(applications());
  const std::string own = "[Desktop Entry]\nType=Application\nName=Own\nExec=/bin/true\n";
  std::ofstream(applications() / "own.desktop") << own;
  start({"--autostart"});
  expect_entries_for(VESK_E2E_AGENT);
  stop();

  // The member moved the app into a folder whose name a shell would split.
  const fs::path moved = root_ / "My Apps (2)" / "Vesk.app";
  fs::create_directories(moved.parent_path());
  fs::copy(fs::path(VESK_E2E_AGENT).parent_path().parent_path().parent_path(), moved,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path executable = moved / "Contents" / "MacOS" / "vesk";
  start_at(executable, {"--autostart"});
  expect_entries_for("\"" + executable.string() + "\"");
  EXPECT_EQ(read_whole(applications() / "own.desktop"), own);
  EXPECT_NE(
      read_whole(app_entry()).value_or("").find("Icon=" + (moved / "Contents" / "Resources" / "vesk.png").string()),
      std::string::npos);

  // GNOME's opener (xdg-open hands the link to gio there) reads the quoted path whole.
  extra_env_.push_back("XDG_CURRENT_DESKTOP=GNOME");
  expect_focus_link_reaches_the_agent();
}

}  // namespace
}  // namespace vesk::test::e2e
