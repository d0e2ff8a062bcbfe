// Keystroke-to-echo of the local terminal beside a VTE terminal, in one run on one display.
//
// Both run the same child: the user's login shell with "-l", told to `exec cat`, so every key is echoed by
// the pseudo-terminal itself. A real key event goes to the X server (XTest) for the focused window: the
// browser's, whose pane has the focus, or a GtkWindow of this process holding a VteTerminal. The time runs
// from just before the event is sent to the moment the echoed character is in the terminal's buffer: for
// VTE when its contents change with the cursor one column on, for the pane when xterm.js has parsed the
// echo (the page's clock; both are the system's wall clock, read to the millisecond). Each key is erased
// again by BackSpace before the next. Rounds alternate between the two; the figure is the ratio of p50s.
// Each time is also split where the toolkit sees the key (GTK's key event on the VTE window, the page's
// keydown in the pane): the delivery before it and the echo path after it.
// Needs a display: run it inside scripts/with-test-display.
#include <gtk/gtk.h>
#include <signal.h>
#include <vte/vte.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/pty.h"
#include "shell/e2e/browser_support.h"

// Last: X11's headers define macros (None, True, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

namespace {
namespace fs = std::filesystem;
namespace qt = quorvel::test;
using quorvel::shell::test::Browser;
using quorvel::shell::test::eventually;
using namespace std::chrono_literals;

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A key pressed and released on the X server, as a keyboard would.
class Keys {
 public:
  Keys() : x_(XOpenDisplay(nullptr)) {}
  ~Keys() {
    if (x_) XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }
  void press(KeySym sym) {
    KeyCode code = XKeysymToKeycode(x_, sym);
    XTestFakeKeyEvent(x_, code, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, False, CurrentTime);
    XFlush(x_);
  }
  void focus(Window w) {
    XSetInputFocus(x_, w, RevertToParent, CurrentTime);
    XSync(x_, False);
  }

 private:
  Display* x_;
};

class VteEcho {
 public:
  explicit VteEcho(const fs::path& shell) {
    window_ = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window_), "VTE echo");
    terminal_ = VTE_TERMINAL(vte_terminal_new());
    vte_terminal_set_size(terminal_, 80, 24);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(terminal_));
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer self) {
                       auto* echo = static_cast<VteEcho*>(self);
                       if (echo->key_at_ < 0) echo->key_at_ = wall_ms();
                       return FALSE;
                     }), this);
    gtk_widget_add_controller(window_, keys);
    g_signal_connect(terminal_, "contents-changed", G_CALLBACK(+[](VteTerminal*, gpointer self) {
                       static_cast<VteEcho*>(self)->changed();
                     }), this);
    gtk_window_present(GTK_WINDOW(window_));
    std::string path = shell.string();
    char* argv[] = {path.data(), const_cast<char*>("-l"), nullptr};
    vte_terminal_spawn_async(terminal_, VTE_PTY_DEFAULT, nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                             nullptr, -1, nullptr, nullptr, nullptr);
    while (!gtk_widget_get_realized(window_)) g_main_context_iteration(nullptr, TRUE);
    gtk_widget_grab_focus(GTK_WIDGET(terminal_));
  }
  Window xid() { return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window_))); }
  long column() {
    long col = 0, row = 0;
    vte_terminal_get_cursor_position(terminal_, &col, &row);
    return col;
  }
  void type(const std::string& text) { vte_terminal_feed_child(terminal_, text.data(), static_cast<gssize>(text.size())); }
  bool text_has(const std::string& needle) {
    char* text = vte_terminal_get_text(terminal_, nullptr, nullptr, nullptr);
    bool has = text && std::string(text).find(needle) != std::string::npos;
    g_free(text);
    return has;
  }
  // Iterates the loop until the cursor is at `col`; gives the wall-clock times of the key event and of the
  // change that put the cursor there.
  std::pair<double, double> until_column(long col) {
    want_ = col;
    at_ = -1;
    key_at_ = -1;
    while (at_ < 0) g_main_context_iteration(nullptr, TRUE);
    return {key_at_, at_};
  }
  void spin_until(const std::function<bool()>& holds) {
    while (!holds()) g_main_context_iteration(nullptr, TRUE);
  }

 private:
  void changed() {
    if (at_ < 0 && column() == want_) at_ = wall_ms();
  }
  GtkWidget* window_ = nullptr;
  VteTerminal* terminal_ = nullptr;
  long want_ = -1;
  double at_ = -1, key_at_ = -1;
};

// The browser with its local terminal open in a workspace's folder (the confirmation answered by Return)
// and the pane's xterm.js told to note when the cursor reaches a column.
class PaneEcho {
 public:
  explicit PaneEcho(const fs::path& data)
      : browser_(data, {}, {{"HOME", (data / "home").string()}}) {}
  Browser& browser() { return browser_; }

  bool start(const fs::path& data, const fs::path& project) {
    Browser& b = browser_;
    if (!b.wait_ready()) return fail("the browser did not start: " + b.process().err_so_far());
    auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())});
    xid_ = std::strtoul(windows.out.c_str(), nullptr, 10);
    if (xid_ == 0) return fail("no browser window");
    std::size_t before = b.messages().size();
    b.eval("Quorvel.post({cmd: 'personal.workspace.save', name: 'Echo'})");
    auto saved = b.find_message_after(before, [](const quorvel::base::json& m) {
      return m.is_object() && m.value("type", "") == "personal" && m["workspaces"].size() == 1;
    });
    if (!saved) return fail("no workspace");
    std::string id = (*saved)["workspaces"][0]["id"].get<std::string>();
    fs::path file;
    for (const auto& e : fs::recursive_directory_iterator(data))
      if (e.path().filename() == "personal.json") file = e.path();
    std::ifstream in(file, std::ios::binary);
    auto personal = quorvel::base::json::parse(in);
    in.close();
    personal["workspaces"][0]["project_dir"] = project.string();
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << personal.dump(); }
    qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", std::to_string(xid_)});
    before = b.messages().size();
    b.eval("Quorvel.terminal.open('" + id + "')");
    std::optional<quorvel::base::json> started;
    for (int i = 0; i < 60 && !started; ++i) {
      qt::run_process("/usr/bin/xdotool", {"key", "Return"});
      started = b.find_message_after(before, [](const quorvel::base::json& m) {
        return m.is_object() && m.value("type", "") == "terminal.started";
      }, 2s);
    }
    if (!started) return fail("the terminal did not start: " + b.process().err_so_far());
    if (b.eval("(() => { const t = Quorvel.terminal.term(); window.echoWant = -1; window.echoAt = null; "
               "t.onWriteParsed(() => { if (window.echoAt === null && t.buffer.active.cursorX === window.echoWant) "
               "window.echoAt = Date.now(); }); "
               "document.addEventListener('keydown', () => { if (window.keyAt === null) window.keyAt = Date.now(); }, true); "
               "return 1; })()") != "1")
      return fail("no pane");
    return true;
  }
  Window xid() const { return xid_; }
  long column() { return std::strtol(browser_.eval("Quorvel.terminal.term().buffer.active.cursorX").c_str(), nullptr, 10); }
  bool text_has(const std::string& needle) {
    return browser_.eval("(() => { const buf = Quorvel.terminal.term().buffer.active; for (let i = 0; i < buf.length; i++)"
                         " if (buf.getLine(i).translateToString(true).includes(" + quorvel::base::json(needle).dump() +
                         ")) return true; return false; })()") == "true";
  }
  void type(const std::string& text) {
    browser_.eval("Quorvel.post({cmd: 'terminal.input', data: " + quorvel::base::json(text).dump() + "})");
  }
  void expect(long col) {
    browser_.eval("window.echoAt = null; window.keyAt = null; window.echoWant = " + std::to_string(col) + "; 1");
  }
  // The page's times of the key's keydown and of the parse that put the cursor at the expected column, once
  // that has come.
  std::pair<double, double> until_expected() {
    quorvel::base::json at;
    eventually([&] {
      at = browser_.eval_json("JSON.stringify(window.echoAt === null ? null : [window.keyAt, window.echoAt])");
      return at.is_array();
    });
    if (!at.is_array()) return {-1, -1};
    return {at[0].is_number() ? at[0].get<double>() : -1, at[1].get<double>()};
  }

 private:
  bool fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }
  Browser browser_;
  Window xid_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int keys = argc > 1 ? std::atoi(argv[1]) : 40;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!gtk_init_check()) {
    std::fprintf(stderr, "needs a display (run inside scripts/with-test-display)\n");
    return 1;
  }
  Keys x;
  if (!x.ok()) return 1;
  qt::TempDir data;
  fs::create_directories(data.path() / "home");
  fs::create_directories(data.path() / "project");
  ::setenv("HOME", (data.path() / "home").c_str(), 1);
  fs::path shell = quorvel::platform::login_shell();
  std::printf("child: %s -l, then exec cat; %d keys a round, %d rounds each; load average %s\n", shell.c_str(), keys,
              rounds, load_average().c_str());

  VteEcho vte(shell);
  vte.spin_until([&] { return vte.column() > 0; });  // the prompt
  vte.type("exec cat\n");
  vte.spin_until([&] { return vte.text_has("exec cat") && vte.column() == 0; });

  PaneEcho pane(data.path());
  if (!pane.start(data.path(), data.path() / "project")) return 1;
  eventually([&] { return pane.column() > 0; });
  pane.type("exec cat\n");
  eventually([&] { return pane.text_has("exec cat") && pane.column() == 0; });

  // Whole times, and the two parts either side of the toolkit's key event.
  struct Times {
    std::vector<double> whole, delivery, echo;
    void add(double sent, std::pair<double, double> key_and_echo) {
      whole.push_back(key_and_echo.second - sent);
      if (key_and_echo.first < 0) return;
      delivery.push_back(key_and_echo.first - sent);
      echo.push_back(key_and_echo.second - key_and_echo.first);
    }
    void append(const Times& o) {
      whole.insert(whole.end(), o.whole.begin(), o.whole.end());
      delivery.insert(delivery.end(), o.delivery.begin(), o.delivery.end());
      echo.insert(echo.end(), o.echo.begin(), o.echo.end());
    }
  };
  auto vte_round = [&] {
    Times t;
    x.focus(vte.xid());
    for (int i = 0; i < keys; ++i) {
      long col = vte.column();
      double t0 = wall_ms();
      x.press(XK_a);
      t.add(t0, vte.until_column(col + 1));
      x.press(XK_BackSpace);
      vte.until_column(col);
    }
    return t;
  };
  auto pane_round = [&] {
    Times t;
    x.focus(pane.xid());
    for (int i = 0; i < keys; ++i) {
      long col = pane.column();
      pane.expect(col + 1);
      double t0 = wall_ms();
      x.press(XK_a);
      t.add(t0, pane.until_expected());
      pane.expect(col);
      x.press(XK_BackSpace);
      pane.until_expected();
    }
    return t;
  };

  // One unmeasured round each warms both paths.
  vte_round();
  pane_round();
  Times all_vte, all_pane;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    Times v = vte_round(), p = pane_round();
    double pv = percentile(v.whole, 0.5), pp = percentile(p.whole, 0.5);
    std::printf("round %d: p50 VTE %.1f ms, local terminal %.1f ms (ratio %.2f)\n", r + 1, pv, pp, pv > 0 ? pp / pv : 0);
    all_vte.append(v);
    all_pane.append(p);
    if (pv > 0) ratios.push_back(pp / pv);
  }
  auto line = [](const char* who, const Times& t) {
    std::printf("%-15s n=%zu: key to echo p50 %.1f p95 %.1f ms; to the key event p50 %.1f ms, from it to the echo p50 %.1f ms\n",
                who, t.whole.size(), percentile(t.whole, 0.5), percentile(t.whole, 0.95), percentile(t.delivery, 0.5),
                percentile(t.echo, 0.5));
  };
  line("VTE", all_vte);
  line("local terminal", all_pane);
  std::printf("median of the rounds' p50 ratios (local terminal / VTE): %.2f; load average %s\n", percentile(ratios, 0.5),
              load_average().c_str());
  pane.browser().process().signal(SIGTERM);
  pane.browser().process().wait();
  return 0;
}
