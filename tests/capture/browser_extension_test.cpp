// Our extension's side of the browser read, without a browser: the Linux names of the
// browsers, the extension's id from its key, native messaging's frames, and the strict
// reading of the messages the host relays.
#include "capture/browser_extension.h"
#include "capture/browser_tab.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;
using std::nullopt;

TEST(LinuxBrowserTable, ThePackagesAndChannelsMapToTheirFamilies) {
  const std::pair<const char*, BrowserFamily> cases[] = {
      {"google-chrome", BrowserFamily::chrome},          {"google-chrome-beta", BrowserFamily::chrome},
      {"google-chrome-unstable", BrowserFamily::chrome}, {"brave-browser", BrowserFamily::brave},
      {"brave-browser-beta", BrowserFamily::brave},      {"brave-browser-nightly", BrowserFamily::brave},
      {"microsoft-edge", BrowserFamily::edge},           {"microsoft-edge-beta", BrowserFamily::edge},
      {"microsoft-edge-dev", BrowserFamily::edge},
  };
  for (const auto& [id, family] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(is_known_browser(id), family);
    EXPECT_TRUE(is_extension_browser(id));
  }
  // The macOS ids keep their scripts; Chromium itself, Firefox and the Flatpak ids are not read
  // through the extension.
  for (const char* id : {"com.google.chrome", "com.brave.browser", "com.microsoft.edgemac", "chromium", "firefox",
                         "Google-chrome", "com.microsoft.edge"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(is_extension_browser(id));
  }
  EXPECT_EQ(is_known_browser("chromium"), nullopt);
  EXPECT_EQ(is_known_browser("Google-chrome"), nullopt);
}

TEST(ExtensionId, ComesFromTheKeyAsTheBrowserDerivesIt) {
  std::ifstream in(VESK_TEST_EXTENSION_KEY);
  std::stringstream key;
  key << in.rdbuf();
  std::string text = key.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // The id chromium showed for the extension loaded with this key.
  EXPECT_EQ(extension_id_from_key(text), "ecoamiephlpnnmallgapeplibakkciho");
  EXPECT_EQ(extension_origin("ecoamiephlpnnmallgapeplibakkciho"),
            "chrome-extension://ecoamiephlpnnmallgapeplibakkciho/");
  EXPECT_EQ(extension_id_from_key(""), nullopt);
  EXPECT_EQ(extension_id_from_key("not base64!"), nullopt);
  EXPECT_EQ(manifest_key(R"({"name":"Vesk","key":"QUJD"})"), "QUJD");
  EXPECT_EQ(manifest_key(R"({"name":"Vesk"})"), nullopt);
  EXPECT_EQ(manifest_key("{"), nullopt);
}

TEST(ExtensionId, OfAFolderLoadedUnpackedComesFromItsRealPath) {
  // The id chromium gave a keyless extension it loaded, through a link, from this folder.
  EXPECT_EQ(extension_id_from_path("/tmp/vesk id probe/Vesk.app/Contents/Resources/browser-extension"),
            "ffgcemoehefamahclledicmhmifoefpj");

  test::TempFolder dir("vesk-ext-id");
  const fs::path real = dir / "Vesk.app" / "Contents" / "Resources" / "browser-extension";
  fs::create_directories(real);
  fs::create_directory_symlink(dir / "Vesk.app", dir / "link");
  const fs::path linked = dir / "link" / "Contents" / "Resources" / "browser-extension";
  EXPECT_EQ(extension_id_of_folder(linked), nullopt) << "no manifest";

  std::ifstream in(VESK_TEST_EXTENSION_KEY);
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!key.empty() && (key.back() == '\n' || key.back() == ' ')) key.pop_back();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      // Without a key, the real path's id, whichever way the folder is reached.
      {R"({"name":"Vesk"})", extension_id_from_path(fs::canonical(real).native())},
      // With one, the key's id, wherever the folder is.
      {R"({"name":"Vesk","key":")" + key + R"("})", "ecoamiephlpnnmallgapeplibakkciho"},
      {R"({"name":"Vesk","key":"not base64!"})", nullopt},
      {R"({"name":"Vesk","key":7})", nullopt},
      {"{", nullopt},
  };
  for (const auto& [manifest, id] : cases) {
    SCOPED_TRACE(manifest);
    std::ofstream(real / "manifest.json", std::ios::trunc) << manifest;
    EXPECT_EQ(extension_id_of_folder(linked), id);
    EXPECT_EQ(extension_id_of_folder(real), id);
  }
  EXPECT_NE(extension_id_from_path(fs::canonical(real).native()), extension_id_from_path(linked.native()));
}

std::string length_bytes(std::uint32_t n) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &n, 4);
  return out;
}

TEST(NativeFrames, CutAStreamIntoMessagesAndBreakOnALengthOutOfBounds) {
  EXPECT_EQ(native_frame("{}"), length_bytes(2) + "{}");

  NativeFrameReader reader;
  const std::string stream = native_frame(R"({"a":1})") + native_frame(R"({"b":2})");
  // Byte by byte, the messages come whole and in order.
  std::vector<std::string> got;
  for (char c : stream)
    for (auto& m : reader.feed(std::string_view(&c, 1))) got.push_back(m);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));
  EXPECT_FALSE(reader.broken());

  for (std::uint32_t bad : {std::uint32_t{0}, std::uint32_t(kMaxNativeMessage + 1), std::uint32_t{0xffffffff}}) {
    SCOPED_TRACE(bad);
    NativeFrameReader r;
    EXPECT_TRUE(r.feed(native_frame("{}") + length_bytes(bad) + "{}").size() == 1);
    EXPECT_TRUE(r.broken());
    EXPECT_TRUE(r.feed(native_frame("{}")).empty()) << "nothing after a broken length is a message";
  }
  NativeFrameReader largest;
  EXPECT_EQ(largest.feed(native_frame(std::string(kMaxNativeMessage, 'x'))).size(), 1u);
}

TEST(HostMessages, TheHelloAndTheQueryHaveExactlyTheirShape) {
  EXPECT_EQ(parse_host_hello(host_hello(4242)), 4242);
  for (const char* bad : {R"({"browserPid":0})", R"({"browserPid":-3})", R"({"browserPid":1.5})",
                          R"({"browserPid":"12"})", R"({"browserPid":12,"x":1})", R"([12])", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_host_hello(bad), nullopt);
  }
  EXPECT_EQ(browser_query(7, true), R"({"id":7,"includePrivate":true})");
  EXPECT_TRUE(is_browser_query(browser_query(7, false)));
  for (const char* bad : {R"({"id":7})", R"({"id":-1,"includePrivate":true})", R"({"id":7,"includePrivate":1})",
                          R"({"id":7,"includePrivate":true,"eval":"x"})", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_browser_query(bad));
  }
}

struct ReplyCase {
  const char* label;
  const char* json;
  BrowserRead want;
};

TEST(ExtensionReply, GivesATabOnlyForTheFocusedWindowWithAnAddress) {
  const ReplyCase cases[] = {
      {"a normal window", R"({"id":3,"focused":true,"private":false,"url":" https://a.example/x ","title":" A "})",
       BrowserTab{"https://a.example/x", "A", PrivateFlag::no}},
      {"a private window", R"({"id":3,"focused":true,"private":true,"url":"https://p.example/","title":""})",
       BrowserTab{"https://p.example/", nullopt, PrivateFlag::yes}},
      // The reply is framed: a line feed in a title is part of the title (the script's
      // answer of three lines failed on it).
      {"a title with a line feed",
       R"({"id":3,"focused":true,"private":false,"url":"https://a.example/","title":"One\nTwo"})",
       BrowserTab{"https://a.example/", "One\nTwo", PrivateFlag::no}},
      {"no title", R"({"id":3,"focused":true,"private":false,"url":"https://a.example/"})",
       BrowserTab{"https://a.example/", nullopt, PrivateFlag::no}},
      // A private window the extension may not see is in front: it names the last normal one.
      {"not focused", R"({"id":3,"focused":false,"private":false,"url":"https://a.example/","title":"A"})", Failed{}},
      // A private window in front while private windows are not included: no address.
      {"private without address", R"({"id":3,"focused":true,"private":true})", Failed{}},
      {"empty address", R"({"id":3,"focused":true,"private":false,"url":"  "})", Failed{}},
      {"another question's answer", R"({"id":4,"focused":true,"private":false,"url":"https://a.example/"})", Failed{}},
      {"an unknown key", R"({"id":3,"focused":true,"private":false,"url":"https://a.example/","tabs":[]})", Failed{}},
      {"a flag not boolean", R"({"id":3,"focused":1,"private":false,"url":"https://a.example/"})", Failed{}},
      {"no private flag", R"({"id":3,"focused":true,"url":"https://a.example/"})", Failed{}},
      {"an address not text", R"({"id":3,"focused":true,"private":false,"url":5})", Failed{}},
      {"not JSON", R"({"id":3,"focused":true)", Failed{}},
      {"not an object", R"([3,true])", Failed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(interpret_extension_reply(c.json, 3), c.want);
  }
  bool matched = true;
  (void)interpret_extension_reply(R"({"id":4,"focused":true,"private":false})", 3, &matched);
  EXPECT_FALSE(matched);
  EXPECT_TRUE(is_extension_reply(R"({"id":4,"focused":false,"private":false})"));
  EXPECT_FALSE(is_extension_reply(R"({"id":4,"focused":false})"));
}

TEST(ExtensionReply, TheScriptsAnswerStillFailsOnALineFeedInTheTitle) {
  // The macOS scripts' answer keeps its line rule: the framed reply above mends the Linux read.
  EXPECT_EQ(interpret_browser_output(BrowserFamily::chrome, 0, "https://a.example/\nOne\nTwo\nnormal\n", ""),
            BrowserRead(Failed{}));
}

}  // namespace
}  // namespace vesk::capture
