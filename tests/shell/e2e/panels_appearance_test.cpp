// The Map, the canvas, the highlight panel, the settings' tab style and the tour as a person sees them in
// Arabic with the dark appearance, and in English at 700 × 600 in a window framed by openbox. Each is opened
// as a person would (keys, the toolbar, a selection in a 127.0.0.1 page, the settings and help buttons) and,
// once drawn, checked in the page: every text readable on what is behind it, nothing wider than the view,
// and its parts mirrored in right-to-left. The dark views are also looked at on a screenshot.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/e2e/appearance_support.h"
#include "shell/e2e/library_screen_support.h"
#include "test_support/window_manager.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

// Three saved pages, one of them with a title in Arabic and one too long for any width.
const char* kPanelsSeed = R"sql(
INSERT INTO knowledge_pages (id, url, title, excerpt, note, project, saved_ms) VALUES
  ('p1', 'https://tides.example/tables/with/a/long/path/that/goes/on', 'Tide tables for the whole of the northern coast and its islands',
   'Tables of the tides', 'note one', 'sea', 1700000000000),
  ('p2', 'https://harbour.example/charts', 'خرائط الميناء', 'Charts', 'note two', 'sea', 1700000001000),
  ('p3', 'https://light.example/list', 'Lighthouse list', 'Lights', '', '', 1700000002000);
)sql";

// What the model writes for the canvas: a table, a chart, text and fields, and a proposed appearance.
base::json canvas_document() {
  using J = base::json;
  J points = J::array();
  for (auto [label, value] : {std::pair{"مايو", 40}, {"June", 88}, {"July", -20}}) points.push_back({{"label", label}, {"value", value}});
  J blocks = J::array({
      J{{"type", "text"}, {"text", "A season plan whose text is long enough to wrap across several lines of the pane at any width."}},
      J{{"type", "metric"}, {"label", "Boats moored"}, {"value", "128"}},
      J{{"type", "table"}, {"columns", J::array({"Month", "Boats", "Berths"})},
        {"rows", J::array({J::array({"May", "40", "12"}), J::array({"يونيو", "88", "20"})})}},
      J{{"type", "chart"}, {"label", "Boats by month"}, {"points", points}},
      J{{"type", "group"}, {"title", "Plan"},
        {"children", J::array({J{{"type", "input"}, {"label", "Harbour master"}, {"value", "Ines"}},
                               J{{"type", "slider"}, {"label", "Berths"}, {"min", 0}, {"max", 200}, {"step", 10}, {"value", 130}}})}}});
  return {{"version", 1}, {"title", "Harbour season"}, {"blocks", blocks}, {"layout", {{"text", "large"}}}};
}

// A page whose paragraph is selected by the page itself on a click (then it asks for "/article/selected").
const char* kArticle =
    "<!doctype html><title>Quay notes</title><body style='margin:0;height:100vh'>"
    "<p id=q style='margin:20px'>Quoted words worth keeping, long enough to wrap in a narrow panel of the browser</p>"
    "<script>addEventListener('click', () => setTimeout(() => { getSelection().selectAllChildren(document.getElementById('q'));"
    " fetch('/article/selected'); }, 50));</script></body>";

struct Screen {
  const char* name;
  std::string root;
  std::string pairs;  // [start, end] in reading order
};

struct PanelsAppearance : LibraryScreen {
  qt::HttpServer server;  // the pages and the local model server
  qt::TempDir config;

  void SetUp() override {
    server.route("/api/tags", [](const qt::HttpRequest&) { return qt::HttpResponse::json(R"({"models":[{"name":"tiny:1b"}]})"); });
    server.route("/api/show", [](const qt::HttpRequest&) {
      return qt::HttpResponse::json(R"({"details":{"family":"tiny"},"capabilities":["completion"]})");
    });
    server.route("/api/chat", [](const qt::HttpRequest&) {
      base::json reply = {{"done", true}, {"message", {{"role", "assistant"}, {"content", canvas_document().dump()}}}};
      return qt::HttpResponse::json(reply.dump());
    });
    server.route("/article", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kArticle, "text/html"); });
  }
  std::map<std::string, std::string> model_env() { return {{"QUORVEL_LOCAL_MODEL_URL", server.url("")}}; }
  // The Qwen chat package installed and switched on, as the canvas needs.
  void install_plugin() {
    b->send(R"({"cmd":"settings","qwen_chat_plugin":{"schema":1,"id":"qwen-chat","name":"Qwen chat","version":"1.0.0",)"
            R"("description":"","streaming_privacy":false,"local_chat":true,"actions":[]},"qwen_chat_enabled":true})");
    ASSERT_TRUE(b->wait_for_message([](const base::json& m) {
      return m.value("type", "") == "settings" && m.contains("settings") && m["settings"].value("qwen_chat_enabled", false);
    })) << b->process().err_so_far();
  }
  bool holds(const std::string& script) { return until_js("!!(" + script + ")"); }

  // Opens each screen, checks it and closes it again; `dark` also looks at the screen.
  void check_screens(bool dark) {
    // The Map, by its keys from the address field.
    ASSERT_TRUE(click("document.getElementById('address')"));
    ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));
    key("ctrl+shift+b");
    ASSERT_TRUE(holds("Quorvel.library.selected() === 'knowledge' && document.querySelectorAll('#mapList .kmap-row').length === 3"));
    look({"map", "document.getElementById('panel-library')",
          "[['.kmap-row .kmap-host', '.kmap-row .kmap-date'], ['.kmap-list-view .lib-toolbar > :first-child', '#mapTag']]"},
         dark);
    close_panel();

    // The canvas, from its toolbar button: a prompt typed and the model's document drawn.
    ASSERT_TRUE(click("canvasBtn"));
    ASSERT_TRUE(holds("document.activeElement === canvasPrompt && canvasModel.options.length === 1 && !canvasModel.disabled"));
    type("Harbour season plan");
    key("Return");
    ASSERT_TRUE(holds("canvasDoc.querySelectorAll('.canvas-bar').length === 3 && !canvasTry.hidden")) << b->process().err_so_far();
    look({"canvas", "document.getElementById('panel-canvas')",
          "[['.canvas-head > :first-child', '.canvas-head > :last-child'], ['.canvas-bar-row .canvas-bar-label', "
          "'.canvas-bar-row .canvas-bar-value'], ['#canvasTry', '#canvasReset']]"},
         dark);
    close_panel();

    // The highlight panel: the page's paragraph selected, Alt+Shift+H, and the page's bar pressed by Enter.
    std::size_t skip = b->messages().size();
    b->send(base::json{{"cmd", "navigate"}, {"url", server.url("/article")}}.dump());
    ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) { return m.value("type", "") == "report"; }));
    ASSERT_TRUE(b->wait_gate_open(server.url("/article"), skip)) << b->process().err_so_far();
    auto area = box("document.getElementById('viewport')");
    ASSERT_TRUE(input->click(area[0] + std::min(200, (area[2] - area[0]) / 2), area[1] + 150));
    ASSERT_TRUE(wait_for_path(server, "/article/selected"));
    key("alt+shift+h");
    key("Return");
    ASSERT_TRUE(holds("!document.getElementById('panel-highlight').hidden && hlQuote.textContent.startsWith('Quoted words')"))
        << b->process().err_so_far();
    look({"highlight", "document.getElementById('panel-highlight')", "[['#hlExplain', '#hlCopy']]"}, dark);
    close_panel();

    // The tab style in the settings, from the toolbar's button.
    ASSERT_TRUE(click("document.getElementById('settings')"));
    ASSERT_TRUE(until_js("Quorvel.panels.current()", "\"settings\""));
    js("document.querySelector('[data-section=tabs]').scrollIntoView({block: 'center'}); 1");
    look({"tab style", "document.querySelector('[data-section=tabs]')",
          "[['.tab-style-choice:first-child', '.tab-style-choice:last-child']]"},
         dark);
    close_panel();

    // The tour, from the help button.
    ASSERT_TRUE(click("document.getElementById('help')"));
    ASSERT_TRUE(holds("Quorvel.tour.active() && !tour.hidden"));
    look({"tour", "document.getElementById('tour')", "[['#tourSkip', '#tourNext']]"}, dark);
    key("Escape");
    ASSERT_TRUE(holds("!Quorvel.tour.active() && tour.hidden"));
  }
  void close_panel() {
    key("Escape");
    ASSERT_TRUE(until_js("!Quorvel.sidebar.panelOpen()"));
    // In a narrow window the panel took the page's place; closed, it gives the page back.
    if (js("innerWidth <= 760") == "true") {
      EXPECT_EQ(js("document.getElementById('app').classList.contains('collapsed')"), "true");
    }
  }
  void look(const Screen& v, bool dark) {
    SCOPED_TRACE(v.name);
    // Looked at once it stays as it is: a frame still on its way would be judged half drawn.
    ASSERT_TRUE(eventually([&] {
      std::string a = js(problems_script(v.root, v.pairs));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return a == js(problems_script(v.root, v.pairs));
    }));
    auto found = b->eval_json(problems_script(v.root, v.pairs));
    ASSERT_TRUE(found.is_array()) << found.dump();
    EXPECT_TRUE(found.empty()) << found.dump(1);
    if (!dark) return;
    // On the screen the view is dark: most of its pixels are near the dark surfaces.
    auto at = box(v.root);
    int area = (at[2] - at[0]) * (at[3] - at[1]);
    ASSERT_GT(area, 0);
    auto darkish = [&](const Shot& s) {
      int n = 0;
      for (int y = at[1]; y < at[3]; y += 2)
        for (int x = at[0]; x < at[2]; x += 2) {
          auto p = s.at(std::clamp(x, 0, s.width - 1), std::clamp(y, 0, s.height - 1));
          n += p[0] + p[1] + p[2] < 3 * 70;
        }
      return n * 4;
    };
    Shot shot = display.capture_when(shots.path() / (std::string(v.name) + ".ppm"),
                                     [&](const Shot& s) { return darkish(s) > area * 6 / 10; });
    EXPECT_GT(darkish(shot), area * 6 / 10);
  }
};

TEST_F(PanelsAppearance, EachScreenInArabicAndDark) {
  fs::create_directories(config.path() / "gtk-4.0");
  std::ofstream(config.path() / "gtk-4.0/settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  auto env = model_env();
  env["LANGUAGE"] = "ar";
  env["XDG_CONFIG_HOME"] = config.path().string();
  start(env);
  if (HasFatalFailure() || IsSkipped()) return;
  stop();
  run_sql(db(), kPanelsSeed);
  start(env);
  if (HasFatalFailure()) return;
  ASSERT_EQ(js("document.documentElement.dir"), "\"rtl\"");
  ASSERT_EQ(js("matchMedia('(prefers-color-scheme: dark)').matches"), "true");
  install_plugin();
  if (HasFatalFailure()) return;
  check_screens(true);
  stop();
}

// The same screens in a 700 × 600 window under openbox, resized as a person would.
TEST_F(PanelsAppearance, EachScreenAtSevenHundredBySixHundredUnderOpenbox) {
  auto openbox = qt::find_openbox();
  if (!openbox) GTEST_SKIP() << qt::kNoOpenbox;
  auto managed = qt::ManagedDisplay::start(*openbox);
  ASSERT_TRUE(managed) << managed.error().to_string();
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  auto env = model_env();
  env["DISPLAY"] = (*managed)->display();
  {
    Browser first(data.path(), {}, env);
    ASSERT_TRUE(first.wait_ready()) << first.process().err_so_far();
    first.process().signal(SIGTERM);
    ASSERT_TRUE(first.process().wait().exited(0));
  }
  run_sql(db(), kPanelsSeed);
  b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
  ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  input = std::make_unique<Input>((*managed)->display());
  std::string xid;
  ASSERT_TRUE(eventually([&] {
    xid = input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())});
    xid = xid.substr(0, xid.find('\n'));
    return !xid.empty();
  }));
  input->run({"windowactivate", "--sync", xid});
  input->run({"windowsize", "--sync", xid, "700", "600"});
  ASSERT_TRUE(until_js("innerWidth <= 700 && innerHeight <= 600 && innerWidth > 600")) << js("[innerWidth, innerHeight]");
  auto at = input->window_position();
  ASSERT_TRUE(at);
  ASSERT_TRUE(input->locate(*b, at->first + 30, at->second + 500));
  install_plugin();
  if (HasFatalFailure()) return;
  check_screens(false);
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
