// Whole-process start-up and delivery timings of the browser shell.
//
// 1. Process start to "chrome-ready" (the chrome's first "ready" command reaching the core), against
//    MiniBrowser (the same engine) opening a local page of the same size that signals the end of its script
//    by requesting a loopback address.
// 2. Process start to "chrome-ready" on one warmed profile, with Personal alone and with 7 saved open
//    browser instances beside it (each restored with its own store, database and session): the ratio of
//    medians (target: at most 1.5).
// 3. post_to_chrome to the chrome's handler and back (a round trip: an upper bound of the one-way time),
//    for a small message and for a "tabs" message with 200 tabs (the rail's re-render included), each
//    split by the page's clock into the message's arrival, the page's handlers, the layout read back and
//    the frame drawn after the answer.
// Run inside scripts/with-test-display: build/bench/shell/chrome_start [RUNS] | --delivery
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "chrome/chrome_page.h"
#include "instances/instances_file.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/chrome_view.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/event_loop.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"
#include "webview/host.h"

using namespace std::chrono;
using namespace std::chrono_literals;
namespace qt = quorvel::test;
namespace shell = quorvel::shell;

namespace {

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-48s n=%zu p50=%.1f ms p95=%.1f ms\n", what, ms.size(), pct(ms, 0.5), pct(ms, 0.95));
}

// A part of a round trip timed by the page's clock, which WebKit rounds to the millisecond: the mean of
// many rounded spans is still the span's own mean.
void report_part(const char* what, const std::vector<double>& ms) {
  double sum = 0;
  for (double x : ms) sum += x;
  std::printf("  %-46s mean=%.2f ms p95=%.1f ms\n", what, sum / static_cast<double>(ms.size()), pct(ms, 0.95));
}

std::vector<double> quorvel_starts(int runs) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    qt::TempDir data;
    qt::ProcessOptions o;
    o.env["XDG_DATA_HOME"] = data.path().string();
    o.env["QUORVEL_TEST_HOOK"] = "1";
    o.keep_stdin_open = true;
    auto t0 = steady_clock::now();
    qt::ChildProcess p(qt::quorvel_testing_executable(), {}, o);
    if (!p.wait_for_output("chrome-command: {\"cmd\":\"ready\"}\n", 60s)) {
      std::fprintf(stderr, "quorvel did not get ready: %s\n", p.err_so_far().c_str());
      continue;
    }
    out.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    p.signal(SIGTERM);
    p.wait();
  }
  return out;
}

// Starts of one profile folder, kept between runs (the first, unmeasured run makes its files): Personal
// alone, or with `separate` saved open instances that the start restores.
std::vector<double> profile_starts(int runs, int separate) {
  qt::TempDir data;
  if (separate > 0) {
    quorvel::instances::InstancesFile file;
    file.instances.push_back({0, "Personal", 0, false, false});
    for (int i = 1; i <= separate; ++i)
      file.instances.push_back({static_cast<uint64_t>(i), "Instance " + std::to_string(i), 0, false, false});
    file.next_id = static_cast<uint64_t>(separate) + 1;
    std::filesystem::create_directories(data.path() / "quorvel");
    std::ofstream(data.path() / "quorvel" / quorvel::instances::kInstancesFileName)
        << quorvel::instances::instances_file_text(file);
  }
  std::vector<double> out;
  for (int i = 0; i <= runs; ++i) {
    qt::ProcessOptions o;
    o.env["XDG_DATA_HOME"] = data.path().string();
    o.env["QUORVEL_TEST_HOOK"] = "1";
    o.keep_stdin_open = true;
    auto t0 = steady_clock::now();
    qt::ChildProcess p(qt::quorvel_testing_executable(), {}, o);
    if (!p.wait_for_output("chrome-command: {\"cmd\":\"ready\"}\n", 60s)) {
      std::fprintf(stderr, "quorvel did not get ready: %s\n", p.err_so_far().c_str());
      continue;
    }
    if (i > 0) out.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    p.signal(SIGTERM);
    p.wait();
  }
  return out;
}

// Accepts one connection on 127.0.0.1 and notes when it arrived.
struct ReadyServer {
  int fd = -1;
  int port = 0;
  ReadyServer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~ReadyServer() { close(fd); }
  // The arrival of the request, or nothing after 60 s.
  std::optional<steady_clock::time_point> wait() {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 60'000) <= 0) return std::nullopt;
    int c = accept(fd, nullptr, nullptr);
    auto at = steady_clock::now();
    const char reply[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (c >= 0) {
      (void)!write(c, reply, sizeof reply - 1);
      close(c);
    }
    return at;
  }
};

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser";

std::vector<double> minibrowser_starts(int runs) {
  std::vector<double> out;
  qt::TempDir dir;
  for (int i = 0; i < runs; ++i) {
    ReadyServer server;
    std::string page = quorvel::chrome::render_chrome_html(false, "system");
    // The same document, ending its script by a loopback request instead of the "ready" command.
    std::string signal = "<script>location.href='http://127.0.0.1:" + std::to_string(server.port) + "/ready';</script>";
    page.insert(page.rfind("</body>"), signal);
    auto file = dir.path() / "page.html";
    std::ofstream(file) << page;
    qt::ProcessOptions o;
    o.env["XDG_DATA_HOME"] = (dir.path() / ("mb" + std::to_string(i))).string();
    auto t0 = steady_clock::now();
    qt::ChildProcess p(kMiniBrowser, {"file://" + file.string()}, o);
    auto arrived = server.wait();
    if (!arrived) {
      std::fprintf(stderr, "MiniBrowser did not finish the page: %s\n", p.err_so_far().c_str());
      continue;
    }
    out.push_back(duration<double, std::milli>(*arrived - t0).count());
    p.signal(SIGTERM);
    p.wait();
  }
  return out;
}

// The 200-tab strip as the tab model writes it (the keys of its tab objects, in their order), with three
// groups of five tabs and tab `active` shown; `loading` marks one tab as loading, as a load's start would.
std::string strip_message(int active, int loading) {
  quorvel::base::json groups = quorvel::base::json::array();
  const char* colours[] = {"blue", "green", "orange"};
  for (int g = 0; g < 3; ++g) {
    quorvel::base::json ids = quorvel::base::json::array();
    for (int i = 0; i < 5; ++i) ids.push_back(20 + g * 40 + i + 1);
    groups.push_back({{"collapsed", false}, {"color", colours[g]}, {"id", g + 1}, {"name", "Gruppe " + std::to_string(g + 1)}, {"tabs", ids}});
  }
  std::string out = "{\"active\":" + std::to_string(active) + ",\"can_reopen\":true,\"groups\":" + groups.dump() +
                    ",\"recent\":[" + std::to_string(active) + ",1,2],\"tabs\":[";
  for (int i = 1; i <= 200; ++i) {
    std::string host = "www.example" + std::to_string(i) + ".de";
    quorvel::base::json tab = {
        {"discarded", i % 3 == 0},
        {"document_ready", i != loading},
        {"error_document", false},
        {"host", host},
        {"icon", "i" + std::string(16 - std::to_string(i).size(), '0') + std::to_string(i)},
        {"id", i},
        {"loading", i == loading},
        {"navigation_error", nullptr},
        {"off_pin", false},
        {"opener", nullptr},
        {"pinned", i <= 3},
        {"private", i % 50 == 0},
        {"score", i % 4 == 0 ? quorvel::base::json(nullptr) : quorvel::base::json(i % 100)},
        {"spoof_warn", i % 37 == 0},
        {"title", "Ein ziemlich langer Seitentitel – Nachrichten aus Köln " + std::to_string(i)},
        {"url", "https://" + host + "/artikel/2026/12/nachricht-" + std::to_string(i)},
        {"verdict", i % 4 == 0 ? quorvel::base::json(nullptr) : quorvel::base::json(i % 2 ? "unlikely_ai" : "likely_ai")}};
    if (i > 1) out += ',';
    out += tab.dump();
  }
  out += "],\"type\":\"tabs\"}";
  return out;
}

// One small icon for each of the 200 tabs, under the keys `strip_message` names.
quorvel::base::json strip_icons() {
  quorvel::base::json icons = quorvel::base::json::object();
  for (int i = 1; i <= 200; ++i) {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'><rect width='16' height='16' rx='3' fill='#" +
                      fmt::format("{:02x}{:02x}{:02x}", (i * 53) % 256, (i * 97) % 256, (i * 151) % 256) + "'/></svg>";
    icons["i" + std::string(16 - std::to_string(i).size(), '0') + std::to_string(i)] =
        "data:image/svg+xml;base64," +
        quorvel::base::base64_encode(std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()));
  }
  return {{"type", "icons"}, {"icons", icons}, {"reset", false}};
}

// post_to_chrome to the chrome's answer, as a user meets it: the chrome page holds the rail of 200 tabs,
// every message changes what a tab switch or a load changes (the tab shown, one tab loading), and the
// answer is posted once every "tabs" handler has run and the page's style and layout are brought up to date
// (read back from the rail), so the rail's re-render is inside the round trip.
void delivery() {
  quorvel::webview::HostConfig host;
  qt::TempDir dir;
  host.default_data_dir = dir.path() / "web";
  if (!quorvel::webview::start_host(host)) return;
  auto window = quorvel::webview::Window::create({.width = 1320, .height = 840});
  if (!window) return;
  shell::BrowserContext ctx;
  shell::EventLoop loop(ctx);
  quorvel::webview::WebContext context;
  auto chrome = shell::build_chrome_webview(*window, context, loop.proxy(0),
                                            shell::ChromeViewOptions{.width = 1320, .height = 840});
  if (!chrome) return;
  auto* view = chrome->view.get();
  ctx.eval_in_chrome = [view](std::string s) { (void)view->evaluate_script(std::move(s)); };
  bool ready = false;
  uint64_t acked = 0;
  int rows = 0;
  // Where each round trip went, by the page's clock (milliseconds since the epoch, as the bench's own):
  // the script's arrival at the page's receiver, the end of the page's own handlers, the end of the layout
  // read, and the end of the frame drawn after the answer.
  struct Split {
    double sent = 0, entered = 0, handled = 0, laid = 0, painted = 0, painted_seen = 0;
  };
  std::vector<Split> splits(201);
  auto epoch_ms = [] { return duration<double, std::milli>(system_clock::now().time_since_epoch()).count(); };
  ctx.observe_command = [&](std::string_view body) {
    if (body == R"({"cmd":"ready"})") ready = true;
  };
  ctx.handlers.ui_command = [](shell::BrowserContext&, quorvel::base::json&) {};
  ctx.handlers.namespaces["perf"] = [&](shell::BrowserContext&, quorvel::base::json& cmd) {
    auto n = cmd.value("n", 0ull);
    Split* split = n < splits.size() ? &splits[n] : nullptr;
    if (cmd.value("cmd", "") == "perf.painted") {
      if (split) {
        split->painted = cmd.value("at", 0.0);
        split->painted_seen = epoch_ms();
      }
      return;
    }
    acked = n;
    rows = cmd.value("rows", 0);
    if (split) {
      split->entered = cmd.value("entered", 0.0);
      split->handled = cmd.value("handled", 0.0);
      split->laid = cmd.value("laid", 0.0);
    }
  };
  auto spin_until = [&](auto done) {
    auto deadline = steady_clock::now() + 30s;
    while (!done() && steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return done();
  };
  // The window's own frames (GTK drawing what the engine sent, from its first phase to "after-paint"): under
  // Xvfb each repaints the whole window in software, and the main loop answers nothing meanwhile.
  static std::vector<std::pair<double, double>> frames;
  static double frame_start = 0;
  frames.clear();
  if (GListModel* tops = gtk_window_get_toplevels(); g_list_model_get_n_items(tops) > 0) {
    auto* top = GTK_WIDGET(g_list_model_get_item(tops, 0));
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(top)) {
      using Phase = void (*)(GdkFrameClock*, gpointer);
      Phase begin = [](GdkFrameClock*, gpointer) {
        if (frame_start == 0) frame_start = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
      };
      Phase end = [](GdkFrameClock*, gpointer) {
        double at = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
        if (frame_start > 0) frames.emplace_back(frame_start, at);
        frame_start = 0;
      };
      for (const char* phase : {"flush-events", "before-paint", "update", "layout", "paint"})
        g_signal_connect(clock, phase, reinterpret_cast<GCallback>(begin), nullptr);
      g_signal_connect(clock, "after-paint", reinterpret_cast<GCallback>(end), nullptr);
    }
    g_object_unref(top);
  }
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  if (!spin_until([&] { return ready; })) return;
  // Registered after the page's own modules, so it runs after the rail's handler. The receiver is wrapped
  // to note when a message's script has been parsed and begins to run.
  (void)view->evaluate_script(
      "const now = () => performance.timeOrigin + performance.now(); let entered = 0;"
      "{ const real = window.quorvel; window.quorvel = Object.freeze({"
      "  receive(m) { entered = now(); return real.receive(m); } }); }"
      "for (const t of ['bench', 'bench.addr', 'bench.row', 'tabs']) Quorvel.on(t, (m) => {"
      " const handled = now();"
      " const rail = document.getElementById('sbTabs');"
      " if (t === 'bench.addr') document.getElementById('address').value = 'www.example' + m.n + '.de/artikel/2026/12';"
      " if (t === 'bench.row') { const rows = rail.querySelectorAll('.tab-item');"
      "   rows.forEach((r) => r.classList.remove('active')); rows[m.n % rows.length].classList.add('active'); }"
      " const h = rail ? rail.getBoundingClientRect().height : 0;"
      " Quorvel.post({cmd: 'perf.ack', n: m.n, rows: rail ? rail.querySelectorAll('.tab-item').length : 0, h,"
      "   entered, handled, laid: now()});"
      " if (t !== 'bench') requestAnimationFrame(() => setTimeout(() => Quorvel.post({cmd: 'perf.painted', n: m.n, at: now()}))); });");
  auto numbered = [](std::string text, uint64_t n) {
    text.insert(text.size() - 1, ",\"n\":" + std::to_string(n));
    return text;
  };
  // The rail first fills with the 200 tabs and their icons.
  shell::run_entry(ctx, [&] {
    shell::post_to_chrome(ctx, strip_icons());
    shell::post_text_to_chrome(ctx, "tabs", numbered(strip_message(1, 0), 1'000'000));
  });
  if (!spin_until([&] { return acked == 1'000'000; })) return;
  std::printf("rail rows after the first \"tabs\": %d\n", rows);
  std::vector<std::string> strips;
  for (int i = 0; i < 20; ++i) strips.push_back(strip_message(1 + (i * 7) % 200, i % 2 ? 1 + (i * 13) % 200 : 0));
  // "bench.addr" writes a new address into the address field by hand: the floor of a message that changes
  // anything on screen (one frame of the engine's and one of the window's). "bench.row" moves the active
  // mark from one row to another by hand, mostly among rows scrolled out of sight; it runs last, as it
  // changes rows behind the rail's back. The strip is timed twice: sent as soon as the last one was
  // answered (while the window still draws the last one's frame), and sent once that frame is drawn, as a
  // person's tab switches or loads come.
  struct Phase {
    const char* kind;
    bool settled;
    const char* what;
  };
  const Phase phases[] = {
      {"bench", false, "post_to_chrome small message, round trip"},
      {"tabs", false, "post_to_chrome 200-tab \"tabs\", round trip"},
      {"tabs", true, "post_to_chrome 200-tab \"tabs\" once the last frame is drawn, round trip"},
      {"bench.addr", false, "post_to_chrome small message writing the address (floor), round trip"},
      {"bench.row", false, "post_to_chrome small message moving the active row, round trip"}};
  for (const Phase& phase : phases) {
    std::vector<double> ms;
    bool tabs = std::string_view(phase.kind) == "tabs";
    std::fill(splits.begin(), splits.end(), Split{});
    frames.clear();
    for (uint64_t n = 1; n <= 200; ++n) {
      std::string text = tabs ? numbered(strips[n % strips.size()], n)
                              : "{\"type\":\"" + std::string(phase.kind) + "\",\"n\":" + std::to_string(n) + "}";
      if (phase.settled && n > 1) {
        // The last message's frame: the page's end of it, then the window's frame drawn after that (none
        // comes when nothing on screen changed, so the wait ends after 100 ms).
        const Split& last = splits[n - 1];
        if (!spin_until([&] { return last.painted_seen > 0; })) break;
        auto give_up = steady_clock::now() + 100ms;
        while (steady_clock::now() < give_up &&
               !(!frames.empty() && frames.back().second >= last.painted_seen && frame_start == 0))
          g_main_context_iteration(nullptr, TRUE);
      }
      auto t0 = steady_clock::now();
      splits[n].sent = epoch_ms();
      shell::run_entry(ctx, [&] { shell::post_text_to_chrome(ctx, phase.kind, std::move(text)); });
      if (!spin_until([&] { return acked == n; })) break;
      if (n > 10) ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    report(phase.what, ms);
    // The frames of the last answers are drawn after them; their ends arrive while the loop spins on. A
    // message that changes nothing on screen asks for no frame.
    if (std::string_view(phase.kind) != "bench") spin_until([&] { return splits[200].painted > 0; });
    std::vector<double> arrive, handle, layout, frame, window_frames;
    int met = 0;
    for (std::size_t n = 11; n < splits.size() && n - 11 < ms.size(); ++n) {
      const Split& s = splits[n];
      if (s.entered == 0) continue;
      arrive.push_back(s.entered - s.sent);
      handle.push_back(s.handled - s.entered);
      layout.push_back(s.laid - s.handled);
      if (s.painted > 0) frame.push_back(s.painted - s.laid);
      double answered = s.sent + ms[n - 11];
      if (std::any_of(frames.begin(), frames.end(), [&](auto& f) { return f.second > s.sent && f.first < answered; })) ++met;
    }
    for (auto& f : frames)
      if (f.first >= splits[11].sent) window_frames.push_back(f.second - f.first);
    if (arrive.empty()) continue;
    report_part("sent to the page's receiver (carried, parsed)", arrive);
    report_part("the page's handlers", handle);
    report_part("style and layout read back", layout);
    if (!frame.empty()) report_part("answer to the end of the page's next frame", frame);
    if (!window_frames.empty()) report_part("the window's frames", window_frames);
    std::printf("  round trips that met a frame of the window: %d of %zu\n", met, ms.size());
  }
  std::printf("rail rows at the end: %d\n", rows);
  g_source_remove(tick);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // "--delivery" times the chrome messages alone.
  if (argc > 1 && std::string_view(argv[1]) == "--delivery") {
    delivery();
    return 0;
  }
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  auto ours = quorvel_starts(runs);
  auto theirs = minibrowser_starts(runs);
  if (!ours.empty()) report("quorvel: process start to chrome-ready", ours);
  if (!theirs.empty()) report("MiniBrowser: same-size local page to end of script", theirs);
  if (!ours.empty() && !theirs.empty()) std::printf("ratio of medians: %.2f\n", pct(ours, 0.5) / pct(theirs, 0.5));
  auto alone = profile_starts(runs, 0);
  auto eight = profile_starts(runs, 7);
  if (!alone.empty()) report("quorvel: warm start, Personal alone", alone);
  if (!eight.empty()) report("quorvel: warm start, 7 saved open instances", eight);
  if (!alone.empty() && !eight.empty())
    std::printf("instances ratio of medians: %.2f (target at most 1.5)\n", pct(eight, 0.5) / pct(alone, 0.5));
  delivery();
  return 0;
}
