// The busy check that runs in a page before its tab rests, in real engine views fed by loopback servers:
// what keeps a page awake, and what a hidden view reports.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tabs/model.h"
#include "tabs/tab.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"
#include "webview/host.h"
#include "webview/web_view.h"

namespace quorvel::tabs {
namespace {

using namespace std::chrono_literals;
namespace qt = quorvel::test;

void spin_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// Ten seconds of silent 8 kHz mono PCM, enough to be playing while the check runs.
std::string silent_wav() {
  const uint32_t samples = 80000;
  std::string w = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  u32(36 + samples);
  w += "WAVEfmt ";
  u32(16); u16(1); u16(1); u32(8000); u32(8000); u16(1); u16(8);
  w += "data";
  u32(samples);
  w.append(samples, static_cast<char>(128));
  return w;
}

class BusyCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qt::TempDir();
    webview::HostConfig config;
    config.default_data_dir = dir_->path() / "web";
    ASSERT_TRUE(webview::start_host(config));
    auto w = webview::Window::create({.title = "busy", .width = 800, .height = 600, .visible = true});
    ASSERT_TRUE(w);
    window_ = new webview::Window(std::move(*w));
  }

  void SetUp() override {
    other_.route("/frame", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<p>other origin</p>", "text/html"); });
    server_.route("/same", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<p>same origin</p>", "text/html"); });
    server_.route("/silence.wav", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, silent_wav(), "audio/wav"); });
  }

  // Loads `body` as a page of the first server and answers the busy check after `prepare` ran in it.
  std::string check(const std::string& body, const std::string& prepare = "", bool hide = false) {
    server_.route("/page", [body](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "<!doctype html><html><body>" + body + "</body></html>", "text/html");
    });
    bool finished = false;
    webview::WebViewBuilder b;
    b.set_load_event_handler([&](webview::LoadEvent e, const std::string&) { finished |= e == webview::LoadEvent::Finished; })
        .set_url(server_.url("/page"))
        .set_autoplay(true);
    auto view = b.build_in_window(*window_);
    if (!view) return "no view";
    spin_until([&] { return finished; });
    if (!prepare.empty()) {
      bool done = false;
      (void)view->evaluate_script_with_reply(prepare, [&](const std::string&) { done = true; });
      spin_until([&] { return done; });
      spin_until([] { return false; }, 300ms);  // let playback or frames start
    }
    if (hide) (void)view->set_visible(false);
    std::optional<std::string> answer;
    (void)view->evaluate_script_with_reply(std::string(kBusyCheckScript), [&](const std::string& json) { answer = json; });
    spin_until([&] { return answer.has_value(); });
    if (hide) {
      std::optional<std::string> hidden;
      (void)view->evaluate_script_with_reply("document.hidden", [&](const std::string& json) { hidden = json; });
      spin_until([&] { return hidden.has_value(); });
      last_hidden_ = hidden.value_or("");
    }
    return answer.value_or("no answer");
  }

  static qt::TempDir* dir_;
  static webview::Window* window_;
  qt::HttpServer server_, other_;
  std::string last_hidden_;
};

qt::TempDir* BusyCheck::dir_ = nullptr;
webview::Window* BusyCheck::window_ = nullptr;

TEST_F(BusyCheck, AQuietPageIsIdleAndTheAnswerDecodesAsIdle) {
  std::string answer = check("<p>Nothing to lose here.</p><input value='kept'><iframe src='/same'></iframe>");
  EXPECT_EQ(answer, "\"idle\"") << "the engine hands the string over as JSON text";
  EXPECT_TRUE(busy_check_says_idle(answer));
}

TEST_F(BusyCheck, WhatKeepsAPageAwake) {
  struct Case {
    const char* name;
    std::string body;
    std::string prepare;
  };
  const Case cases[] = {
      {"edited field", "<input id=f value='a'>", "document.getElementById('f').value = 'changed'; 1"},
      {"checked box", "<input id=c type=checkbox>", "document.getElementById('c').checked = true; 1"},
      {"edited textarea", "<textarea id=t>x</textarea>", "document.getElementById('t').value = 'y'; 1"},
      {"custom element", "<my-widget>content</my-widget>", ""},
      {"cross-origin frame", "<iframe src='" + other_.url("/frame") + "'></iframe>", ""},
      {"editable text", "<div contenteditable>draft</div>", ""},
      {"playing audio", "<audio id=a src='/silence.wav' loop></audio>", "document.getElementById('a').play(); 1"},
      {"busy shadow root", "<div id=h></div>",
       "const r = document.getElementById('h').attachShadow({mode: 'open'}); r.innerHTML = '<input value=a>';"
       "r.querySelector('input').value = 'b'; 1"},
  };
  for (const auto& c : cases) {
    std::string answer = check(c.body, c.prepare);
    EXPECT_EQ(answer, "\"busy\"") << c.name;
    EXPECT_FALSE(busy_check_says_idle(answer)) << c.name;
  }
}

TEST_F(BusyCheck, AHiddenViewReportsHiddenAndStillRunsScripts) {
  std::string answer = check("<p>hidden</p>", "", true);
  EXPECT_EQ(answer, "\"idle\"");
  EXPECT_EQ(last_hidden_, "true");
}

}  // namespace
}  // namespace quorvel::tabs
