// The Library's Downloads, Import and Bookmarks tabs in the running browser, with real keys and clicks on a
// private display: what reaches the browser and the profile database, and what the screen shows.
#include <sqlite3.h>

#include <fstream>

#include "shell/e2e/library_edit_support.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

qt::HttpResponse attachment(const std::string& name, const std::string& body) {
  return qt::HttpResponse{.status = 200,
                          .headers = {{"Content-Type", "application/octet-stream"},
                                      {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
                          .body = body};
}

std::string row_of(const std::string& name) {
  return "Array.from(document.querySelectorAll('#downloadsList .dl-row')).find(r => r.querySelector('.dl-name')"
         ".textContent === '" + name + "')";
}

// Two files from 127.0.0.1, one of them a shell script: both listed as finished; the script opens only after
// the "Open this file?" dialog; a removed row leaves at once, also when the browser removes it, and stays
// gone after a restart.
TEST_F(LibraryEdit, DownloadsListOpensRiskyFilesOnlyAfterAskingAndForgetsRemovedOnes) {
  server.route("/files/notes.txt", [](const qt::HttpRequest&) { return attachment("notes.txt", "plain notes\n"); });
  server.route("/files/tool.sh", [](const qt::HttpRequest&) { return attachment("tool.sh", "#!/bin/sh\nexit 0\n"); });
  start();
  for (const char* path : {"/files/notes.txt", "/files/tool.sh"}) {
    std::size_t skip = message_count();
    send({{"cmd", "navigate"}, {"url", server.url(path)}});
    ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
      return m.value("type", "") == "downloads.item" && m["item"].value("state", "") == "completed" && m["item"].value("id", 0) > 0;
    }, kPatience)) << path << b->process().err_so_far();
  }
  // Ctrl+J from the chrome opens the Library on Downloads, with the list.
  ASSERT_TRUE(click("document.getElementById('address')"));
  ASSERT_TRUE(key("ctrl+j"));
  ASSERT_TRUE(holds("document.querySelectorAll('#downloadsList .dl-row').length === 2 && Quorvel.library.selected() === 'downloads'"));
  EXPECT_EQ(js("Array.from(document.querySelectorAll('#downloadsList .dl-row')).map(r => r.querySelector('.dl-name').textContent"
               " + ':' + r.querySelector('.dl-host').textContent + ':' + r.querySelector('.dl-state').textContent).join('|')"),
            "\"tool.sh:127.0.0.1:Finished|notes.txt:127.0.0.1:Finished\"");
  int64_t tool = std::stoll(js(row_of("tool.sh") + ".dataset.id").substr(1));
  int64_t notes = std::stoll(js(row_of("notes.txt") + ".dataset.id").substr(1));

  // The script: a click on Open asks first; Cancel sends nothing, the dialog's Open sends the confirmation.
  ASSERT_TRUE(click(row_of("tool.sh") + ".querySelector('.dl-open')"));
  ASSERT_TRUE(holds("!!document.querySelector('#modalRoot .modal') && !modalRoot.hidden"));
  EXPECT_EQ(js("document.querySelector('#modalRoot .modal h2').textContent"), "\"Open this file?\"");
  auto dialog = rect("document.querySelector('#modalRoot .modal')");
  const std::array<int, 3> kSurface{247, 242, 232};
  int area = (dialog[2] - dialog[0]) * (dialog[3] - dialog[1]);
  Shot asked = display.capture_when(shots.path() / "risky.ppm", [&](const Shot& s) {
    return count_colour(s, dialog[0], dialog[1], dialog[2], dialog[3], kSurface, 4) > area / 2;
  });
  EXPECT_GT(count_colour(asked, dialog[0], dialog[1], dialog[2], dialog[3], kSurface, 4), area / 2) << "the dialog is on screen";
  EXPECT_GT(count_colour(asked, dialog[0], dialog[1], dialog[2], dialog[3], {179, 38, 30}, 40), 50) << "with its danger button";
  EXPECT_TRUE(commands("downloads.open").empty());
  ASSERT_TRUE(click("Array.from(document.querySelectorAll('#modalRoot .modal button')).find(x => x.textContent === 'Cancel')"));
  ASSERT_TRUE(holds("modalRoot.hidden"));
  EXPECT_TRUE(commands("downloads.open").empty()) << "cancelled: nothing opens";
  ASSERT_TRUE(click(row_of("tool.sh") + ".querySelector('.dl-open')"));
  ASSERT_TRUE(click("document.querySelector('#modalRoot .modal .btn.danger')"));
  ASSERT_TRUE(wait_command("downloads.open"));
  EXPECT_EQ(commands("downloads.open")[0], (base::json{{"cmd", "downloads.open"}, {"id", tool}, {"confirm_risky", true}}));
  // A plain file opens at once, from the keyboard: the list has the focus, Down, Enter.
  ASSERT_TRUE(click(row_of("tool.sh") + ".querySelector('.dl-name')"));
  // Each key waits for the one before it to land: the list focused, then the next row selected.
  ASSERT_TRUE(holds("document.activeElement === document.getElementById('downloadsList') && " + row_of("tool.sh") +
                    ".getAttribute('aria-selected') === 'true'"));
  ASSERT_TRUE(key("Down"));
  ASSERT_TRUE(holds(row_of("notes.txt") + ".getAttribute('aria-selected') === 'true'"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(wait_command("downloads.open", 2));
  EXPECT_EQ(commands("downloads.open")[1], (base::json{{"cmd", "downloads.open"}, {"id", notes}}));

  // Removed with the row's button: gone from the screen before the browser answers, and from the database.
  // The rows are counted in the same turn as the click, after the button's own handler: before any answer.
  js("window.__rowsAfterClick = null; document.addEventListener('click', e => e.target.addEventListener('click', () => {"
     " window.__rowsAfterClick = document.querySelectorAll('#downloadsList .dl-row').length; }, {once: true}),"
     " {capture: true, once: true}); 1");
  ASSERT_TRUE(click(row_of("notes.txt") + ".querySelector('.dl-remove')"));
  ASSERT_TRUE(holds("window.__rowsAfterClick !== null"));
  EXPECT_EQ(js("window.__rowsAfterClick"), "1");
  const std::string count_sql = "SELECT file_name FROM downloads ORDER BY id";
  ASSERT_TRUE(eventually([&] { return sql_rows(db(), count_sql) == std::vector<std::string>{"tool.sh"}; }));
  // Removed by the browser alone: its list, with no request id, is the current state.
  send({{"cmd", "downloads.remove"}, {"id", tool}});
  ASSERT_TRUE(holds("document.querySelectorAll('#downloadsList .dl-row').length === 0 && "
                    "!document.querySelector('.dl-empty').hidden"));
  stop();
  start();
  ASSERT_TRUE(click("document.getElementById('address')"));
  ASSERT_TRUE(key("ctrl+j"));
  ASSERT_TRUE(holds("Quorvel.library.selected() === 'downloads' && !document.querySelector('.dl-empty').hidden"));
  EXPECT_TRUE(sql_rows(db(), count_sql).empty());
  stop();
}

// A Chromium-family profile with `visits` visits of distinct addresses and, with `bookmarks`, two bookmarks.
void make_chromium_profile(const fs::path& folder, int visits, bool bookmarks) {
  fs::create_directories(folder);
  if (bookmarks) {
    std::ofstream(folder / "Bookmarks") << R"({"roots":{"bookmark_bar":{"children":[
      {"type":"url","name":"Harbour A","url":"https://a.example/"},{"type":"url","name":"Harbour B","url":"https://b.example/"}]}}})";
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "History").c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, hidden INTEGER DEFAULT 0);"
      "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER, visit_time INTEGER, transition INTEGER);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(visits) + ") "
      "INSERT INTO urls(id, url, title) SELECT i, 'https://site' || i || '.example/', 'Site ' || i FROM n;"
      // Chromium's clock counts microseconds from 1601; these visits are a few days old.
      "INSERT INTO visits(url, visit_time, transition) SELECT id, "
      "(CAST(strftime('%s', 'now') AS INTEGER) - 86400 * 3) * 1000000 + 11644473600000000 + id * 1000, 1 FROM urls;";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

bool is(const base::json& m, const char* type) { return m.is_object() && m.value("type", "") == type; }

// Another browser's profile under the private home is listed, previewed and imported, its folder then in
// Bookmarks; a 200,000-visit import cancelled while its history is stored leaves no row behind, and a second
// import asked for meanwhile is refused on screen while the first goes on.
TEST_F(LibraryEdit, ImportListsPreviewsImportsAndCancelsWithoutATrace) {
  make_chromium_profile(home.path() / ".config/chromium/Default", 3, true);
  make_chromium_profile(home.path() / ".config/vivaldi/Default", 200000, false);
  start();
  ASSERT_TRUE(click("libraryBtn"));
  ASSERT_TRUE(click("document.getElementById('libtab-import')"));
  ASSERT_TRUE(holds("document.querySelectorAll('#importSources .imp-source').length === 2")) << js("importSources.textContent");
  EXPECT_EQ(js("Array.from(document.querySelectorAll('#importSources .imp-source')).map(r => r.dataset.id + '=' + "
               "r.querySelector('.imp-name').textContent + ':' + r.querySelector('.imp-kinds').textContent + ':' + "
               "r.getAttribute('aria-selected')).join('|')"),
            "\"chromium:Default=Chromium · Default:Bookmarks · History:true|vivaldi:Default=Vivaldi · Default:History:false\"");
  EXPECT_EQ(js("importSafariNote.hidden + ':' + importSafariNote.textContent"),
            "\"true:There are no privacy settings to open on this system: choose Safari's folder instead.\"")
      << "said beside the Safari folder button, which no source here needs";

  ASSERT_TRUE(click("importPreview"));
  ASSERT_TRUE(holds("importPreviewText.textContent === '2 bookmarks and 3 history visits to import.'"))
      << js("importPreviewText.textContent");
  std::size_t skip = message_count();
  ASSERT_TRUE(click("importRun"));
  ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) { return is(m, "import.done"); }, kPatience));
  ASSERT_TRUE(holds("importStatus.textContent.startsWith('Import finished. Bookmarks added: 2. History visits added: 3.')"))
      << js("importStatus.textContent");
  EXPECT_EQ(sql_rows(db(), "SELECT count(*) FROM visits WHERE source LIKE 'import:chromium:%'"), std::vector<std::string>{"3"});
  auto folder = sql_rows(db(), "SELECT guid, title FROM bookmarks WHERE parent_guid = 'other' AND kind = 'folder'");
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_TRUE(folder[0].substr(17).starts_with("Imported from Chromium")) << folder[0];
  // The Bookmarks tab shows the new folder under Bookmarks.
  ASSERT_TRUE(click("document.getElementById('libtab-bookmarks')"));
  ASSERT_TRUE(holds("!!document.getElementById('bm-row-" + folder[0].substr(0, 16) + "')"));
  EXPECT_EQ(js("document.getElementById('bm-row-" + folder[0].substr(0, 16) + "').getAttribute('aria-level')"), "\"2\"");

  // The big one: cancelled once some of its history is stored.
  ASSERT_TRUE(click("document.getElementById('libtab-import')"));
  ASSERT_TRUE(click("document.querySelector('#importSources [data-id=\"vivaldi:Default\"]')"));
  ASSERT_TRUE(holds("importBookmarks.disabled && !importHistory.disabled && !importRun.disabled"));
  skip = message_count();
  ASSERT_TRUE(click("importRun"));
  ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) {
    return is(m, "import.progress") && m.value("phase", "") == "history";
  }, 120s));
  ASSERT_TRUE(holds("!importProgress.hidden && importRun.disabled"));
  send({{"cmd", "import.run"}, {"source", "chromium:Default"}, {"history", true}});
  ASSERT_TRUE(holds("importStatus.textContent === 'Another import is running. Wait for it to finish or cancel it.'"));
  EXPECT_EQ(js("importProgress.hidden"), "false") << "the running import goes on";
  ASSERT_TRUE(click("importCancel"));
  ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) { return is(m, "import.cancelled"); }, 120s));
  ASSERT_TRUE(holds("importStatus.textContent === 'Import cancelled. Nothing was added.' && importProgress.hidden"));
  int stored_before_cancel = 0;
  for (const auto& m : b->messages())
    if (is(m, "import.progress") && m.value("phase", "") == "history") stored_before_cancel = m.value("done", 0);
  EXPECT_GT(stored_before_cancel, 0);
  EXPECT_LT(stored_before_cancel, 200000) << "cancelled midway";
  EXPECT_EQ(sql_rows(db(), "SELECT count(*) FROM visits WHERE source LIKE 'import:vivaldi:%'"), std::vector<std::string>{"0"});
  EXPECT_EQ(sql_rows(db(), "SELECT count(*) FROM urls WHERE url LIKE 'https://site1000%'"), std::vector<std::string>{"0"});
  stop();
}

std::string bm_row(const std::string& title) {
  return "Array.from(document.querySelectorAll('#bookmarksTree .bm-row')).find(r => (r.querySelector('.bm-title') || {})"
         ".textContent === '" + title + "')";
}

// The Bookmarks tab by pointer and keys: a new folder named as it is made, a bookmark dragged into it, F2,
// Delete (a folder only after its dialog), a folder dragged into itself (the browser's refusal), and Export…
// through GTK's own file chooser.
TEST_F(LibraryEdit, BookmarksTabEditsTheTreeAndExportsIt) {
  seed("INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) VALUES "
       "('00000000000000b1', 'other', 'url', 'Alpha', 'https://alpha.example/', 0, 1700000000000, 1),"
       "('00000000000000b2', 'other', 'url', 'Beta', 'https://beta.example/', 1, 1700000000000, 1);");
  start();
  ASSERT_TRUE(click("document.getElementById('address')"));
  ASSERT_TRUE(key("ctrl+shift+o"));
  ASSERT_TRUE(holds("Quorvel.library.selected() === 'bookmarks' && document.activeElement === bookmarksTree"));
  auto titles = [&] {
    return js("Array.from(document.querySelectorAll('#bookmarksTree .bm-row')).map(r => r.getAttribute('aria-level') + "
              "r.querySelector('.bm-title').textContent).join('|')");
  };
  ASSERT_TRUE(eventually([&] { return titles() == "\"1Favorites|1Bookmarks|2Alpha|2Beta\""; })) << titles();
  auto parent_of = [&](const std::string& title) {
    auto r = sql_rows(db(), "SELECT parent_guid FROM bookmarks WHERE title = '" + title + "'");
    return r.empty() ? std::string("gone") : r[0];
  };

  // New folder in Bookmarks (the row chosen first), named at once.
  ASSERT_TRUE(click(bm_row("Bookmarks")));
  ASSERT_TRUE(click("bookmarksNewFolder"));
  ASSERT_TRUE(holds("!!document.querySelector('#bookmarksTree .bm-rename') && document.activeElement.classList.contains('bm-rename')"));
  ASSERT_TRUE(type("Trips"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(eventually([&] { return parent_of("Trips") == "other"; }));
  ASSERT_TRUE(eventually([&] { return titles() == "\"1Favorites|1Bookmarks|2Alpha|2Beta|2Trips\""; })) << titles();

  // Alpha dragged onto the folder: pressed, moved, released.
  auto from = input->wait_centre(*b, bm_row("Alpha"));
  auto to = input->wait_centre(*b, bm_row("Trips"));
  ASSERT_TRUE(from && to);
  input->run({"mousemove", "--sync", std::to_string(from->first), std::to_string(from->second), "mousedown", "1"});
  input->run({"mousemove", "--sync", std::to_string(from->first + 5), std::to_string(from->second + 10)});
  input->run({"mousemove", "--sync", std::to_string(to->first), std::to_string(to->second)});
  ASSERT_TRUE(holds(bm_row("Trips") + ".classList.contains('drop-into')"));
  input->run({"mouseup", "1"});
  ASSERT_TRUE(eventually([&] { return parent_of("Alpha") != "other" && parent_of("Alpha") == sql_rows(db(),
      "SELECT guid FROM bookmarks WHERE title = 'Trips'")[0]; })) << parent_of("Alpha");
  ASSERT_TRUE(eventually([&] { return titles() == "\"1Favorites|1Bookmarks|2Beta|2Trips|3Alpha\""; })) << titles();

  // A folder dropped onto itself: the browser refuses and says why.
  auto trips = input->wait_centre(*b, bm_row("Trips"));
  input->run({"mousemove", "--sync", std::to_string(trips->first - 30), std::to_string(trips->second), "mousedown", "1"});
  input->run({"mousemove", "--sync", std::to_string(trips->first), std::to_string(trips->second)});
  input->run({"mouseup", "1"});
  ASSERT_TRUE(holds("toastRoot.textContent.includes('A folder can’t be moved into itself.') || "
                    "toastRoot.textContent.includes(\"A folder can't be moved into itself.\")")) << js("toastRoot.textContent");

  // F2 on Beta, a new name, Enter; Delete removes it at once.
  ASSERT_TRUE(click(bm_row("Beta")));
  ASSERT_TRUE(key("F2"));
  ASSERT_TRUE(holds("document.activeElement.classList.contains('bm-rename')"));
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(type("Beta renamed"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(eventually([&] { return parent_of("Beta renamed") == "other"; }));
  ASSERT_TRUE(holds("document.activeElement === bookmarksTree && " + bm_row("Beta renamed") + ".getAttribute('aria-selected') === 'true'"));
  ASSERT_TRUE(key("Delete"));
  ASSERT_TRUE(eventually([&] { return parent_of("Beta renamed") == "gone"; }));
  // The folder asks first; its Delete takes the folder and what it holds.
  ASSERT_TRUE(click(bm_row("Trips")));
  ASSERT_TRUE(key("Delete"));
  ASSERT_TRUE(holds("!modalRoot.hidden && document.querySelector('#modalRoot h2').textContent === 'Delete this folder?'"));
  EXPECT_EQ(parent_of("Trips"), "other");
  ASSERT_TRUE(click("document.querySelector('#modalRoot .btn.danger')"));
  ASSERT_TRUE(eventually([&] { return parent_of("Trips") == "gone" && parent_of("Alpha") == "gone"; }));

  // Export… into GTK's own chooser: the file name typed there, Enter.
  send({{"cmd", "bookmarks.add"}, {"url", "https://kept.example/"}, {"title", "Kept"}});
  ASSERT_TRUE(eventually([&] { return parent_of("Kept") == "other"; }));
  ASSERT_TRUE(click("bookmarksExport"));
  std::string chooser;
  ASSERT_TRUE(eventually([&] {
    chooser = input->out({"search", "--onlyvisible", "--name", "Export bookmarks"});
    return !chooser.empty();
  }));
  chooser = chooser.substr(0, chooser.find('\n'));
  fs::path target = home.path() / "exported.html";
  input->run({"windowfocus", "--sync", chooser});
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(type(target.string()));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.starts_with("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n") && text.contains("HREF=\"https://kept.example/\"");
  }, kPatience));
  ASSERT_TRUE(holds("toastRoot.textContent.includes('Bookmarks exported.')"));
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
