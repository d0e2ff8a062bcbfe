// The Import screen with real input beside another browser's profile: a bookmarks file chosen in the file
// dialog is listed and selected at once, Import brings over that file (not the profile selected before), and
// the outcome reads as counts of what was added and skipped. Linux offers no Safari folder.
#include <fstream>

#include "shell/e2e/library_screen_support.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Two links to one address and one other: the file's own duplicate is skipped, not "already here".
const char* kBookmarksFile = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE><H1>Bookmarks</H1>
<DL><p>
<DT><A HREF="https://file-one.test/">File one</A>
<DT><A HREF="https://file-two.test/">File two</A>
<DT><A HREF="https://file-one.test/">File one again</A>
</DL><p>
)";

const char* kChromiumBookmarks = R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bookmarks bar","children":[
{"type":"url","name":"Chromium only","url":"https://chromium-only.test/"}]},
"other":{"type":"folder","name":"Other","children":[]},"synced":{"type":"folder","name":"Mobile","children":[]}},"version":1})";

struct ImportScreen : LibraryScreen {};

TEST_F(ImportScreen, APickedFileIsShownSelectedAndIsWhatImportBrings) {
  qt::TempDir home;
  write(home.path() / ".config/chromium/Default/Bookmarks", kChromiumBookmarks);
  const fs::path file = home.path() / "saved-bookmarks.html";
  write(file, kBookmarksFile);
  start({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / ".config").string()}});
  if (HasFatalFailure() || IsSkipped()) return;

  key("ctrl+h");
  ASSERT_TRUE(until_js("Quorvel.library.selected() === 'history'"));
  ASSERT_TRUE(click("document.getElementById('libtab-import')"));
  const std::string selected_name = "(document.querySelector('#importSources [aria-selected=\"true\"] .imp-name') || {}).textContent";
  ASSERT_TRUE(until_js(selected_name, "\"Chromium · Default\"")) << js(selected_name);
  EXPECT_EQ(js("!!document.getElementById('importPickSafari') && !document.getElementById('importPickSafari').hidden"), "false")
      << "no Safari folder is offered here";

  auto windows = [&] { return input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())}); };
  std::string main = windows();
  main = main.substr(0, main.find('\n'));
  ASSERT_TRUE(click("document.getElementById('importPickHtml')"));
  std::string chooser;
  ASSERT_TRUE(eventually([&] {
    std::string all = windows();
    for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      if (all.substr(at, end - at) != main) chooser = all.substr(at, end - at);
    return !chooser.empty();
  }));
  // No window manager here: the test gives the chooser the keys, types the path and answers it.
  input->run({"windowfocus", "--sync", chooser});
  key("ctrl+l");
  type(file.string());
  key("Return");
  ASSERT_TRUE(eventually([&] { return windows() == main + "\n"; })) << windows();
  input->run({"windowfocus", "--sync", main});

  // The answer reaches the screen by itself: nothing else is done until the file shows selected.
  ASSERT_TRUE(until_js(selected_name, "\"HTML file · saved-bookmarks.html\"")) << js(selected_name);
  EXPECT_EQ(js("document.getElementById('importBookmarks').checked && !document.getElementById('importBookmarks').disabled"), "true");
  ASSERT_TRUE(click("document.getElementById('importPreview')"));
  ASSERT_TRUE(until_js("document.getElementById('importPreviewText').textContent",
                       "\"3 bookmarks and 0 history visits to import.\""))
      << js("document.getElementById('importPreviewText').textContent");

  std::size_t skip = command_count();
  ASSERT_TRUE(click("document.getElementById('importRun')"));
  auto run = wait_command(skip, "import.run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->value("source", ""), "html:0");
  const std::string status = "document.getElementById('importStatus').textContent";
  ASSERT_TRUE(until_js(status + ".startsWith('Import finished.')")) << js(status);
  EXPECT_EQ(js(status + ".startsWith('Import finished. Bookmarks added: 2. History visits added: 0. Duplicates skipped: 1. "
               "The bookmarks are in the folder “Imported from HTML file (saved-bookmarks.html) · ')"),
            "true")
      << js(status);
  stop();
  EXPECT_EQ(query_sql(db(), "SELECT url FROM bookmarks WHERE kind = 'url' ORDER BY url"),
            (std::vector<std::string>{"https://file-one.test/", "https://file-two.test/"}));
}

}  // namespace
}  // namespace quorvel::shell::test
