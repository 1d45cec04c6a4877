// The platform-free rules of the capture: app identities, the session flags, the browser
// table with its scripts, and the reading of a script's answer.
#include "capture/activity_capture.h"
#include "capture/browser_tab.h"
#include "capture/session_state.h"
#include "support/fake_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vesk::capture {
namespace {

using std::nullopt;
using std::optional;
using std::string;

struct IdentityCase {
  const char* label;
  optional<string> bundle;
  optional<string> name;
  optional<AppIdentity> want;
};

TEST(AppIdentityRule, FormsIdAndNameFromTrimmedTexts) {
  const IdentityCase cases[] = {
      {"both given", "  Com.Example.App ", "Example", AppIdentity{"com.example.app", "Example"}},
      {"no bundle id", nullopt, " Tool ", AppIdentity{"tool", "Tool"}},
      {"empty name", "com.example.app", "", AppIdentity{"com.example.app", "com.example.app"}},
      {"missing name keeps id case", "Org.Gnome.Nautilus", nullopt,
       AppIdentity{"org.gnome.nautilus", "Org.Gnome.Nautilus"}},
      {"both blank", "   ", "\t\n", nullopt},
      {"both missing", nullopt, nullopt, nullopt},
      {"blank bundle falls back to name", " \u3000", "Éditeur", AppIdentity{"éditeur", "Éditeur"}},
      // Unicode white space and lower-casing, not only ASCII.
      {"unicode space and case", "\u00a0ÄPFEL.App\u2003", " Äpfel\u00a0", AppIdentity{"äpfel.app", "Äpfel"}},
      {"name case kept", "com.x", "MiXeD Name", AppIdentity{"com.x", "MiXeD Name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    optional<std::string_view> bundle, name;
    if (c.bundle) bundle = *c.bundle;
    if (c.name) name = *c.name;
    EXPECT_EQ(make_app_identity(bundle, name), c.want);
  }
}

TEST(AppIdentityRule, InvalidUtf8IsReplacedNotTrusted) {
  auto app = make_app_identity(std::string_view("Bad\xff", 4), std::nullopt);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->id, "bad\xef\xbf\xbd");
  EXPECT_EQ(app->name, "Bad\xef\xbf\xbd");
}

TEST(SessionRule, LockAndConsoleFromTheSessionProperties) {
  struct Case {
    const char* label;
    optional<SessionProperties> session;
    SessionFlags want;
  };
  const Case cases[] = {
      {"no session at all", nullopt, {.screen_locked = true, .on_console = false}},
      {"no properties", SessionProperties{}, {.screen_locked = false, .on_console = false}},
      {"locked hint false", SessionProperties{false, true}, {false, true}},
      {"locked hint true", SessionProperties{true, true}, {true, true}},
      {"inactive session", SessionProperties{false, false}, {false, false}},
      {"locked, active missing", SessionProperties{true, nullopt}, {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(session_flags(c.session), c.want);
  }
}

TEST(BrowserTable, MatchesOnlyTheLowerCaseIds) {
  EXPECT_EQ(is_known_browser("com.apple.safari"), BrowserFamily::safari);
  EXPECT_EQ(is_known_browser("com.google.chrome"), BrowserFamily::chrome);
  EXPECT_EQ(is_known_browser("com.brave.browser"), BrowserFamily::brave);
  EXPECT_EQ(is_known_browser("com.microsoft.edgemac"), BrowserFamily::edge);
  EXPECT_EQ(is_known_browser("company.thebrowser.browser"), BrowserFamily::arc);
  for (const char* id :
       {"com.apple.Safari", "com.google.Chrome", "com.google.chrome ", "", "company.thebrowser.Browser", "firefox"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(is_known_browser(id), nullopt);
  }
  EXPECT_EQ(static_cast<int>(BrowserFamily::safari), 0);
  EXPECT_EQ(static_cast<int>(BrowserFamily::arc), 4);
}

TEST(BrowserTable, ScriptsByteForByte) {
  EXPECT_EQ(browser_script(BrowserFamily::safari),
            "tell application id \"com.apple.Safari\"\n"
            "\tif (count of windows) is 0 then return \"\"\n"
            "\tset t to current tab of front window\n"
            "\treturn (URL of t) & linefeed & (name of t)\n"
            "end tell");
  const char* chromium =
      "tell application id \"{}\"\n"
      "\tif (count of windows) is 0 then return \"\"\n"
      "\tset w to front window\n"
      "\tset t to active tab of w\n"
      "\treturn (URL of t) & linefeed & (title of t) & linefeed & (mode of w)\n"
      "end tell";
  auto with_id = [](string t, const string& id) { return t.replace(t.find("{}"), 2, id); };
  EXPECT_EQ(browser_script(BrowserFamily::chrome), with_id(chromium, "com.google.Chrome"));
  EXPECT_EQ(browser_script(BrowserFamily::brave), with_id(chromium, "com.brave.Browser"));
  EXPECT_EQ(browser_script(BrowserFamily::edge), with_id(chromium, "com.microsoft.edgemac"));
  EXPECT_EQ(browser_script(BrowserFamily::arc),
            "tell application id \"company.thebrowser.Browser\"\n"
            "\tif (count of windows) is 0 then return \"\"\n"
            "\tset w to front window\n"
            "\tset t to active tab of w\n"
            "\treturn (URL of t) & linefeed & (title of t) & linefeed & (incognito of w)\n"
            "end tell");
}

BrowserTab tab(string address, optional<string> title, PrivateFlag p) {
  return BrowserTab{std::move(address), std::move(title), p};
}

TEST(BrowserAnswer, ReadsTheLinesOfEachFamily) {
  using F = BrowserFamily;
  using P = PrivateFlag;
  struct Case {
    const char* label;
    F family;
    int status;
    string out;
    string err;
    BrowserRead want;
  };
  const string url = "https://example.com/a";
  const Case cases[] = {
      {"chrome, three lines ended by LF", F::chrome, 0, url + "\nTitle\nnormal\n", "", tab(url, "Title", P::no)},
      {"CR LF line ends", F::chrome, 0, url + "\r\nTitle\r\nnormal\r\n", "", tab(url, "Title", P::no)},
      {"brave, empty title, incognito, no final LF", F::brave, 0, url + "\n\nincognito", "", tab(url, nullopt, P::yes)},
      {"arc answering false", F::arc, 0, url + "\nT\nfalse\n", "", tab(url, "T", P::no)},
      {"edge answering true", F::edge, 0, url + "\nT\ntrue\n", "", tab(url, "T", P::yes)},
      {"arc accepts the chromium words", F::arc, 0, url + "\nT\nincognito", "", tab(url, "T", P::yes)},
      {"chrome accepts arc's words", F::chrome, 0, url + "\nT\nfalse", "", tab(url, "T", P::no)},
      {"lines are trimmed", F::chrome, 0, "  " + url + " \n\u00a0Title \n normal \n", "", tab(url, "Title", P::no)},
      {"capital Normal", F::chrome, 0, url + "\nTitle\nNormal\n", "", Failed{}},
      {"no third line", F::chrome, 0, url + "\nTitle\n", "", Failed{}},
      {"title holding a line feed shifts the lines", F::chrome, 0, url + "\nTwo\nLines\nnormal\n", "", Failed{}},
      {"safari, address only", F::safari, 0, url + "\n", "", tab(url, nullopt, P::undetermined)},
      {"safari, address and title", F::safari, 0, url + "\nHello\n", "", tab(url, "Hello", P::undetermined)},
      {"safari ignores further lines", F::safari, 0, url + "\nHello\nwhatever\n", "",
       tab(url, "Hello", P::undetermined)},
      {"no window: empty answer", F::safari, 0, "", "", Failed{}},
      {"no window: only a line feed", F::chrome, 0, "\n", "", Failed{}},
      {"blank address line", F::chrome, 0, "  \nTitle\nnormal\n", "", Failed{}},
      {"refused automation", F::chrome, 1 << 8, "",
       "execution error: Not authorized to send Apple events to Google Chrome. (-1743)\n", NotPermitted{}},
      {"other script error", F::chrome, 1 << 8, "", "execution error: (-600)\n", Failed{}},
      {"ended by a signal, with -1743", F::safari, 9, "", "(-1743)", NotPermitted{}},
      {"ended by a signal", F::safari, 9, url + "\n", "", Failed{}},
      {"-1743 on success is no refusal", F::safari, 0, url + "\n", "(-1743)", tab(url, nullopt, P::undetermined)},
      {"invalid UTF-8 output", F::chrome, 0, "https://e.com/\xff\nT\nnormal\n", "", Failed{}},
      {"invalid UTF-8 error text hides -1743", F::chrome, 1 << 8, "", "(-1743) \xc3", Failed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BrowserRead got = interpret_browser_output(c.family, c.status, c.out, c.err);
    EXPECT_EQ(browser_read_name(got), browser_read_name(c.want));
    EXPECT_EQ(got, c.want);
  }
}

TEST(BrowserReadTask, ReadsThenLetsGoOfTheBackEnd) {
  auto fake = std::make_shared<testing::FakeCapture>();
  fake->set_browser_read("com.google.chrome", tab("https://a.example", "A", PrivateFlag::no));
  std::weak_ptr<testing::FakeCapture> watch = fake;
  std::shared_ptr<ActivityCapture> handed = fake;
  fake.reset();
  BrowserRead read = browser_read_task(std::move(handed), AppIdentity{"com.google.chrome", "Chrome"});
  EXPECT_EQ(read, BrowserRead(tab("https://a.example", "A", PrivateFlag::no)));
  // The task held the last reference; it is gone once the task returns.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vesk::capture
