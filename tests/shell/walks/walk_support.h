// What a person switching browsers does first, on a display of the walk's own with a window manager:
// the browser is driven only by real keys and clicks (XTest, as xdotool sends them), and what it shows is
// read from the screen (pixels of the page area) and from the chrome's drawn texts. The test hook only
// tells where an element is drawn and what the chrome says on screen; it never acts.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"
#include "test_support/window_manager.h"

namespace quorvel::shell::test {

// A page painted one colour from edge to edge, so that the page area tells which page is drawn.
inline std::string colour_page(const std::string& title, std::array<int, 3> rgb, const std::string& body = "") {
  return "<!doctype html><html><head><title>" + title + "</title><style>html,body{margin:0;min-height:100vh;background:rgb(" +
         std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) +
         ") !important}</style></head><body><article><h1>" + title + "</h1><p>" +
         (body.empty() ? "We walked along the quay on Sunday and counted the boats; the ferry was late because of the wind."
                       : body) +
         "</p></article></body></html>";
}

// The builder-made fixture page, painted `rgb`, its builder script served by the walk's own server.
inline std::string builder_page(std::array<int, 3> rgb) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/analysis/builder_site.html");
  std::stringstream s;
  s << in.rdbuf();
  std::string html = s.str();
  const std::string external = "https://cdn.gpteng.co/gptengineer.js";
  if (auto at = html.find(external); at != std::string::npos) html.replace(at, external.size(), "/gptengineer.js");
  std::string paint = "<style>html,body{background:rgb(" + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," +
                      std::to_string(rgb[2]) + ") !important;min-height:100vh}</style>";
  if (auto head = html.find("</head>"); head != std::string::npos) html.insert(head, paint);
  return html;
}

// One walk: a managed display, a server on 127.0.0.1, the browser with a fresh home and its window found.
class Walk : public ::testing::Test {
 protected:
  void start(bool intro_seen = true, std::map<std::string, std::string> env = {}) {
    auto openbox = qt::find_openbox();
    if (!openbox) GTEST_SKIP() << qt::kNoOpenbox;
    auto made = qt::ManagedDisplay::start(*openbox, 600s, "1366x768x24");
    ASSERT_TRUE(made) << made.error().to_string();
    managed = std::move(*made);
    env["DISPLAY"] = managed->display();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env, intro_seen);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
    input = std::make_unique<Input>(managed->display());
  }
  // The browser starts with `settings` in its state file and its tour already seen: call before `start`.
  void with_settings(const base::json& settings) {
    auto dir = data.path() / "quorvel";
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    const std::string text =
        base::json{{"settings", settings}, {"tours", {{"quorvel-intro", {{"version", 1}, {"status", "dismissed"}}}}}}.dump();
    int fd = ::open((dir / "state.json").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  // The browser starts in the interface language `tag`.
  void in_language(const std::string& tag) { with_settings({{"interface_language", tag}}); }
  // The browser starts with the developer tools allowed, as the settings leave them once turned on.
  void allow_developer_tools() { with_settings({{"developer_tools", true}}); }
  // Finds the chrome on screen by a click on a quiet spot of the rail.
  void locate() { ASSERT_TRUE(input->locate(*b, 100, 600)) << b->process().err_so_far(); }
  void TearDown() override {
    if (b) {
      b->process().signal(SIGTERM);
      EXPECT_TRUE(b->process().wait().exited(0)) << b->process().err_so_far();
    }
  }

  // The page area on screen: x0, y0, x1, y1.
  std::array<int, 4> page_area() {
    auto r = b->eval_json("(() => { const r = document.getElementById('viewport').getBoundingClientRect();"
                          " return JSON.stringify([r.left, r.top, r.right, r.bottom]); })()");
    if (!r.is_array()) return {0, 0, 0, 0};
    return {r[0].get<int>() + input->dx(), r[1].get<int>() + input->dy(), r[2].get<int>() + input->dx(),
            r[3].get<int>() + input->dy()};
  }
  int in_page_area(const Shot& s, std::array<int, 3> rgb) {
    auto a = area_now();
    return count_colour(s, a[0], a[1], a[2], a[3], rgb, 10);
  }
  // Waits for the screen where the page area is mostly `rgb`, and gives that shot (or the last one).
  Shot page_shows(const std::string& name, std::array<int, 3> rgb) {
    auto a = area_now();
    int want = (a[2] - a[0]) * (a[3] - a[1]) / 2;
    return capture_when(name, [&](const Shot& s) { return in_page_area(s, rgb) > want; });
  }
  bool shows(const Shot& s, std::array<int, 3> rgb) {
    auto a = area_now();
    return in_page_area(s, rgb) > (a[2] - a[0]) * (a[3] - a[1]) / 2;
  }
  Shot capture_when(const std::string& name, const std::function<bool(const Shot&)>& holds) {
    area_ = page_area();
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    Shot s;
    do {
      s = capture_screen(managed->display(), shots.path() / (name + ".ppm"));
      if (s.width > 0 && holds(s)) return s;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return s;
  }

  // Keys as a person presses them.
  void key(const std::string& combo) { ASSERT_TRUE(input->run({"key", "--clearmodifiers", combo})); }
  void type(const std::string& text) { ASSERT_TRUE(input->run({"type", "--delay", "15", text})); }
  void click(const std::string& element) {
    auto at = input->wait_centre(*b, element);
    ASSERT_TRUE(at) << element;
    ASSERT_TRUE(click_taken(*b, *input, at->first, at->second, 1)) << element;
  }
  // Types an address into the address field, reached by a click, and presses Enter.
  void go(const std::string& url) {
    focus_address();
    key("ctrl+a");
    type(url);
    key("Return");
  }
  // A click into the address field, and what a person waits for before typing: the field shows that it has
  // the keyboard (the chrome's window has the focus and the field is its focused element). A click the
  // chrome saw while the keyboard stayed with the page is given again, as a person clicks again.
  void focus_address() {
    const std::string focused = "document.hasFocus() && document.activeElement === document.getElementById('address')";
    for (int attempt = 0; attempt < 3; ++attempt) {
      click("document.getElementById('address')");
      if (HasFatalFailure()) return;
      if (eventually([&] { return b->eval(focused) == "true"; }, 30s)) return;
    }
    ADD_FAILURE() << "the address field never took the keyboard: "
                  << b->eval("JSON.stringify([document.hasFocus(), document.activeElement && (document.activeElement.id || "
                             "document.activeElement.tagName)])");
  }
  // The text the chrome draws for `element` (empty when it is not on screen).
  std::string drawn_text(const std::string& element) {
    auto t = b->eval_json("(() => { const e = " + element + "; return JSON.stringify(e && e.getClientRects().length ? "
                          "e.innerText : ''); })()");
    return t.is_string() ? t.get<std::string>() : "";
  }
  bool eventually_drawn(const std::string& element, const std::function<bool(const std::string&)>& holds,
                        std::chrono::milliseconds bound = kPatience) {
    return eventually([&] { return holds(drawn_text(element)); }, bound);
  }
  bool gate_state(const std::string& state, const std::string& url, std::size_t after) {
    return b->wait_for_message_after(after, [&](const base::json& m) {
      return is_type(m, "gate") && m.value("state", "") == state && m.value("url", "") == url;
    });
  }

  // The page area of the latest shot: asked once per capture.
  std::array<int, 4> area_now() {
    if (area_[2] <= area_[0]) area_ = page_area();
    return area_;
  }
  std::array<int, 4> area_{0, 0, 0, 0};
  qt::TempDir data, shots;
  std::unique_ptr<qt::ManagedDisplay> managed;
  qt::HttpServer server;
  std::unique_ptr<Browser> b;
  std::unique_ptr<Input> input;
};

}  // namespace quorvel::shell::test
