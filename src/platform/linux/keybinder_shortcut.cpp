#include "platform/linux/keybinder_shortcut.h"

#include "platform/global_shortcut.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <fmt/format.h>

#include <cctype>
#include <list>
#include <utility>

namespace vesk::platform::linux_desktop {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view modifier_of(std::string_view word) {
  std::string w = lower(word);
  if (w == "alt" || w == "option") return "<Alt>";
  if (w == "super" || w == "command" || w == "cmd") return "<Super>";
  if (w == "control" || w == "ctrl") return "<Control>";
  if (w == "shift") return "<Shift>";
  return {};
}

class KeybinderShortcut final : public GlobalShortcut {
 public:
  std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                     std::function<void()> on_press) override {
    auto accelerator = shortcut_accelerator(shortcut);
    if (!accelerator) return std::unexpected(accelerator.error());
    if (!initialised_) {
      if (!gdk_display_get_default()) return std::unexpected(std::string("no display"));
      keybinder_init();
      initialised_ = true;
    }
    if (!keybinder_supported()) return std::unexpected(std::string("global shortcuts need an X11 display"));
    if (held_by_another_client(*accelerator)) return std::unexpected(std::string(kTaken));
    // Kept for the process's life: keybinder holds the pointer while the grab lasts.
    auto& handler = handlers_.emplace_back(std::move(on_press));
    if (!keybinder_bind(accelerator->c_str(), &KeybinderShortcut::on_key, &handler)) {
      handlers_.pop_back();
      return std::unexpected(std::string(kTaken));
    }
    return {};
  }

 private:
  static constexpr const char* kTaken = "the key combination is taken by another program";

  // The X server answers a grab that another client holds with BadAccess, and keybinder
  // reports success all the same; so the combination is grabbed here once first, with the
  // lock-key variants keybinder grabs too, and the answer waited for.
  static bool held_by_another_client(const std::string& accelerator) {
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &mods);
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(display), &mods);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    KeyCode code = XKeysymToKeycode(x, keyval);
    if (code == 0) return false;
    unsigned int real = mods & 0xff;  // Shift, Lock, Control and Mod1..Mod5
    Window root = DefaultRootWindow(x);
    const unsigned int variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    gdk_x11_display_error_trap_push(display);
    for (unsigned int v : variants) XGrabKey(x, code, real | v, root, False, GrabModeAsync, GrabModeAsync);
    bool refused = gdk_x11_display_error_trap_pop(display) != 0;
    gdk_x11_display_error_trap_push(display);
    for (unsigned int v : variants) XUngrabKey(x, code, real | v, root);
    gdk_x11_display_error_trap_pop_ignored(display);
    return refused;
  }

  static void on_key(const char*, void* data) {
    auto* handler = static_cast<std::function<void()>*>(data);
    if (*handler) (*handler)();
  }

  bool initialised_ = false;
  std::list<std::function<void()>> handlers_;
};

}  // namespace

std::expected<std::string, std::string> shortcut_accelerator(std::string_view shortcut) {
  std::string accelerator;
  std::string_view rest = shortcut;
  while (true) {
    auto plus = rest.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view word = rest.substr(0, plus);
    std::string_view modifier = modifier_of(word);
    if (modifier.empty()) return std::unexpected(fmt::format("unknown modifier \"{}\"", word));
    accelerator += modifier;
    rest = rest.substr(plus + 1);
  }
  if (rest.empty()) return std::unexpected(std::string("no key"));
  std::string key = rest.size() == 1 ? lower(rest) : std::string(rest);
  if (gdk_keyval_from_name(key.c_str()) == GDK_KEY_VoidSymbol)
    return std::unexpected(fmt::format("unknown key \"{}\"", rest));
  return accelerator + key;
}

}  // namespace vesk::platform::linux_desktop

namespace vesk::platform {

std::shared_ptr<GlobalShortcut> make_global_shortcut() {
  return std::make_shared<linux_desktop::KeybinderShortcut>();
}

}  // namespace vesk::platform
