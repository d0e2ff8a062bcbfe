// The Library's Map and its assistant in the running browser, with real keys and clicks on a private display:
// pages from 127.0.0.1 saved, edited, connected and removed as the profile database shows; four saved pages
// asked about against a tool-calling model server on 127.0.0.1; the Map in Arabic and dark; and a pass by
// keyboard alone.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "localai/scripted_chat.h"
#include "shell/e2e/library_edit_support.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

const char* const kStaleEdit = "This page changed or was removed. Keep your draft, reopen the page and try again.";
const char* const kMapChanged = "Saved knowledge changed. Review the assistant scope again.";
const char* const kModel = "qwen-test:latest";

std::string map_article(const std::string& title, const std::string& text) {
  return "<!doctype html><html lang=en><title>" + title + "</title><body><article><h1>" + title + "</h1><p>" + text +
         "</p></article></body></html>";
}

std::string row_of(const std::string& title) {
  return "Array.from(document.querySelectorAll('#mapList .kmap-row')).find(r => r.querySelector('.kmap-title').textContent === '" +
         title + "')";
}

// Four saved pages; the first one's excerpt is longer than the assistant reads.
std::string four_pages_sql() {
  std::string sql = "INSERT INTO knowledge_pages (id, url, title, excerpt, note, project, saved_ms) VALUES ";
  const char* titles[] = {"Tide tables", "Harbour charts", "Lighthouse list", "Pilot notes"};
  for (int i = 0; i < 4; ++i) {
    std::string id = "p" + std::to_string(i + 1);
    std::string excerpt = i == 0 ? std::string(1500, 'w') : "Short excerpt " + id;
    sql += std::string(i ? "," : "") + "('" + id + "', 'https://sea" + std::to_string(i + 1) + ".example/" + id + "', '" +
           titles[i] + "', '" + excerpt + "', 'note " + id + "', 'sea', " + std::to_string(1700000000000 + i * 1000) + ")";
  }
  return sql + ";";
}

struct MapScreen : LibraryEdit {
  // Opens the Map with Shift+Ctrl+B from the address field.
  void open_map() {
    ASSERT_TRUE(click("document.getElementById('address')"));
    ASSERT_TRUE(key("ctrl+shift+b"));
    ASSERT_TRUE(holds("Quorvel.library.selected() === 'knowledge'"));
  }
  // Opens `path` and waits until its page has been judged, so that it may be saved.
  void open_judged(const std::string& path) {
    std::size_t skip = message_count();
    send({{"cmd", "navigate"}, {"url", server.url(path)}});
    ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) { return m.value("type", "") == "report"; }, kPatience))
        << b->process().err_so_far();
    ASSERT_TRUE(b->wait_gate_open(server.url(path), skip)) << b->process().err_so_far();
  }
  std::string text_of(const std::string& element) { return js("(" + element + ").textContent"); }
  // Types `text` into the field `id` already focused and waits until the field holds it: keys still on their
  // way would land in whatever field is chosen next.
  bool typed(const std::string& id, const std::string& text) {
    return type(text) && holds("document.getElementById('" + id + "').value.endsWith(" + base::json(text).dump() + ")");
  }
  bool fill(const std::string& id, const std::string& text) {
    return click("document.getElementById('" + id + "')") && typed(id, text);
  }
  // The Map scrolls in its pane: the element is brought into view before the pointer goes to it.
  bool click(const std::string& element, int button = 1) {
    if (!holds("(() => { const e = " + element + "; if (!e || !Quorvel.visible(e)) return false;"
               " e.scrollIntoView({block: 'nearest'}); return true; })()"))
      return false;
    return LibraryEdit::click(element, button);
  }
};

// Two public articles from 127.0.0.1 saved through the form; the first connected to the second, edited with a
// revision that a second writer raised meanwhile (the draft stays), then removed.
TEST_F(MapScreen, SavesEditsConnectsAndRemovesPagesThroughTheScreen) {
  server.route("/tides", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, map_article("Harbour tides", "High water comes twice a day at the harbour wall."), "text/html");
  });
  server.route("/charts", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, map_article("Harbour charts", "Charts of the harbour entrance and its depths."), "text/html");
  });
  start();
  open_judged("/tides");
  open_map();
  EXPECT_FALSE(js("document.querySelector('.kmap-empty').hidden") == "true") << "an empty map says so";

  ASSERT_TRUE(click("document.getElementById('mapSave')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapFormTitle) && mapFormTitle.value === 'Harbour tides'")) << js("mapStatus.textContent");
  ASSERT_TRUE(fill("mapFormNote", "check the spring tides"));
  ASSERT_TRUE(fill("mapFormProject", "sea"));
  ASSERT_TRUE(fill("mapFormTags", "coast, water"));
  ASSERT_TRUE(click("document.getElementById('mapFormSave')"));
  const std::string pages_sql = "SELECT title || '|' || note || '|' || project FROM knowledge_pages ORDER BY saved_ms";
  ASSERT_TRUE(eventually([&] { return sql_rows(db(), pages_sql).size() == 1; })) << js("mapFormError.textContent");
  EXPECT_EQ(sql_rows(db(), pages_sql)[0], "Harbour tides|check the spring tides|sea");
  auto saved = commands("knowledge.save");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["url"], server.url("/tides"));
  EXPECT_EQ(saved[0]["tags"], (base::json{"coast", "water"}));
  EXPECT_EQ(saved[0]["include_excerpt"], true);
  for (const char* key : {"tab", "seq", "nav"}) EXPECT_TRUE(saved[0].contains(key)) << key;
  EXPECT_TRUE(saved[0]["req"].get<std::string>().starts_with("map-")) << saved[0].dump();
  EXPECT_NE(sql_rows(db(), "SELECT excerpt FROM knowledge_pages")[0].find("High water"), std::string::npos);
  ASSERT_TRUE(holds("document.querySelectorAll('#mapList .kmap-row').length === 1"));

  // The second page, in the same project: the first one's related pages suggest it.
  open_judged("/charts");
  ASSERT_TRUE(click("document.getElementById('mapSave')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapFormTitle) && mapFormTitle.value === 'Harbour charts'"));
  ASSERT_TRUE(fill("mapFormProject", "sea"));
  ASSERT_TRUE(click("document.getElementById('mapFormSave')"));
  ASSERT_TRUE(holds("document.querySelectorAll('#mapList .kmap-row').length === 2")) << js("mapFormError.textContent + '/' + mapStatus.textContent");

  // What a person sees: the two rows on the panel's surface, the selected one marked.
  auto listed = rect("document.getElementById('mapList')");
  const std::array<int, 3> kSurface{247, 242, 232}, kSelected{227, 218, 201};
  Shot shot = display.capture_when(shots.path() / "map.ppm", [&](const Shot& s) {
    return count_colour(s, listed[0], listed[1], listed[2], listed[3], kSelected, 3) > 400;
  });
  EXPECT_GT(count_colour(shot, listed[0], listed[1], listed[2], listed[3], kSurface, 3), 400) << "the list's surface";
  EXPECT_GT(count_colour(shot, listed[0], listed[1], listed[2], listed[3], kSelected, 3), 400) << "the selected row";

  ASSERT_TRUE(click(row_of("Harbour tides") + ".querySelector('.kmap-title')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapPageTitle) && mapPageTitle.textContent === 'Harbour tides'"));
  const std::string suggested = "document.querySelector('#mapRelated .kmap-rel')";
  ASSERT_TRUE(holds(suggested + " && " + suggested + ".dataset.state === 'suggested'"));
  EXPECT_EQ(text_of(suggested + ".querySelector('.kmap-rel-title')"), "\"Harbour charts\"");
  ASSERT_TRUE(click(suggested + ".querySelector('.kmap-link')"));
  ASSERT_TRUE(holds(suggested + " && " + suggested + ".dataset.state === 'linked'"));
  EXPECT_EQ(sql_rows(db(), "SELECT state FROM knowledge_edges"), std::vector<std::string>{"linked"});

  // An edit whose revision is no longer the stored one: refused, the form and its text stay.
  ASSERT_TRUE(click("document.querySelector('.kmap-edit')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapFormTitle) && mapFormTitle.value === 'Harbour tides'"));
  sql_rows(db(), "UPDATE knowledge_pages SET revision = revision + 1 WHERE title = 'Harbour tides'");
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(typed("mapFormTitle", "Harbour tides and currents"));
  ASSERT_TRUE(click("document.getElementById('mapFormSave')"));
  ASSERT_TRUE(holds("mapFormError.textContent === '" + std::string(kStaleEdit) + "'")) << js("mapFormError.textContent");
  EXPECT_EQ(js("Quorvel.visible(mapFormTitle) && mapFormTitle.value"), "\"Harbour tides and currents\"");
  EXPECT_EQ(js("mapFormNote.value"), "\"check the spring tides\"");
  EXPECT_EQ(sql_rows(db(), pages_sql)[0], "Harbour tides|check the spring tides|sea");
  auto edit = commands("knowledge.edit");
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(edit[0]["revision"], 1);

  // Reopened, the page carries the new revision and the same draft goes through.
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(holds("Quorvel.visible(mapPageTitle)")) << js("[Quorvel.panels.current(), document.activeElement.id, Quorvel.visible(mapFormTitle), Quorvel.visible(mapList)].join()");
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(holds("Quorvel.visible(mapList)"));
  ASSERT_TRUE(click(row_of("Harbour tides") + ".querySelector('.kmap-title')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapPageTitle)"));
  ASSERT_TRUE(click("document.querySelector('.kmap-edit')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapFormTitle)"));
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(typed("mapFormTitle", "Harbour tides and currents"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(holds("Quorvel.visible(mapPageTitle) && mapPageTitle.textContent === 'Harbour tides and currents'"));
  EXPECT_EQ(commands("knowledge.edit").back()["revision"], 2);

  // Removed after the question: the row, the connection and the database row go.
  ASSERT_TRUE(click("document.querySelector('.kmap-remove')"));
  ASSERT_TRUE(holds("!!document.querySelector('#modalRoot .modal') && !modalRoot.hidden"));
  EXPECT_TRUE(commands("knowledge.remove").empty());
  ASSERT_TRUE(click("document.querySelector('#modalRoot .modal .btn.danger')"));
  ASSERT_TRUE(holds("document.querySelectorAll('#mapList .kmap-row').length === 1 && Quorvel.visible(mapList)"));
  EXPECT_EQ(sql_rows(db(), "SELECT title FROM knowledge_pages"), std::vector<std::string>{"Harbour charts"});
  EXPECT_TRUE(sql_rows(db(), "SELECT state FROM knowledge_edges").empty());
  stop();
}

// Four saved pages picked and reviewed: the review shows the cut excerpt as cut; the question goes with the
// review's token, the fake model searches and reads two pages, and the answer shows with those two as its
// sources. A second review, then an edit of a saved page: the review is withdrawn with its reason.
TEST_F(MapScreen, AssistantAnswersFromFourPagesAndAnEditWithdrawsTheReview) {
  qt::ScriptedChat chat;
  chat.push_message("", base::json::array({qt::tool_call("memory_search", {{"query", "harbour"}})}));
  chat.push_message("", base::json::array({qt::tool_call("memory_read", {{"id", "p1"}}), qt::tool_call("memory_read", {{"id", "p2"}})}));
  chat.push_message("The tide tables [1] and the harbour charts [2] list them.");
  seed(four_pages_sql());
  start(true, {{"QUORVEL_LOCAL_MODEL_URL", chat.base()}});
  send({{"cmd", "settings"}, {"local_model", kModel}});
  ASSERT_TRUE(b->wait_for_message([](const base::json& m) {
    return m.value("type", "") == "settings" && m.contains("settings") && m["settings"].value("local_model", "") == kModel;
  })) << b->process().err_so_far();
  open_map();
  ASSERT_TRUE(holds("document.querySelectorAll('#mapList .kmap-row').length === 4"));
  for (const char* title : {"Tide tables", "Harbour charts", "Lighthouse list", "Pilot notes"})
    ASSERT_TRUE(click(row_of(title) + ".querySelector('.kmap-pick')")) << title;
  ASSERT_TRUE(holds("Quorvel.knowledgeAssistant.picks().length === 4"));
  EXPECT_EQ(js("Quorvel.library.selected()"), "\"knowledge\"") << "a pick opens no page";
  ASSERT_TRUE(click("document.getElementById('mapReview')"));
  ASSERT_TRUE(holds("document.querySelectorAll('#mapReviewPages .kmap-review-page').length === 4"))
      << js("mapAssistantStatus.textContent");
  auto prepare = commands("knowledge.assistant.prepare");
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(prepare[0]["pages"], (base::json{{{"id", "p1"}, {"revision", 1}}, {{"id", "p2"}, {"revision", 1}},
                                              {{"id", "p3"}, {"revision", 1}}, {{"id", "p4"}, {"revision", 1}}}))
      << "the pages in the order they were picked";
  // Exactly what the model reads: the first excerpt cut to 1,200 characters and marked; the others whole.
  const std::string first = "document.querySelector('#mapReviewPages [data-id=\"p1\"] [data-part=\"excerpt\"]')";
  EXPECT_EQ(js(first + ".dataset.cut"), "\"true\"");
  EXPECT_EQ(js(first + ".querySelector('.kmap-review-text').textContent.length"), "1200");
  EXPECT_EQ(js("document.querySelector('#mapReviewPages [data-id=\"p2\"] [data-part=\"excerpt\"]').dataset.cut"), "\"false\"");
  EXPECT_EQ(js("document.querySelector('#mapReviewPages [data-id=\"p2\"] .kmap-review-text').textContent"), "\"Short excerpt p2\"");

  ASSERT_TRUE(fill("mapQuestion", "Where are the tides listed?"));
  ASSERT_TRUE(click("document.getElementById('mapAsk')"));
  ASSERT_TRUE(holds("!document.querySelector('.kmap-answer').hidden")) << js("mapAssistantStatus.textContent");
  EXPECT_EQ(js("mapAnswer.textContent"), "\"The tide tables [1] and the harbour charts [2] list them.\"");
  EXPECT_EQ(js("Array.from(mapSources.children).map(li => li.textContent).join('|')"), "\"[1] Tide tables|[2] Harbour charts\"");
  auto ask = commands("knowledge.assistant.ask");
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(ask[0]["question"], "Where are the tides listed?");
  EXPECT_EQ(ask[0]["token"].get<std::string>().size(), 32u);
  EXPECT_EQ(chat.chat_bodies().size(), 3u);

  // The picks stay for a second review; an edit of a saved page then withdraws it, and says why.
  ASSERT_TRUE(click("document.getElementById('mapReview')"));
  ASSERT_TRUE(holds("!!Quorvel.knowledgeAssistant.token()"));
  ASSERT_TRUE(holds("Quorvel.visible(mapQuestion)"));
  ASSERT_TRUE(click(row_of("Pilot notes") + ".querySelector('.kmap-title')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapPageTitle) && mapPageTitle.textContent === 'Pilot notes'"));
  ASSERT_TRUE(click("document.querySelector('.kmap-edit')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapFormNote)"));
  ASSERT_TRUE(fill("mapFormNote", " and more"));
  ASSERT_TRUE(click("document.getElementById('mapFormSave')"));
  ASSERT_TRUE(holds("mapAssistantStatus.textContent === '" + std::string(kMapChanged) + "'")) << js("mapAssistantStatus.textContent");
  EXPECT_EQ(js("Quorvel.visible(mapQuestion) || !!Quorvel.knowledgeAssistant.token()"), "false");
  ASSERT_TRUE(eventually([&] { return sql_rows(db(), "SELECT note FROM knowledge_pages WHERE id = 'p4'") ==
                                      std::vector<std::string>{"note p4 and more"}; }));
  stop();
}

// Stop while an answer runs: access is revoked with the picks kept, and the late answer is never shown.
TEST_F(MapScreen, StopRevokesARunningAnswerAndKeepsThePicks) {
  qt::ScriptedChat chat;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false, asked = false;
  // The held reply is let go however the test ends, so that the server can stop.
  auto let_go = [&] {
    { std::lock_guard lock(mutex); release = true; }
    released.notify_all();
  };
  std::unique_ptr<void, std::function<void(void*)>> guard(&chat, [&](void*) { let_go(); });
  chat.server.route("/api/chat", [&](const qt::HttpRequest&) {
    std::unique_lock lock(mutex);
    asked = true;
    released.wait(lock, [&] { return release; });
    return qt::HttpResponse::json(R"({"message":{"role":"assistant","content":"late"},"done":true})");
  });
  seed(four_pages_sql());
  start(true, {{"QUORVEL_LOCAL_MODEL_URL", chat.base()}});
  send({{"cmd", "settings"}, {"local_model", kModel}});
  open_map();
  ASSERT_TRUE(holds("document.querySelectorAll('#mapList .kmap-row').length === 4"));
  ASSERT_TRUE(click(row_of("Lighthouse list") + ".querySelector('.kmap-pick')"));
  ASSERT_TRUE(click("document.getElementById('mapReview')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapQuestion)")) << js("mapAssistantStatus.textContent");
  ASSERT_TRUE(fill("mapQuestion", "Which lights?"));
  ASSERT_TRUE(key("ctrl+Return"));
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mutex); return asked; }));
  ASSERT_TRUE(holds("Quorvel.visible(mapStop)"));
  ASSERT_TRUE(click("document.getElementById('mapStop')"));
  ASSERT_TRUE(holds("mapAssistantStatus.textContent === 'Local assistant access revoked.'")) << js("mapAssistantStatus.textContent");
  auto revoke = commands("knowledge.assistant.revoke");
  ASSERT_EQ(revoke.size(), 1u);
  EXPECT_EQ(revoke[0]["retain_selection"], true);
  EXPECT_EQ(js("JSON.stringify(Quorvel.knowledgeAssistant.picks())"), "\"[\\\"p3\\\"]\"");
  EXPECT_EQ(js("Quorvel.visible(mapStop)"), "false");
  let_go();
  // The kept pick is reviewed again at once; the stopped answer never shows.
  ASSERT_TRUE(click("document.getElementById('mapReview')"));
  ASSERT_TRUE(holds("Quorvel.visible(mapQuestion) && !!Quorvel.knowledgeAssistant.token()")) << js("mapAssistantStatus.textContent");
  EXPECT_EQ(js("document.querySelector('.kmap-answer').hidden"), "true");
  stop();
}

// Export… goes through GTK's own chooser: the file name typed there, Enter; the file holds every saved page.
TEST_F(MapScreen, ExportWritesTheMapThroughGtksOwnChooser) {
  seed(four_pages_sql());
  start();
  open_map();
  ASSERT_TRUE(holds("document.querySelectorAll('#mapList .kmap-row').length === 4"));
  ASSERT_TRUE(click("document.getElementById('mapExport')"));
  std::string chooser;
  ASSERT_TRUE(eventually([&] {
    chooser = input->out({"search", "--onlyvisible", "--name", "Export knowledge map"});
    return !chooser.empty();
  }));
  fs::path target = home.path() / "map.json";
  input->run({"windowfocus", "--sync", chooser.substr(0, chooser.find('\n'))});
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(type(target.string()));
  ASSERT_TRUE(key("Return"));
  base::json written;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(target);
    written = base::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    return written.is_object() && written.contains("pages");
  }, kPatience));
  EXPECT_EQ(written.value("format", ""), "quorvel-knowledge");
  std::vector<std::string> titles;
  for (const auto& page : written["pages"]) titles.push_back(page.value("title", ""));
  EXPECT_EQ(titles, (std::vector<std::string>{"Tide tables", "Harbour charts", "Lighthouse list", "Pilot notes"}));
  ASSERT_TRUE(holds("mapStatus.textContent === 'Map exported.'")) << js("mapStatus.textContent");
  stop();
}

// In Arabic and the dark appearance, by keys alone: Save this page through the form, search, a pick with Space,
// a page opened with Enter and left with Escape, the review asked for from the keyboard, a removal confirmed.
// The rows read right to left, the selected one marked on its right, on the dark surface.
TEST_F(MapScreen, ArabicAndDarkMapByKeyboardAlone) {
  fs::create_directories(home.path() / ".config/gtk-4.0");
  std::ofstream(home.path() / ".config/gtk-4.0/settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  server.route("/quay", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, map_article("Quay walls", "The quay walls were rebuilt in stone."), "text/html");
  });
  seed(four_pages_sql());
  start(true, {{"LANGUAGE", "ar"}});
  ASSERT_EQ(js("document.documentElement.dir"), "\"rtl\"");
  open_judged("/quay");
  ASSERT_TRUE(key("ctrl+l"));
  ASSERT_TRUE(holds("document.activeElement === document.getElementById('address')"));
  ASSERT_TRUE(key("ctrl+shift+b"));
  ASSERT_TRUE(holds("Quorvel.library.selected() === 'knowledge' && document.querySelectorAll('#mapList .kmap-row').length === 4"));
  ASSERT_TRUE(holds("['mapSearch', 'mapList'].includes(document.activeElement.id)"));

  // Save this page is two steps back from the search field.
  if (js("document.activeElement.id") == "\"mapList\"") {
    ASSERT_TRUE(key("shift+Tab")) << "from the list to the tag filter";
  }
  const std::string focused = "document.activeElement.id";
  ASSERT_TRUE(press_until("shift+Tab", "['mapSave', 'address'].includes(document.activeElement.id)", 40));
  ASSERT_EQ(js(focused), "\"mapSave\"");
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapFormTitle' && mapFormTitle.value === 'Quay walls'"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapFormNote'"));
  ASSERT_TRUE(typed("mapFormNote", "by keys"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapFormTags'"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(eventually([&] { return sql_rows(db(), "SELECT note FROM knowledge_pages WHERE title = 'Quay walls'") ==
                                      std::vector<std::string>{"by keys"}; })) << js("mapFormError.textContent");
  ASSERT_TRUE(holds("document.querySelectorAll('#mapList .kmap-row').length === 5"));

  // Search, into the list, pick with Space, open with Enter, back with Escape.
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapSearch'")) << js(focused);
  ASSERT_TRUE(typed("mapSearch", "charts"));
  ASSERT_TRUE(holds("document.querySelectorAll('#mapList .kmap-row').length === 1"));
  ASSERT_TRUE(key("Down"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapList'"));
  ASSERT_TRUE(key("space"));
  ASSERT_TRUE(holds("JSON.stringify(Quorvel.knowledgeAssistant.picks()) === '[\"p2\"]'"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapPageTitle' && mapPageTitle.textContent === 'Harbour charts'"));
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapList' && Quorvel.library.selected() === 'knowledge'"));

  // The screen: dark surface, the selected row marked on its right edge (the reading start in Arabic).
  auto row = rect("document.querySelector('#mapList .kmap-row[aria-selected=\"true\"]')");
  const std::array<int, 3> kDarkSurface{26, 23, 34}, kDarkAccent{157, 134, 255};
  auto list = rect("document.getElementById('mapList')");
  Shot shot = display.capture_when(shots.path() / "map-ar-dark.ppm", [&](const Shot& s) {
    return count_colour(s, row[2] - 3, row[1], row[2], row[3], kDarkAccent, 12) > 20;
  });
  EXPECT_GT(count_colour(shot, row[2] - 3, row[1], row[2], row[3], kDarkAccent, 12), 20) << "the mark on the right";
  EXPECT_LT(count_colour(shot, row[0], row[1], row[0] + 3, row[3], kDarkAccent, 12), 5) << "none on the left";
  EXPECT_GT(count_colour(shot, list[0], row[3], list[2], list[3], kDarkSurface, 3), 400) << "the dark list surface";

  // Tab leads to the assistant's review: without a model chosen, its refusal shows.
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapReview'")) << js(focused);
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(wait_command("knowledge.assistant.prepare"));
  EXPECT_EQ(commands("knowledge.assistant.prepare")[0]["pages"], (base::json{{{"id", "p2"}, {"revision", 1}}}));
  ASSERT_TRUE(holds("mapAssistantStatus.textContent.startsWith('Choose an installed local model')")) << js("mapAssistantStatus.textContent");

  // Delete in the list asks; Tab to Remove and Enter removes.
  ASSERT_TRUE(key("shift+Tab"));
  ASSERT_TRUE(holds("document.activeElement.id === 'mapList'"));
  ASSERT_TRUE(key("Delete"));
  ASSERT_TRUE(holds("!!document.querySelector('#modalRoot .modal') && !modalRoot.hidden"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement.classList.contains('danger')"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(eventually([&] { return sql_rows(db(), "SELECT count(*) FROM knowledge_pages WHERE id = 'p2'") ==
                                      std::vector<std::string>{"0"}; }));
  ASSERT_TRUE(holds("Quorvel.knowledgeAssistant.picks().length === 0"));
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
