// The canvas panel in the running browser, with real keys and clicks on a private display and a scripted
// local model server on 127.0.0.1: what the panel sends the core, how it draws the document the model
// wrote, and what trying, undoing, keeping and resetting its proposed appearance does to the read pane and
// to state.json.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "shell/e2e/library_screen_support.h"

namespace quorvel::shell::test {
namespace {

const std::array<int, 3> kAccent{91, 63, 208};

// What the model writes: every block kind, a text that looks like markup, and a proposed layout.
base::json canvas_document() {
  using J = base::json;
  J point = J::array();
  for (auto [label, value] : {std::pair{"May", 40}, {"June", 88}, {"July", 128}}) point.push_back({{"label", label}, {"value", value}});
  J group = {{"type", "group"}, {"title", "Plan"},
             {"children", J::array({J{{"type", "input"}, {"label", "Harbour master"}, {"value", "Ines"}},
                                    J{{"type", "slider"}, {"label", "Berths"}, {"min", 0}, {"max", 200}, {"step", 10}, {"value", 130}}})}};
  J blocks = J::array({
      J{{"type", "text"}, {"text", "<img src=x onerror=\"document.title='ran'\"><b>not bold</b>"}},
      J{{"type", "metric"}, {"label", "Boats moored"}, {"value", "128"}},
      J{{"type", "table"}, {"columns", J::array({"Month", "Boats"})},
        {"rows", J::array({J::array({"May", "40"}), J::array({"June", "88"}), J::array({"July", "128"})})}},
      J{{"type", "chart"}, {"label", "Boats by month"}, {"points", point}},
      group});
  return {{"version", 1}, {"title", "Harbour season"}, {"blocks", blocks}, {"layout", {{"panel", "left"}}}};
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CanvasPanel : LibraryScreen {
  qt::HttpServer ollama;
  std::mutex mu;
  std::vector<base::json> chats;  // the chat requests the model server was sent
  bool held = false;              // while set, the model server keeps its answer
  base::json document = canvas_document();  // what the model writes
  base::json written() {
    std::lock_guard lock(mu);
    return document;
  }
  std::condition_variable answer;

  ~CanvasPanel() override { hold(false); }
  void hold(bool on) {
    {
      std::lock_guard lock(mu);
      held = on;
    }
    answer.notify_all();
  }
  std::size_t chat_count() {
    std::lock_guard lock(mu);
    return chats.size();
  }

  void SetUp() override {
    ollama.route("/api/tags", [](const qt::HttpRequest&) {
      return qt::HttpResponse::json(R"({"models":[{"name":"tiny:1b"},{"name":"harbour:3b"}]})");
    });
    ollama.route("/api/show", [](const qt::HttpRequest&) {
      return qt::HttpResponse::json(R"({"details":{"family":"tiny"},"capabilities":["completion"]})");
    });
    ollama.route("/api/chat", [this](const qt::HttpRequest& r) {
      {
        std::unique_lock lock(mu);
        chats.push_back(base::json::parse(r.body, nullptr, false));
        answer.wait(lock, [this] { return !held; });
      }
      base::json reply = {{"done", true}, {"message", {{"role", "assistant"}, {"content", written().dump()}}}};
      return qt::HttpResponse::json(reply.dump());
    });
    ollama.route("/page", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "<!doctype html><title>Quay</title><p>Quay notes", "text/html");
    });
  }
  void start_canvas() { start({{"QUORVEL_LOCAL_MODEL_URL", ollama.url("")}}); }
  // The Qwen chat package installed and switched on through the settings command.
  void install_plugin() {
    b->send(R"({"cmd":"settings","qwen_chat_plugin":{"schema":1,"id":"qwen-chat","name":"Qwen chat","version":"1.0.0",)"
            R"("description":"","streaming_privacy":false,"local_chat":true,"actions":[]},"qwen_chat_enabled":true})");
    ASSERT_TRUE(b->wait_for_message([](const base::json& m) {
      return m.value("type", "") == "settings" && m.contains("settings") && m["settings"].value("qwen_chat_enabled", false);
    })) << b->process().err_so_far();
  }
  bool holds(const std::string& script) { return until_js("!!(" + script + ")"); }
  // A click on a control of the panel, scrolled into the pane's view first as a person would.
  bool press(const std::string& id) {
    js(id + ".scrollIntoView({block: 'center'}); 1");
    return click(id);
  }
  // Whether the read pane sits left of the page area on the screen.
  bool pane_on_left() { return js("sidebar.getBoundingClientRect().right <= viewport.getBoundingClientRect().left") == "true"; }
  bool pane_on_right() { return js("sidebar.getBoundingClientRect().left >= viewport.getBoundingClientRect().right") == "true"; }
  base::json saved_layout() {
    auto state = base::json::parse(read_text(data.path() / "quorvel/state.json"), nullptr, false);
    return state.is_object() && state.contains("settings") ? state["settings"].value("canvas_layout", base::json()) : base::json("unreadable");
  }
  // The active tab's id in the last "tabs" message.
  int64_t active_tab() {
    int64_t id = -1;
    for (const auto& m : b->messages())
      if (m.is_object() && m.value("type", "") == "tabs" && m["active"].is_number_integer()) id = m["active"].get<int64_t>();
    return id;
  }
};

TEST_F(CanvasPanel, WithoutThePluginThePanelShowsTheRefusal) {
  start_canvas();
  ASSERT_TRUE(wait_command(0, "canvas.sync")) << "the chrome asks for the appearance at start";
  ASSERT_TRUE(b->wait_for_message([](const base::json& m) { return m.value("type", "") == "canvas.appearance"; }));
  ASSERT_TRUE(click("canvasBtn"));
  ASSERT_TRUE(wait_command(0, "canvas.open"));
  ASSERT_TRUE(holds("!canvasStatus.hidden && canvasStatus.classList.contains('error') && "
                    "canvasStatus.textContent.startsWith('Enable the Qwen chat plugin to ')"))
      << js("canvasStatus.textContent");
  ASSERT_TRUE(holds("document.activeElement === canvasPrompt"));
  // A prompt sent anyway gets the core's refusal for generating.
  type("Harbour plan");
  key("Return");
  ASSERT_TRUE(wait_command(0, "canvas.generate"));
  ASSERT_TRUE(holds("canvasStatus.textContent === 'Enable the Qwen chat plugin to use canvas' && !canvasGenerate.hidden"))
      << js("canvasStatus.textContent");
  EXPECT_EQ(js("canvasModel.disabled"), "true");
  stop();
}

TEST_F(CanvasPanel, DrawsTheDocumentAndTriesUndoesKeepsAndResetsItsAppearance) {
  start_canvas();
  install_plugin();
  ASSERT_TRUE(click("canvasBtn"));
  ASSERT_TRUE(eventually([&] { return pane_on_right(); }));
  ASSERT_TRUE(holds("canvasModel.options.length === 2 && !canvasModel.disabled"));
  ASSERT_TRUE(holds("document.activeElement === canvasPrompt"));
  type("Harbour season plan");
  key("Return");
  auto sent = wait_command(0, "canvas.generate");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->value("prompt", ""), "Harbour season plan");
  EXPECT_EQ(sent->value("model", ""), "harbour:3b") << "the list comes sorted from the core; the first is chosen";
  EXPECT_FALSE(sent->contains("current")) << "a first canvas has nothing to follow up";
  ASSERT_TRUE(holds("!!canvasDoc.querySelector('.canvas-title')")) << b->process().err_so_far();

  // Every block drawn, as text: the markup-looking text is shown as written and made no element.
  EXPECT_EQ(js("canvasDoc.querySelector('.canvas-title').textContent"), "\"Harbour season\"");
  EXPECT_EQ(js("canvasDoc.querySelector('.canvas-text').textContent"),
            "\"<img src=x onerror=\\\"document.title='ran'\\\"><b>not bold</b>\"");
  EXPECT_EQ(js("canvasDoc.querySelectorAll('img, b, script').length"), "0");
  EXPECT_EQ(js("Array.from(canvasDoc.querySelectorAll('.canvas-table [role=row]')).map(r => Array.from(r.querySelectorAll('[role=columnheader], [role=cell]')).map(c => c.textContent).join(',')).join('|')"),
            "\"Month,Boats|May,40|June,88|July,128\"");
  EXPECT_EQ(js("Array.from(canvasDoc.querySelectorAll('.canvas-bar')).map(b => parseFloat(b.style.inlineSize).toFixed(2)).join(',')"),
            "\"31.25,68.75,100.00\"");
  EXPECT_EQ(js("canvasDoc.querySelector('.canvas-group .canvas-input input').value + '|' + "
               "canvasDoc.querySelector('.canvas-group input[type=range]').value + '|' + canvasDoc.querySelector('.canvas-metric-value').textContent"),
            "\"Ines|130|128\"");
  EXPECT_EQ(js("canvasProposal.hidden + '|' + canvasProposal.querySelector('li').textContent"), "\"false|Read paneOn the left\"");

  // On the screen: the table's header row and the chart's bars in the accent colour, longest last.
  // Blocks out of the pane's view are drawn once they scroll near: the geometry is read once they are.
  js("canvasDoc.querySelector('.canvas-chart').scrollIntoView({block: 'center'}); 1");
  ASSERT_TRUE(holds("canvasDoc.querySelectorAll('.canvas-bar')[0].getBoundingClientRect().width > 10"));
  auto bars = box("canvasDoc.querySelector('.canvas-bars')");
  auto last = box("canvasDoc.querySelectorAll('.canvas-bar')[2]");
  auto first = box("canvasDoc.querySelectorAll('.canvas-bar')[0]");
  Shot chart = display.capture_when(shots.path() / "chart.ppm", [&](const Shot& s) {
    return count_colour(s, last[0], last[1], last[2], last[3], kAccent, 40) > (last[2] - last[0]) * (last[3] - last[1]) / 2;
  });
  int long_bar = count_colour(chart, last[0], last[1], last[2], last[3], kAccent, 40);
  int short_bar = count_colour(chart, first[0], first[1], first[2], first[3], kAccent, 40);
  EXPECT_GT(long_bar, 2 * short_bar) << "the July bar is drawn longer than the May bar";
  EXPECT_GT(short_bar, 0);
  EXPECT_GT(count_colour(chart, bars[0], bars[1], bars[2], bars[3], kAccent, 40), long_bar);
  js("canvasDoc.querySelector('.canvas-table').scrollIntoView({block: 'center'}); 1");
  ASSERT_TRUE(holds("canvasDoc.querySelector('.canvas-table [role=columnheader]').getBoundingClientRect().height > 10"));
  auto head = box("canvasDoc.querySelector('.canvas-table [role=columnheader]')");
  auto cell = box("canvasDoc.querySelectorAll('.canvas-table [role=cell]')[5]");
  Shot table = display.capture_when(shots.path() / "table.ppm", [&](const Shot& s) {
    return count_colour(s, head[0], head[1], head[2], head[3], {227, 218, 201}, 6) > 40;
  });
  EXPECT_GT(count_colour(table, head[0], head[1], head[2], head[3], {227, 218, 201}, 6), 40) << "the header row's shade";
  EXPECT_GT(count_colour(table, cell[0], cell[1], cell[2], cell[3], {29, 26, 34}, 60), 5) << "the text of the last cell";

  // A follow-up carries the document on screen as "current".
  ASSERT_TRUE(press("canvasPrompt"));
  type("Add August");
  std::size_t before = command_count();
  key("Return");
  auto follow = wait_command(before, "canvas.generate");
  ASSERT_TRUE(follow);
  EXPECT_EQ((*follow)["current"], canvas_document());
  ASSERT_TRUE(holds("!canvasGenerate.hidden"));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(chats.size(), 2u);
    auto turn = base::json::parse(chats[1]["messages"][1].value("content", ""), nullptr, false);
    EXPECT_EQ(turn["current"], canvas_document());
    EXPECT_EQ(turn.value("prompt", ""), "Add August");
  }

  // Try moves the read pane to the left, and the page area the core is told of moves with it; Undo puts
  // it back.
  before = command_count();
  ASSERT_TRUE(press("canvasTry"));
  auto tried = wait_command(before, "canvas.appearance");
  ASSERT_TRUE(tried);
  EXPECT_EQ((*tried)["layout"], base::json({{"panel", "left"}}));
  ASSERT_TRUE(eventually([&] { return pane_on_left(); }));
  int pane_right = box("sidebar")[2] - input->dx();
  ASSERT_TRUE(wait_command(before, "viewport", [&](const base::json& c) { return c.value("x", 0.0) >= pane_right; }))
      << "the page's view follows the page area to the right of the pane";
  ASSERT_TRUE(holds("!canvasUndo.disabled"));
  ASSERT_TRUE(press("canvasUndo"));
  ASSERT_TRUE(eventually([&] { return pane_on_right(); }));
  ASSERT_TRUE(holds("canvasUndo.disabled"));

  // Keep as default in a private tab is refused, and nothing is saved.
  ASSERT_TRUE(press("canvasTry"));
  ASSERT_TRUE(eventually([&] { return pane_on_left(); }));
  int64_t first_tab = active_tab();
  b->send(base::json{{"cmd", "navigate"}, {"url", ollama.url("/page")}, {"where", "new_private_tab"}}.dump());
  ASSERT_TRUE(eventually([&] { return active_tab() != first_tab && active_tab() != -1; }));
  ASSERT_TRUE(press("canvasSave"));
  ASSERT_TRUE(holds("canvasSaved.textContent === 'Canvas appearance cannot be saved in private browsing' && canvasSaved.classList.contains('error')"))
      << js("canvasSaved.textContent");
  EXPECT_EQ(saved_layout(), base::json());
  b->send(base::json{{"cmd", "tab.activate"}, {"tab", first_tab}}.dump());
  ASSERT_TRUE(eventually([&] { return active_tab() == first_tab; }));

  // In an ordinary tab it is kept, and the next start applies it before anything is clicked.
  ASSERT_TRUE(press("canvasSave"));
  ASSERT_TRUE(holds("canvasSaved.textContent === 'Saved as the default appearance.'")) << js("canvasSaved.textContent");
  EXPECT_EQ(saved_layout(), base::json({{"panel", "left"}}));
  stop();
  start_canvas();
  ASSERT_TRUE(holds("document.documentElement.dataset.canvasPanel === 'left'")) << "the saved appearance is back after a restart";
  ASSERT_TRUE(click("canvasBtn"));
  ASSERT_TRUE(eventually([&] { return pane_on_left(); }));

  // Reset gives the browser its own appearance and clears the saved one.
  ASSERT_TRUE(press("canvasReset"));
  ASSERT_TRUE(eventually([&] { return pane_on_right(); }));
  ASSERT_TRUE(holds("canvasSaved.textContent === 'The browser’s own appearance is back.'")) << js("canvasSaved.textContent");
  EXPECT_EQ(saved_layout(), base::json());
  stop();
}

// A tab style or theme chosen by hand in the settings takes that field back from a canvas appearance that
// set it: "canvas.release" goes to the core and the chrome shows the user's own choice.
TEST_F(CanvasPanel, TabsOrThemeChosenByHandTakeTheirFieldBack) {
  {
    std::lock_guard lock(mu);
    document["layout"] = {{"tabs", "compact"}, {"theme", "midnight"}};
  }
  start_canvas();
  install_plugin();
  const std::string titles_shown = "getComputedStyle(document.querySelector('#sbTabs .tab-title')).display !== 'none'";
  ASSERT_TRUE(holds(titles_shown));
  ASSERT_TRUE(click("canvasBtn"));
  ASSERT_TRUE(holds("canvasModel.options.length === 2 && document.activeElement === canvasPrompt"));
  type("Harbour season plan");
  key("Return");
  ASSERT_TRUE(holds("!canvasTry.hidden")) << js("canvasStatus.textContent");
  ASSERT_TRUE(press("canvasTry"));
  ASSERT_TRUE(holds("document.documentElement.dataset.canvasTabs === 'compact' && Quorvel.canvas.current().theme === 'midnight'"));
  ASSERT_TRUE(holds("!(" + titles_shown + ")")) << "compact tabs show their icons alone";

  // In the settings the canvas's style is the one marked; titles chosen by a click give the field back.
  ASSERT_TRUE(click("document.getElementById('settings')"));
  ASSERT_TRUE(until_js("Quorvel.panels.current()", "\"settings\""));
  ASSERT_TRUE(holds("document.getElementById('tab-style-compact').checked"));
  std::size_t before = command_count();
  click_in_view(*b, *input, "#tab-style-labels");
  auto released = wait_command(before, "canvas.release");
  ASSERT_TRUE(released);
  EXPECT_EQ(released->value("field", ""), "tabs");
  ASSERT_TRUE(holds("!('canvasTabs' in document.documentElement.dataset) && " + titles_shown));
  EXPECT_EQ(js("Quorvel.canvas.current().theme"), "\"midnight\"") << "the theme stays the canvas's";

  // Compact by the arrow key is the user's own now: the icons alone, and no canvas field left to take.
  ASSERT_TRUE(holds("document.activeElement.id === 'tab-style-labels'"));
  key(js("getComputedStyle(document.documentElement).direction") == "\"rtl\"" ? "Left" : "Right");
  ASSERT_TRUE(holds("document.getElementById('tab-style-compact').checked && document.documentElement.dataset.tabStyle === 'compact'"));
  ASSERT_TRUE(holds("!(" + titles_shown + ")"));

  // A theme chosen on its card gives the theme back.
  before = command_count();
  click_in_view(*b, *input, "label[for=theme-choice-washi]");
  released = wait_command(before, "canvas.release");
  ASSERT_TRUE(released);
  EXPECT_EQ(released->value("field", ""), "theme");
  ASSERT_TRUE(holds("Quorvel.canvas.current().theme === undefined && document.documentElement.dataset.theme === 'washi'"));
  EXPECT_EQ(js("document.documentElement.dataset.tabStyle"), "\"compact\"");
  stop();
}

// A table and a chart at the format's limits: the rows near the pane's view are there with the document, and
// the far ones come as they scroll near, every one in its place.
TEST_F(CanvasPanel, AFullTableAndChartShowEveryRowOnceScrolledTo) {
  using J = base::json;
  J rows = J::array(), points = J::array();
  for (int r = 0; r < 100; ++r) rows.push_back(J::array({"Row " + std::to_string(r), std::to_string(r * 3)}));
  for (int i = 0; i < 100; ++i) points.push_back({{"label", "d" + std::to_string(i)}, {"value", i + 1}});
  {
    std::lock_guard lock(mu);
    document = {{"version", 1}, {"title", "Long"}, {"blocks", J::array({
        J{{"type", "table"}, {"columns", J::array({"Name", "Value"})}, {"rows", rows}},
        J{{"type", "chart"}, {"label", "Days"}, {"points", points}}})}};
  }
  start_canvas();
  install_plugin();
  ASSERT_TRUE(click("canvasBtn"));
  ASSERT_TRUE(holds("canvasModel.options.length === 2 && document.activeElement === canvasPrompt"));
  type("Long table");
  key("Return");
  ASSERT_TRUE(holds("!!canvasDoc.querySelector('.canvas-table')")) << js("canvasStatus.textContent");
  EXPECT_EQ(js("canvasDoc.querySelector('.canvas-table').getAttribute('aria-rowcount')"), "\"101\"");
  // Scrolled through to the end, a run at a time as a person would, every row and bar is there in order.
  ASSERT_TRUE(eventually([&] {
    js("(() => { const s = document.querySelector('.sidebar'); s.scrollTop += s.clientHeight; return 1; })()");
    return js("canvasDoc.querySelectorAll('.canvas-table [role=row]').length === 101 && "
              "canvasDoc.querySelectorAll('.canvas-bar').length === 100") == "true";
  })) << js("canvasDoc.querySelectorAll('.canvas-table [role=row]').length");
  EXPECT_EQ(js("Array.from(canvasDoc.querySelectorAll('.canvas-table [role=row]')).every((r, i) => i === 0 || "
               "(r.getAttribute('aria-rowindex') === String(i + 1) && r.firstChild.textContent === 'Row ' + (i - 1)))"), "true");
  EXPECT_EQ(js("Array.from(canvasDoc.querySelectorAll('.canvas-bar-label')).map(x => x.textContent).join(',') === "
               "Array.from({length: 100}, (_, i) => 'd' + i).join(',')"), "true");
  stop();
}

// A document far taller than the pane: what is below the screen is made without any scrolling, every block
// in its place, and Tab from the panel's buttons goes straight on to the fields at its end.
TEST_F(CanvasPanel, ALongDocumentIsMadeWholeAndTabReachesItsLastFields) {
  using J = base::json;
  J blocks = J::array();
  for (int i = 0; i < 28; ++i) {
    std::string text = "Part " + std::to_string(i) + ": ";
    while (text.size() < 560) text += "the tide tables of the northern coast, ";
    blocks.push_back({{"type", "text"}, {"text", text}});
  }
  J rows = J::array();
  for (int r = 0; r < 30; ++r) rows.push_back(J::array({"Row " + std::to_string(r)}));
  blocks.push_back({{"type", "input"}, {"label", "Harbour master"}, {"value", "Ines"}});
  blocks.push_back({{"type", "slider"}, {"label", "Berths"}, {"min", 0}, {"max", 200}, {"step", 10}, {"value", 130}});
  blocks.push_back({{"type", "table"}, {"columns", J::array({"Name"})}, {"rows", rows}});
  blocks.push_back({{"type", "chart"}, {"label", "Days"}, {"points", J::array({J{{"label", "d0"}, {"value", 3}}})}});
  {
    std::lock_guard lock(mu);
    document = {{"version", 1}, {"title", "Long"}, {"blocks", blocks}};
  }
  start_canvas();
  install_plugin();
  ASSERT_TRUE(click("canvasBtn"));
  ASSERT_TRUE(holds("canvasModel.options.length === 2 && document.activeElement === canvasPrompt"));
  type("Long canvas");
  key("Return");
  ASSERT_TRUE(holds("!!canvasDoc.querySelector('.canvas-title')")) << js("canvasStatus.textContent");
  // Tab at once: the document's fields come after the panel's buttons, however far down they are.
  const std::string in_panel =
      "(() => { const a = document.activeElement; return a.closest('#canvasDoc') ? 'doc:' + a.className : a.id; })()";
  std::vector<std::string> order;
  for (int i = 0; i < 7; ++i) {
    std::string before = js(in_panel);
    key("Tab");
    std::string id;
    ASSERT_TRUE(eventually([&] { id = js(in_panel); return id != before; })) << "Tab moved on from " << before;
    order.push_back(id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"\"canvasGenerate\"", "\"canvasFollowUp\"", "\"canvasNew\"", "\"doc:canvas-field\"",
                                             "\"doc:canvas-range\"", "\"doc:canvas-block canvas-table-wrap\"", "\"canvasSave\""}));
  // Drawn anew and left alone, the whole document is made without scrolling, in order.
  ASSERT_TRUE(press("canvasPrompt"));
  type("Long canvas");
  js("window.__drawn = canvasDoc.querySelector('.canvas-title'); document.querySelector('.sidebar').scrollTop = 0; 1");
  key("Return");
  ASSERT_TRUE(holds("!!canvasDoc.querySelector('.canvas-title') && canvasDoc.querySelector('.canvas-title') !== window.__drawn"));
  // Only the new document is there, whole.
  ASSERT_TRUE(holds("canvasDoc.querySelectorAll('.canvas-block').length === 32 && !canvasDoc.querySelector('.canvas-later') && "
                    "canvasDoc.querySelectorAll('.canvas-table [role=row]').length === 31 && canvasDoc.children.length === 1"))
      << js("canvasDoc.querySelectorAll('.canvas-block').length");
  EXPECT_EQ(js("Array.from(canvasDoc.querySelectorAll('.canvas-text')).every((p, i) => p.textContent.startsWith('Part ' + i + ': ')) && "
               "canvasDoc.querySelectorAll('.canvas-text').length === 28 && "
               "canvasDoc.querySelector('.canvas-blocks > :nth-child(29) input').value === 'Ines' && "
               "canvasDoc.querySelector('.canvas-blocks > :last-child').matches('.canvas-chart')"), "true");
  EXPECT_EQ(js("document.querySelector('.sidebar').scrollTop"), "0");

  // The document replaced is taken down after the frame that shows the new one: meanwhile it stays after
  // the new one, unseen and out of the accessibility tree, and then only the new one is left.
  EXPECT_EQ(js("(() => { window.__old = canvasDoc.firstElementChild;"
               " window.__new = Quorvel.canvasRuntime.show(canvasDoc, Quorvel.canvas.document(), document.querySelector('.sidebar'));"
               " const kids = Array.from(canvasDoc.children);"
               " return [kids.length, kids[0] === __new, kids[1] === __old, getComputedStyle(__old).opacity, __old.getAttribute('aria-hidden'),"
               " __old.checkVisibility({opacityProperty: true})].join('|'); })()"),
            "\"2|true|true|0|true|false\"");
  ASSERT_TRUE(holds("canvasDoc.children.length === 1 && canvasDoc.firstElementChild === window.__new && !window.__old.isConnected && "
                    "!canvasDoc.querySelector('.canvas-later')"));
  stop();
}

// Stop while the model is still writing: the chrome sends "canvas.cancel" for that request and gives the panel
// back at once; the stopped request never answers, and the next one runs once the model has let it go.
TEST_F(CanvasPanel, StopGivesThePanelBackAndTheNextRequestRunsOnceTheStoppedOneEnds) {
  start_canvas();
  install_plugin();
  hold(true);
  ASSERT_TRUE(click("canvasBtn"));
  ASSERT_TRUE(holds("canvasModel.options.length === 2 && document.activeElement === canvasPrompt"));
  type("Harbour season plan");
  key("Return");
  auto sent = wait_command(0, "canvas.generate");
  ASSERT_TRUE(sent);
  ASSERT_TRUE(eventually([&] { return chat_count() == 1; })) << "the model server has the request";
  ASSERT_TRUE(holds("!canvasStop.hidden && canvasGenerate.hidden && document.querySelector('.canvas-pane').getAttribute('aria-busy') === 'true'"));
  std::size_t before = command_count();
  ASSERT_TRUE(press("canvasStop"));
  auto cancel = wait_command(before, "canvas.cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ((*cancel)["req"], (*sent)["req"]);
  ASSERT_TRUE(holds("canvasStatus.textContent === 'Canvas generation stopped' && !canvasGenerate.hidden && canvasStop.hidden"))
      << js("canvasStatus.textContent");

  // The stopped request still holds the model: a new one is refused as busy, and nothing is drawn.
  ASSERT_TRUE(press("canvasGenerate"));
  ASSERT_TRUE(holds("canvasStatus.textContent === 'Canvas generation is busy; wait for the previous request to finish' && "
                    "!canvasGenerate.hidden")) << js("canvasStatus.textContent");
  // Once the model has answered, the stopped request ends without an answer, and the next request is the
  // one drawn (asked again until the stopped one has ended).
  hold(false);
  ASSERT_TRUE(eventually([&] {
    if (!press("canvasGenerate") || !holds("!canvasGenerate.hidden")) return false;
    return js("!!canvasDoc.querySelector('.canvas-title')") == "true";
  }, kPatience)) << js("canvasStatus.textContent");
  for (const auto& m : b->messages())
    EXPECT_FALSE(m.value("type", "") == "canvas.result" && m.value("req", base::json()) == (*sent)["req"]) << m.dump();
  stop();
}

// The whole panel by keyboard alone: reached from the address field with Tab, a canvas made with Enter,
// its appearance tried and undone, and Escape back to where the panel was opened from.
TEST_F(CanvasPanel, KeyboardOnly) {
  start_canvas();
  install_plugin();
  key("ctrl+l");
  ASSERT_TRUE(holds("document.activeElement === address"));
  // Tab goes on from the address field through the toolbar to the canvas button.
  const std::string focused = "(() => { const a = document.activeElement; return a ? a.id || a.tagName : ''; })()";
  std::vector<std::string> path;
  while (path.size() < 20 && (path.empty() || path.back() != "\"canvasBtn\"")) {
    std::string before = js(focused);
    key("Tab");
    std::string now;
    ASSERT_TRUE(eventually([&] { now = js(focused); return now != before; })) << testing::PrintToString(path);
    path.push_back(now);
  }
  ASSERT_EQ(path.back(), "\"canvasBtn\"") << testing::PrintToString(path);
  key("Return");
  ASSERT_TRUE(holds("!document.getElementById('panel-canvas').hidden && document.activeElement === canvasPrompt"));
  ASSERT_TRUE(holds("canvasModel.options.length === 2"));
  type("Harbour season plan");
  key("Return");
  ASSERT_TRUE(holds("!!canvasDoc.querySelector('.canvas-title')"));
  // Tab from the prompt reaches every control in order, the document's own fields among them.
  const std::string in_panel =
      "(() => { const a = document.activeElement; return a.closest('#canvasDoc') ? 'doc:' + a.className : a.id; })()";
  std::vector<std::string> order;
  for (int i = 0; i < 20; ++i) {
    std::string before = js(in_panel);
    key("Tab");
    std::string id;
    ASSERT_TRUE(eventually([&] { id = js(in_panel); return id != before; })) << "Tab moved on from " << before;
    order.push_back(id);
    if (id == "\"canvasTry\"") break;
  }
  ASSERT_EQ(order.back(), "\"canvasTry\"") << testing::PrintToString(order);
  EXPECT_EQ(order, (std::vector<std::string>{"\"canvasGenerate\"", "\"canvasFollowUp\"", "\"canvasNew\"",
                                             "\"doc:canvas-block canvas-table-wrap\"", "\"doc:canvas-field\"",
                                             "\"doc:canvas-range\"", "\"canvasTry\""}));
  key("Return");
  ASSERT_TRUE(eventually([&] { return pane_on_left(); }));
  key("Tab");
  ASSERT_TRUE(holds("document.activeElement === canvasUndo && !canvasUndo.disabled"));
  key("Return");
  ASSERT_TRUE(eventually([&] { return pane_on_right(); }));
  key("Escape");
  ASSERT_TRUE(holds("document.getElementById('panel-canvas').hidden && document.activeElement === canvasBtn"));
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
