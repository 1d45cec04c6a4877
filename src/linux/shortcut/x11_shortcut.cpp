#include "linux/shortcut/x11_shortcut.h"

#include "platform/global_shortcut.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <cctype>
#include <list>
#include <utility>

namespace vesk::platform::linux_impl {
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

constexpr const char* kTaken = "the key combination is taken by another program";

// Caps Lock and Num Lock do not change what a combination means, so each grab is taken
// with every mix of the two.
constexpr unsigned int kLocks = LockMask | Mod2Mask;
constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned int kCoreModifiers = 0xff;  // Shift, Lock, Control and Mod1..Mod5

// The grab is ours, on the root window of the toolkit's display, kept from registration
// to destruction. A change of the keyboard (another keyboard's first key, a new layout)
// moves the grab only when the key's code changed, and takes the new one before letting
// the old go: a press made while the change is handled is never lost.
class X11Shortcut final : public GlobalShortcut {
 public:
  ~X11Shortcut() override {
    if (!display_) return;
    for (const auto& b : bindings_) ungrab(b.code, b.mods);
    gdk_window_remove_filter(gdk_get_default_root_window(), &X11Shortcut::on_event, this);
    if (keys_changed_) g_signal_handler_disconnect(keymap(), keys_changed_);
    XFlush(x());
  }

  std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                     std::function<void()> on_press) override {
    auto accelerator = shortcut_accelerator(shortcut);
    if (!accelerator) return std::unexpected(accelerator.error());
    if (!display_) {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return std::unexpected(std::string("no display"));
      if (!GDK_IS_X11_DISPLAY(display)) return std::unexpected(std::string("global shortcuts need an X11 display"));
      display_ = display;
      gdk_window_add_filter(gdk_get_default_root_window(), &X11Shortcut::on_event, this);
      keys_changed_ = g_signal_connect(keymap(), "keys-changed", G_CALLBACK(&X11Shortcut::on_keys_changed), this);
    }
    Binding b;
    gtk_accelerator_parse(accelerator->c_str(), &b.keyval, &b.virtual_mods);
    b.mods = real_modifiers(b.virtual_mods);
    b.code = XKeysymToKeycode(x(), b.keyval);
    if (b.code == 0) return std::unexpected(fmt::format("no key of this keyboard types \"{}\"", *accelerator));
    if (!grab(b.code, b.mods)) return std::unexpected(std::string(kTaken));
    b.on_press = std::move(on_press);
    bindings_.push_back(std::move(b));
    return {};
  }

 private:
  struct Binding {
    guint keyval = 0;
    GdkModifierType virtual_mods{};
    unsigned int mods = 0;  // the core modifiers that carry `virtual_mods` today
    KeyCode code = 0;
    std::function<void()> on_press;
  };

  Display* x() const { return GDK_DISPLAY_XDISPLAY(display_); }
  GdkKeymap* keymap() const { return gdk_keymap_get_for_display(display_); }

  unsigned int real_modifiers(GdkModifierType virtual_mods) const {
    gdk_keymap_map_virtual_modifiers(keymap(), &virtual_mods);
    return static_cast<unsigned int>(virtual_mods) & kCoreModifiers;
  }

  // The X server refuses a grab that another client holds with BadAccess, which only a
  // round trip brings back; a refused grab leaves none of its variants behind.
  bool grab(KeyCode code, unsigned int mods) const {
    Window root = DefaultRootWindow(x());
    gdk_x11_display_error_trap_push(display_);
    for (unsigned int v : kLockVariants) XGrabKey(x(), code, mods | v, root, False, GrabModeAsync, GrabModeAsync);
    const bool refused = gdk_x11_display_error_trap_pop(display_) != 0;
    if (refused) ungrab(code, mods);
    return !refused;
  }

  void ungrab(KeyCode code, unsigned int mods) const {
    Window root = DefaultRootWindow(x());
    gdk_x11_display_error_trap_push(display_);
    for (unsigned int v : kLockVariants) XUngrabKey(x(), code, mods | v, root);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<X11Shortcut*>(data);
    const unsigned int state = event->xkey.state & kCoreModifiers & ~kLocks;
    for (const auto& b : self->bindings_) {
      if (event->xkey.keycode != b.code || state != b.mods) continue;
      auto on_press = b.on_press;  // the callback may register another shortcut
      if (on_press) on_press();
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  static void on_keys_changed(GdkKeymap*, gpointer data) {
    auto* self = static_cast<X11Shortcut*>(data);
    for (auto& b : self->bindings_) {
      const KeyCode code = XKeysymToKeycode(self->x(), b.keyval);
      const unsigned int mods = self->real_modifiers(b.virtual_mods);
      if ((code == b.code && mods == b.mods) || code == 0) continue;
      if (!self->grab(code, mods)) continue;  // keep the old grab rather than none
      self->ungrab(b.code, b.mods);
      b.code = code;
      b.mods = mods;
    }
  }

  GdkDisplay* display_ = nullptr;
  gulong keys_changed_ = 0;
  std::list<Binding> bindings_;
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

std::shared_ptr<GlobalShortcut> make_x11_shortcut() { return std::make_shared<X11Shortcut>(); }

}  // namespace vesk::platform::linux_impl
