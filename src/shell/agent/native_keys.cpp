#include "shell/agent/native_keys.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "webview/native.h"

// After everything else: Xlib's macros (None, Status, Bool) clash with other headers.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

#include "shell/agent/x_focus.h"

namespace quorvel::shell {
namespace {

// A release and a press of the same key in the same millisecond read as the key repeating: such a pair
// is a millisecond apart. Every other event goes out at once, so the engine takes keys as fast as it can.
constexpr unsigned long kRepeatSpacingMs = 1;
// The strokes of one call: the page sees them all before the next call sends more, so no more than these
// are ever on their way.
constexpr size_t kMaxStrokesPerCall = 200;

// What of our keys has reached the window: key releases sent and seen, and up to which release what is
// still on its way is dropped (keys of a call that has ended). On the browser's own display every key is
// ours.
struct KeyLedger {
  uint64_t sent = 0;
  uint64_t passed = 0;
  uint64_t drop_until = 0;
};

gboolean on_window_key_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* ledger = static_cast<KeyLedger*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_KEY_RELEASE) return ++ledger->passed <= ledger->drop_until;
  if (type == GDK_KEY_PRESS) return ledger->passed < ledger->drop_until;
  return FALSE;
}

// The window's ledger, watching its key events ahead of every widget in it from the first call on.
KeyLedger& key_ledger(GtkWindow* window) {
  constexpr const char* kName = "quorvel-key-ledger";
  if (auto* ledger = static_cast<KeyLedger*>(g_object_get_data(G_OBJECT(window), kName))) return *ledger;
  auto* ledger = new KeyLedger;
  g_object_set_data_full(G_OBJECT(window), kName, ledger, +[](gpointer p) { delete static_cast<KeyLedger*>(p); });
  GtkEventController* watch = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
  g_signal_connect(watch, "event", G_CALLBACK(on_window_key_event), ledger);
  gtk_widget_add_controller(GTK_WIDGET(window), watch);
  return *ledger;
}

GtkWindow* window_of(webview::WebView& view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(webview::native::web_view(view)));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

struct NamedKey {
  std::string_view dom;
  const char* x;
};
constexpr std::array<NamedKey, 27> kNamedKeys{{
    {"Enter", "Return"},   {"Tab", "Tab"},     {"Escape", "Escape"},       {"Backspace", "BackSpace"},
    {"Delete", "Delete"},  {"Space", "space"}, {"ArrowUp", "Up"},          {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"}, {"ArrowRight", "Right"}, {"Home", "Home"},      {"End", "End"},
    {"PageUp", "Prior"},   {"PageDown", "Next"}, {"Insert", "Insert"},     {"F1", "F1"},
    {"F2", "F2"},          {"F3", "F3"},       {"F4", "F4"},               {"F5", "F5"},
    {"F6", "F6"},          {"F7", "F7"},       {"F8", "F8"},               {"F9", "F9"},
    {"F10", "F10"},        {"F11", "F11"},     {"F12", "F12"},
}};

// A character's keysym: Latin-1 keysyms are their code points, the rest of Unicode is 0x1000000 above.
KeySym keysym_of(char32_t c) {
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  if (c == '\n') return XK_Return;
  if (c == '\t') return XK_Tab;
  return 0x01000000 | c;
}

// Key codes the keyboard map leaves empty, lent to characters it lacks. A code keeps its character until
// a later call needs the code for another, so a text's usual characters stay put between calls.
class SpareCodes {
 public:
  explicit SpareCodes(Display* dpy) : dpy_(dpy) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!syms) return;
    for (int code = min; code <= max; ++code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && syms[(code - min) * per + i] == NoSymbol;
      if (empty) free_.push_back(static_cast<KeyCode>(code));
    }
    XFree(syms);
  }
  Display* display() const { return dpy_; }
  bool is_spare(KeyCode code) const { return lent_codes_.contains(code) || std::ranges::find(free_, code) != free_.end(); }
  // The code lent to `sym`, lending one when needed (none when every code is taken by this call).
  KeyCode lend(KeySym sym, const std::set<KeyCode>& in_use) {
    if (auto it = lent_.find(sym); it != lent_.end()) return it->second;
    KeyCode code = 0;
    if (!free_.empty()) {
      code = free_.front();
      free_.pop_front();
    } else {
      auto oldest = std::ranges::find_if(order_, [&](KeySym s) { return !in_use.contains(lent_[s]); });
      if (oldest == order_.end()) return 0;
      code = lent_[*oldest];
      lent_.erase(*oldest);
      order_.erase(oldest);
    }
    KeySym both[2] = {sym, sym};  // the same with Shift held or not
    GdkDisplay* display = gdk_x11_lookup_xdisplay(dpy_);
    if (display) gdk_x11_display_error_trap_push(display);
    XChangeKeyboardMapping(dpy_, code, 2, both, 1);
    if (display) gdk_x11_display_error_trap_pop_ignored(display);
    lent_[sym] = code;
    lent_codes_.insert(code);
    order_.push_back(sym);
    return code;
  }

 private:
  Display* dpy_;
  std::deque<KeyCode> free_;
  std::map<KeySym, KeyCode> lent_;
  std::set<KeyCode> lent_codes_;
  std::deque<KeySym> order_;
};

SpareCodes& spare_codes(Display* dpy) {
  static SpareCodes* codes = nullptr;
  if (!codes || codes->display() != dpy) {
    delete codes;
    codes = new SpareCodes(dpy);
  }
  return *codes;
}

struct Planned {
  KeyCode code = 0;
  bool shift_level = false;  // the keysym is on the key's shifted level
};

}  // namespace

const char* x_keysym_name(std::string_view named) {
  for (const auto& k : kNamedKeys)
    if (k.dom == named) return k.x;
  return nullptr;
}

NativeKeysResult native_keys_in_view(webview::WebView& view, const std::vector<agent::AgentHost::KeyStroke>& strokes) {
  NativeKeysResult result;
  GtkWidget* widget = GTK_WIDGET(webview::native::web_view(view));
  GtkWindow* window = window_of(view);
  if (!window) return result;
  if (!gtk_widget_is_visible(widget) || !gtk_widget_get_mapped(widget) || view.is_held()) return result;
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(display)) return result;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) return result;
  result.applied = true;

  SpareCodes& spare = spare_codes(dpy);
  auto base_code = [&](KeySym sym) -> std::optional<Planned> {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0 || spare.is_spare(code)) return std::nullopt;
    if (XkbKeycodeToKeysym(dpy, code, 0, 0) == sym) return Planned{code, false};
    if (XkbKeycodeToKeysym(dpy, code, 0, 1) == sym) return Planned{code, true};
    return std::nullopt;
  };
  // Every code is mapped before the first key goes out: the toolkit reads the map anew once it sees the
  // change, and by then it holds every character of this call.
  std::vector<Planned> plan;
  std::set<KeyCode> in_use;
  for (const auto& stroke : strokes) {
    if (plan.size() == kMaxStrokesPerCall) break;
    KeySym sym = NoSymbol;
    if (!stroke.named.empty()) {
      const char* name = x_keysym_name(stroke.named);
      if (!name) break;
      sym = XStringToKeysym(name);
    } else {
      sym = keysym_of(stroke.character);
    }
    if (sym == NoSymbol) break;
    std::optional<Planned> planned = base_code(sym);
    if (!planned) {
      KeyCode code = spare.lend(sym, in_use);
      if (code == 0) break;
      planned = Planned{code, false};
    }
    in_use.insert(planned->code);
    plan.push_back(*planned);
  }

  take_x_focus(window);
  if (!gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);
  const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L), shift = XKeysymToKeycode(dpy, XK_Shift_L);
  const KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L), meta = XKeysymToKeycode(dpy, XK_Super_L);
  KeyLedger& ledger = key_ledger(window);
  KeyCode released = 0;
  auto key = [&](KeyCode code, bool down) {
    XTestFakeKeyEvent(dpy, code, down ? True : False, down && code == released ? kRepeatSpacingMs : CurrentTime);
    released = down ? 0 : code;
    if (!down) ++result.releases;
  };
  for (size_t i = 0; i < plan.size(); ++i) {
    const auto& stroke = strokes[i];
    std::vector<KeyCode> held;
    if (stroke.ctrl && control) held.push_back(control);
    if (stroke.alt && alt) held.push_back(alt);
    if ((stroke.shift || plan[i].shift_level) && shift) held.push_back(shift);
    if (stroke.meta && meta) held.push_back(meta);
    for (KeyCode code : held) key(code, true);
    key(plan[i].code, true);
    key(plan[i].code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, false);
  }
  ledger.sent += result.releases;
  XSync(dpy, False);
  // The toolkit hands input on at its next frame: one is asked for (see native_click.cpp).
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)))
    if (GdkFrameClock* clock = gdk_surface_get_frame_clock(surface))
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
  result.sent = plan.size();
  return result;
}

bool native_text_in_view(webview::WebView& view, const std::string& text) {
  WebKitWebView* web_view = webview::native::web_view(view);
  GtkWidget* widget = GTK_WIDGET(web_view);
  if (!window_of(view) || !gtk_widget_is_visible(widget) || !gtk_widget_get_mapped(widget) || view.is_held()) return false;
  // The caller sends it only once the page has seen the keys before it, which it must follow.
  webkit_web_view_execute_editing_command_with_argument(web_view, "InsertText", text.c_str());
  return true;
}

void end_native_keys(webview::WebView& view) {
  if (GtkWindow* window = window_of(view)) {
    KeyLedger& ledger = key_ledger(window);
    ledger.drop_until = ledger.sent;
  }
}

}  // namespace quorvel::shell
