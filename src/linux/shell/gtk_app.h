// The App seam on GTK 3 + WebKitGTK 4.1: windows by label, each a web view showing the
// embedded interface through the app's own scheme, the page bridge, monitors, theme,
// the main thread, the opener, exit and restart.
#pragma once

#include "linux/shell/gtk_window.h"
#include "platform/app.h"
#include "platform/web_commands.h"
#include "webui/app_context.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::platform::linux_impl {

inline constexpr std::string_view kAppScheme = "vesk-app";
inline constexpr std::string_view kAppOrigin = "vesk-app://localhost";

class GtkApp final : public App {
 public:
  struct Options {
    const webui::AppContext* context = nullptr;
    // The program's own commands; without one they are refused.
    CommandDispatcher dispatcher;
    // The process's arguments, for a restart.
    std::vector<std::string> argv;
    // Web data kept in memory only (tests).
    bool ephemeral = false;
  };

  // GTK must be initialised; the calling thread becomes the main thread. Windows made
  // from here on carry the program's identity (`kProgramIdentity`).
  explicit GtkApp(Options options);
  ~GtkApp() override;

  // Creates the windows the configuration marks for creation at start (the panel).
  [[nodiscard]] ShellResult create_configured_windows();
  // Runs the event loop until `exit`; returns its code.
  int run();

  std::shared_ptr<Window> window(std::string_view label) override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& spec) override;
  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::shared_ptr<TrayItem> tray_item(std::string_view id) override;
  std::expected<std::shared_ptr<TrayItem>, std::string> create_tray_item(const TrayItemSpec& spec) override;
  // Main thread: a modal message dialog kept above the other windows.
  std::expected<bool, std::string> confirm(const Confirmation& question) override;
  void emit(std::string_view event, std::string_view payload) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override;
  bool run_on_main(std::function<void()> fn) override;
  ShellResult open_url(std::string_view url, std::optional<std::string_view> program = std::nullopt) override;
  std::expected<std::filesystem::path, std::string> app_cache_dir() const override;
  std::expected<std::filesystem::path, std::string> executable_path() const override;
  bool exit(int code) override;
  ShellResult restart(const std::filesystem::path& path) override;

  // Main thread: the web view of the window labelled `label`, or nullptr.
  WebKitWebView* web_view(std::string_view label);
  // Main thread: shows `html` as if served from `base_uri`, past the navigation guard.
  // Tests use it to put a page of another origin in front of the bridge.
  [[nodiscard]] ShellResult load_foreign_html(std::string_view label, const std::string& html,
                                              const std::string& base_uri);

  // What each window's signals carry.
  struct MessageContext;

 private:
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_theme_changed(GObject*, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);

  std::shared_ptr<GtkShellWindow> shell_window(std::string_view label);
  void handle_message(GtkShellWindow& window, const std::string& text, CommandReply reply);
  CommandResult shell_command(GtkShellWindow& window, const std::string& name, const std::string& args_json);
  void deliver_event(std::string_view label, std::string_view event, std::string_view payload, bool to_all);

  Options options_;
  // Gives every window the program's identity; null when it could not be registered.
  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  int exit_code_ = 0;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  gulong theme_handlers_[2] = {0, 0};
  std::mutex trays_mutex_;
  std::map<std::string, std::shared_ptr<TrayItem>, std::less<>> trays_;
};

// What every window of the program is known by to the desktop and to the activity capture:
// the program name, the WM_CLASS, the application id and the Wayland app id. It matches the
// installed desktop entry "ai.vesk.desktop.desktop", so a shell maps the windows to it.
inline constexpr std::string_view kProgramIdentity = webui::kIdentifier;

// The page's own answer to a shell query, as JSON text (for the bridge's window queries).
std::string monitor_json(const Monitor& monitor);

}  // namespace vesk::platform::linux_impl
