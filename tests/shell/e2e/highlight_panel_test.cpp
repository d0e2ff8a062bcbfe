// The highlight panel in the running browser: text selected in a 127.0.0.1 page, Alt+Shift+H and Enter
// typed on a private display, the panel's actions pressed by pointer and keys; what reached the core, what
// the clipboard gives a page's field, what the profile database keeps, and the refusal on the screen.
#include "shell/e2e/library_edit_support.h"

#include "library/save_eligibility.h"

namespace quorvel::shell::test {
namespace {

const std::array<int, 3> kDanger{179, 38, 30};

// The value of "v=" in a query, percent-decoded.
std::string query_value(const std::string& query) {
  if (!query.starts_with("v=")) return "";
  std::string out;
  for (std::size_t i = 2; i < query.size(); ++i) {
    if (query[i] == '%' && i + 2 < query.size()) {
      out += static_cast<char>(std::stoi(query.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += query[i];
  }
  return out;
}

// An article whose paragraph is selected by the page itself on a click outside its text area (then it asks
// for "<path>/selected"), and whose text area reports its focus ("<path>/focused") and what is pasted into it
// ("<path>/pasted?v=...").
std::string article(const std::string& title, const std::string& extra = "") {
  return "<!doctype html><title>" + title + "</title><body style='margin:0;height:100vh'>"
         "<p id=q style='margin:20px'>Quoted words worth keeping</p>"
         "<textarea id=f style='position:absolute;left:20px;top:200px;width:300px;height:80px'></textarea>" + extra +
         "<script>"
         "addEventListener('click', e => { if (e.target.id === 'f') return;"
         " setTimeout(() => { getSelection().selectAllChildren(document.getElementById('q'));"
         " fetch(location.pathname + '/selected'); }, 50); });"
         "f.addEventListener('input', () => fetch(location.pathname + '/pasted?v=' + encodeURIComponent(f.value)));"
         "f.addEventListener('focus', () => fetch(location.pathname + '/focused'));"
         "</script></body>";
}

struct HighlightPanel : LibraryEdit {
  // Opens the page, waits for its report, selects its paragraph and asks for a preview with the keyboard:
  // the page's bar shows with Explain focused and Enter presses it.
  base::json preview_of(const std::string& path) {
    const std::string url = server.url(path);
    std::size_t skip = message_count();
    send({{"cmd", "navigate"}, {"url", url}});
    auto is = [](const base::json& m, const char* type) { return m.is_object() && m.value("type", "") == type; };
    if (!b->wait_for_message_after(skip, [&](const base::json& m) { return is(m, "report"); }) || !b->wait_gate_open(url, skip))
      return ADD_FAILURE() << "not judged and shown: " << b->process().err_so_far(), base::json();
    auto area = rect("document.getElementById('viewport')");
    if (!input->click(area[0] + 500, area[1] + 120)) return base::json();
    if (!wait_for_path(server, path + "/selected")) return ADD_FAILURE() << "the page made no selection", base::json();
    key("alt+shift+h");
    key("Return");
    auto preview = b->find_message_after(skip, [&](const base::json& m) { return is(m, "highlight.preview"); });
    if (!preview) return ADD_FAILURE() << "no preview: " << b->process().err_so_far(), base::json();
    return *preview;
  }
  // The last command named `cmd`.
  base::json last(const std::string& cmd) {
    auto all = commands(cmd);
    return all.empty() ? base::json() : all.back();
  }
  std::string status() { return js("hlStatus.hidden ? '' : hlStatus.textContent"); }
};

TEST_F(HighlightPanel, TheSelectionIsExplainedCopiedWithItsSourceAndSavedWithANote) {
  server.route("/article", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, article("Article"), "text/html"); });
  start();
  const std::string url = server.url("/article");
  base::json preview = preview_of("/article");
  ASSERT_TRUE(preview.is_object());
  const std::string token = preview.value("token", "");

  // The panel shows the text, title and site, with the action pressed in the page (Explain) focused; the
  // keyboard is in the chrome now, so Enter there asks for the explanation.
  ASSERT_TRUE(holds("Quorvel.panels.current() === 'highlight' && document.activeElement === hlExplain"));
  EXPECT_EQ(js("hlQuote.textContent + '|' + hlTitle.textContent + '|' + hlSite.textContent + '|' + hlSave.disabled"),
            "\"Quoted words worth keeping|Article|127.0.0.1|false\"");
  key("Return");
  ASSERT_TRUE(wait_command("highlight.explain"));
  EXPECT_EQ(last("highlight.explain"), (base::json{{"cmd", "highlight.explain"}, {"token", token}, {"req", "highlight-1"}}));
  // No local model is chosen: the core's refusal is shown where the answer would be.
  ASSERT_TRUE(holds("hlStatus.textContent.startsWith('Choose an installed on-device model') && hlStatus.classList.contains('error')"))
      << status();

  // An answer to a request nobody waits for changes nothing.
  js("quorvel.receive({type: 'highlight', req: 'highlight-9', data: {message: 'Not for this panel'}}); 1");
  EXPECT_EQ(status().find("Not for this panel"), std::string::npos);

  // Copy, then Ctrl+V into the page's field: the text, a blank line, the title and the address.
  ASSERT_TRUE(click("hlCopy"));
  ASSERT_TRUE(wait_command("highlight.copy"));
  EXPECT_EQ(last("highlight.copy").value("req", ""), "highlight-2");
  ASSERT_TRUE(holds("hlStatus.textContent === 'Copied with source.'")) << status();
  auto area = rect("document.getElementById('viewport')");
  ASSERT_TRUE(input->click(area[0] + 100, area[1] + 240));
  // The keys go where the focus is: the paste waits for the page's field to have it.
  ASSERT_TRUE(wait_for_path(server, "/article/focused")) << "the page's field has the focus";
  key("ctrl+v");
  const std::string copied = "Quoted words worth keeping\n\nArticle\n" + url;
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : server.requests())
      if (r.path == "/article/pasted" && query_value(r.query) == copied) return true;
    return false;
  })) << "the page's field got the copy text";

  // Save with a note typed into the panel: the quote is a saved page of the map.
  ASSERT_TRUE(click("hlNote"));
  ASSERT_TRUE(type("Worth a second read"));
  ASSERT_TRUE(holds("hlNote.value === 'Worth a second read'"));
  ASSERT_TRUE(click("hlSave"));
  ASSERT_TRUE(wait_command("highlight.save"));
  EXPECT_EQ(last("highlight.save"),
            (base::json{{"cmd", "highlight.save"}, {"token", token}, {"note", "Worth a second read"}, {"req", "highlight-3"}}));
  ASSERT_TRUE(holds("hlStatus.textContent === 'Quote saved in Library → Map.'")) << status();
  EXPECT_EQ(sql_rows(db(), "SELECT title, excerpt, note FROM knowledge_pages WHERE url = '" + url + "'"),
            std::vector<std::string>{"Article|Quoted words worth keeping|Worth a second read"});
  // The map (Library → Map) lists the saved page the reply named, and reads it back with the quote and note.
  auto saved = b->find_message_after(0, [](const base::json& m) {
    return m.value("type", "") == "highlight" && m.value("req", base::json()) == "highlight-3";
  });
  ASSERT_TRUE(saved && (*saved)["data"].contains("id")) << (saved ? saved->dump() : "");
  const std::string id = (*saved)["data"]["id"];
  auto ask_map = [&](base::json command) {
    std::size_t skip = message_count();
    command["req"] = "map-test-" + command.value("cmd", "");
    send(command);
    auto answer = b->find_message_after(skip, [&](const base::json& m) {
      return m.value("type", "") == "knowledge" && m.value("req", base::json()) == command["req"];
    });
    return answer ? answer->dump() : std::string();
  };
  EXPECT_NE(ask_map({{"cmd", "knowledge.list"}, {"query", ""}}).find(id), std::string::npos);
  auto read = ask_map({{"cmd", "knowledge.read"}, {"id", id}});
  EXPECT_NE(read.find("Worth a second read"), std::string::npos) << read;
  EXPECT_NE(read.find("Quoted words worth keeping"), std::string::npos) << read;

  // Done closes the panel and lets the browser forget the selection.
  ASSERT_TRUE(click("document.querySelector('#panel-highlight .panel-header .btn')"));
  ASSERT_TRUE(wait_command("highlight.close"));
  EXPECT_EQ(last("highlight.close"), (base::json{{"cmd", "highlight.close"}, {"token", token}}));
  EXPECT_EQ(js("Quorvel.panels.current()"), "null");
  stop();
}

TEST_F(HighlightPanel, APageWithACardFieldShowsWhyItCannotBeSaved) {
  server.route("/notes", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, article("Notes", "<label>Card number <input autocomplete=cc-number></label>"), "text/html");
  });
  start();
  base::json preview = preview_of("/notes");
  ASSERT_TRUE(preview.is_object());
  ASSERT_EQ(preview.value("save_error", ""), library::kSecretFields);
  ASSERT_TRUE(holds("Quorvel.panels.current() === 'highlight' && !hlSaveError.hidden"));
  EXPECT_EQ(js("hlSaveError.textContent + '|' + hlSave.disabled + '|' + hlNote.disabled + '|' + "
               "hlSave.getAttribute('aria-describedby')"),
            "\"" + std::string(library::kSecretFields) + "|true|true|hlSaveError\"");
  // The refusal in the danger colour, under the actions.
  auto text = rect("hlSaveError");
  Shot shot = display.capture_when(shots.path() / "refusal.ppm", [&](const Shot& s) {
    return count_colour(s, text[0], text[1], text[2], text[3], kDanger, 50) > 40;
  });
  EXPECT_GT(count_colour(shot, text[0], text[1], text[2], text[3], kDanger, 50), 40);
  // A Save pressed anyway sends nothing.
  ASSERT_TRUE(click("hlSave"));
  ASSERT_TRUE(click("hlCopy"));
  ASSERT_TRUE(wait_command("highlight.copy"));
  EXPECT_TRUE(commands("highlight.save").empty());
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
