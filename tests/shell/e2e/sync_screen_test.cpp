// Encrypted folder sync through the settings section, by clicks and keys on a private display: one browser
// chooses its folder in GTK's chooser and publishes a snapshot, a real `unison -batch` carries the file to
// a second profile's folder, and a second browser imports it through the file chooser and the confirmation,
// then shows the first one's bookmark under "Synced bookmarks" and its theme.
#include <fstream>
#include <sstream>

#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

// Runs two browsers one after the other on one private display; only the encrypted file and this
// passphrase link their profiles. A step usually notes the message count as a mark, acts with real
// input, then waits for a message after that mark, so the mark has to be taken before the action
// or the answer could be missed. The page itself is then read with eval, mostly by polling, since
// it may catch up a little after the message. The small helpers find windows, send keys and answer
// choosers; the test strings them together, with the file copied between the two runs.
const std::string kPassphrase = "the same passphrase on both";

// Whether a node of a "bookmarks" tree, or one below it, is the address.
bool holds_url(const base::json& node, const std::string& url) {
  // Also ends the search for a missing or null tree, which holds no bookmark.
  if (!node.is_object()) return false;
  if (node.value("url", "") == url) return true;
  if (auto it = node.find("children"); it != node.end() && it->is_array())
    for (const auto& c : *it)
      if (holds_url(c, url)) return true;
  return false;
}

// Gives the id of the first visible window whose title matches, or an empty string if there is
// none, so callers can poll on emptiness. xdotool reads the name as a regular expression: the
// question mark in "Import encrypted setup?" makes the p optional, and the title still matches.
std::string window_named(const std::string& display, const std::string& name) {
  qt::ProcessOptions o;
  // The search has to look at the test's own display, not the one the test was started from.
  o.env["DISPLAY"] = display;
  auto found = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", name}, o);
  return found.exited(0) ? found.out.substr(0, found.out.find('\n')) : std::string();
}

// Waits for the window, gives it the keyboard and types the keys.
void keys_to(const std::string& display, Input& input, const std::string& name, const std::vector<std::vector<std::string>>& keys) {
  // Filled inside the polled condition, so after the wait it holds the id that ended it.
  std::string xid;
  ASSERT_TRUE(eventually([&] { return !(xid = window_named(display, name)).empty(); })) << name;
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display;
  // With --sync xdotool returns only once the window has the focus; keys sent earlier could land
  // in another window.
  qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
  for (const auto& k : keys) input.run(k);
}

// Answers the chooser titled `title` with `path`: the location field, then Return until it closes.
void choose_in_chooser(Browser& b, const std::string& display, Input& input, const std::string& title, const fs::path& path,
                       std::size_t mark, const std::function<bool(const base::json&)>& done) {
  // Ctrl+L opens GTK's location field, so the path is typed rather than clicked through the folder
  // list.
  keys_to(display, input, title, {{"key", "--delay", "100", "ctrl+l"}, {"type", "--delay", "20", path.string()}});
  std::optional<base::json> answered;
  // One Return may not be enough to close the chooser, so each round sends another and then looks
  // up to two seconds for the answer. The rounds end with the answer or when kPatience has run
  // out.
  for (auto end = std::chrono::steady_clock::now() + kPatience; !answered && std::chrono::steady_clock::now() < end;) {
    // Return goes out only while the chooser is still on screen; a later one would reach the
    // browser window behind it.
    if (!window_named(display, title).empty()) input.run({"key", "Return"});
    answered = b.find_message_after(mark, done, 2s);
  }
  ASSERT_TRUE(answered) << title << "\n" << b.process().err_so_far();
}

// The result is JSON text, so a string keeps its quotes: an empty line reads as two quote
// characters. That is why the expected texts below carry escaped quotes.
std::string status_line(Browser& b) { return b.eval("document.getElementById('syncStatus').textContent"); }

void open_settings(Browser& b, Input& input) {
  auto button = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(button);
  ASSERT_TRUE(input.click(button->first, button->second));
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.panels.current()") == "\"settings\""; }));
}

void choose_folder(Browser& b, const std::string& display, Input& input, const fs::path& folder) {
  std::size_t mark = b.messages().size();
  click_in_view(b, input, "[data-section=sync] .sync-choose");
  // The section is expected to show the resolved path, so symbolic links in the temporary
  // directory must be resolved here too.
  const std::string canonical = fs::canonical(folder).string();
  // Joining an empty path adds a trailing slash, "Sync A" becoming "Sync A/", so the location
  // field names the folder itself.
  choose_in_chooser(b, display, input, "Choose your existing synced folder", folder / "", mark, [&](const base::json& m) {
    return is_type(m, "sync.status") && m.value("message", "").starts_with("Folder selected.");
  });
  ASSERT_TRUE(eventually([&] {
    // dump() quotes and escapes the expected text the same way as eval's result, whatever
    // characters the path has.
    return b.eval("document.querySelector('[data-section=sync] .sync-folder').textContent") == base::json("Folder: " + canonical).dump();
  })) << b.eval("document.querySelector('[data-section=sync] .sync-folder').textContent");
  EXPECT_EQ(b.eval("document.querySelector('[data-section=sync] .sync-publish').disabled"), "false");
}

void type_passphrase(Browser& b, Input& input, const std::string& text) {
  click_in_view(b, input, "#syncPassphrase");
  // Typing before the field has the focus would send the passphrase elsewhere.
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement?.id") == "\"syncPassphrase\""; }));
  // Clears what an earlier call left, so the second passphrase replaces the short one instead of
  // being added to it.
  input.run({"key", "ctrl+a", "BackSpace"});
  input.run({"type", "--delay", "15", text});
  // Compares only the length. size() counts bytes and the page counts UTF-16 units, so the text
  // must be plain ASCII; kPassphrase gives 27 for both.
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('syncPassphrase').value.length") == std::to_string(text.size()); }));
}

TEST(SyncScreen, PublishOnOneProfileAndImportOnAnotherThroughASyncedFolder) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir root;
  const fs::path folder_a = root.path() / "Sync A", folder_b = root.path() / "Sync B";
  fs::create_directories(folder_a);
  fs::create_directories(folder_b);

  {
    // Lives only in this block: the first profile is gone before the second browser starts, and
    // nothing but the synced folder can carry data over.
    qt::TempDir data;
    Browser a(data.path(), {}, {{"DISPLAY", display.name()}});
    ASSERT_TRUE(a.wait_ready()) << a.process().err_so_far();
    Input input(display.name());
    take_focus(a, input, display.name());
    std::size_t mark = a.messages().size();
    a.eval("Quorvel.post({cmd: 'bookmarks.add', url: 'https://example.org/shared-page', title: 'Shared p\\u00e4ge'}); 1");
    // The bookmark must be in the tree before publishing, or the snapshot could be taken without
    // it.
    ASSERT_TRUE(a.wait_for_message_after(mark, [](const base::json& m) {
      return is_type(m, "bookmarks") && holds_url(m["tree"], "https://example.org/shared-page");
    })) << a.process().err_so_far();
    a.eval("Quorvel.setSettings({theme: 'moss'}); 1");
    open_settings(a, input);

    // The section sits at its place in the order, with nothing to send yet.
    EXPECT_EQ(a.eval("document.querySelector('[data-section=sync] h3').textContent"), "\"Encrypted folder sync\"");
    EXPECT_EQ(a.eval("document.querySelector('[data-section=sync]').dataset.order"), "\"25\"");
    // A neighbour with the same order may stand before the section but not after it: 25 passes on
    // the left and fails on the right.
    EXPECT_EQ(a.eval("Number(document.querySelector('[data-section=sync]').previousElementSibling.dataset.order) <= 25 && "
                     "Number(document.querySelector('[data-section=sync]').nextElementSibling.dataset.order) > 25"),
              "true");
    EXPECT_EQ(a.eval("document.querySelector('[data-section=sync] .sync-folder').textContent"), "\"No synced folder selected.\"");
    EXPECT_EQ(a.eval("document.querySelector('[data-section=sync] .sync-publish').disabled"), "true");
    EXPECT_EQ(a.eval("document.querySelector('[data-section=sync] .sync-disconnect').disabled"), "true");
    EXPECT_EQ(a.eval("document.getElementById('syncStatus').getAttribute('role')"), "\"status\"");

    choose_folder(a, display.name(), input, folder_a);

    // Too short: said in the status line, the field keeps the focus, nothing is sent.
    mark = a.messages().size();
    // Eleven characters, one below the limit of twelve.
    type_passphrase(a, input, "eleven char");
    click_in_view(a, input, "[data-section=sync] .sync-publish");
    ASSERT_TRUE(eventually([&] { return status_line(a) == "\"Use a passphrase of at least 12 characters.\""; })) << status_line(a);
    EXPECT_EQ(a.eval("document.activeElement?.id"), "\"syncPassphrase\"");
    // Absence can only be shown by waiting, here one second.
    EXPECT_FALSE(a.find_message_after(mark, [](const base::json& m) { return is_type(m, "sync.status"); }, 1s));

    type_passphrase(a, input, kPassphrase);
    mark = a.messages().size();
    click_in_view(a, input, "[data-section=sync] .sync-publish");
    // The defaults make a message without "busy" fail both checks: here it counts as idle, and in
    // the next wait as busy.
    ASSERT_TRUE(a.wait_for_message_after(mark, [](const base::json& m) {
      return is_type(m, "sync.status") && m.value("busy", false) && m.value("message", "") == "Encrypting a new snapshot\u2026";
    })) << a.process().err_so_far();
    ASSERT_TRUE(a.wait_for_message_after(mark, [](const base::json& m) {
      return is_type(m, "sync.status") && !m.value("busy", true) &&
             m.value("message", "") == "Encrypted snapshot published. Open it on another desktop with the same passphrase.";
    })) << a.process().err_so_far();
    EXPECT_EQ(a.eval("document.getElementById('syncPassphrase').value"), "\"\"");
    ASSERT_TRUE(eventually([&] {
      return status_line(a) == "\"Encrypted snapshot published. Open it on another desktop with the same passphrase.\"";
    }));
    // The first browser must end by itself with code 0 before its folder is read.
    a.process().signal(SIGTERM);
    EXPECT_TRUE(a.process().wait().exited(0));
  }
  std::vector<fs::path> published;
  for (const auto& e : fs::directory_iterator(folder_a)) published.push_back(e.path());
  // Exactly one entry also shows that no temporary file was left beside the snapshot, where the
  // sync program would carry it along.
  ASSERT_EQ(published.size(), 1u);
  ASSERT_TRUE(published[0].filename().string().ends_with(".quosync"));

  // The sync program's part.
  if (system("command -v unison >/dev/null 2>&1") == 0) {
    qt::ProcessOptions o;
    // Keeps unison's archives under the temporary root instead of the user's home directory.
    o.env["UNISON"] = (root.path() / "unison-state").string();
    // -batch asks no questions, so the run cannot hang waiting for a terminal.
    auto synced = qt::run_process("unison", {"-batch", "-auto", folder_a.string(), folder_b.string()}, o);
    ASSERT_TRUE(synced.exited(0)) << synced.out << synced.err;
  } else {
    // Without unison a plain copy stands in, and the import half still runs.
    fs::copy_file(published[0], folder_b / published[0].filename());
  }
  const fs::path arrived = folder_b / published[0].filename();
  ASSERT_TRUE(fs::exists(arrived));

  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());
  open_settings(b, input);
  choose_folder(b, display.name(), input, folder_b);
  type_passphrase(b, input, kPassphrase);
  // Shared by the chooser, the result and the bookmark checks below, so the order in which those
  // messages arrive does not matter.
  std::size_t mark = b.messages().size();
  click_in_view(b, input, "[data-section=sync] .sync-import");
  choose_in_chooser(b, display.name(), input, "Import snapshot\u2026", arrived, mark, [](const base::json& m) {
    return is_type(m, "sync.status") && m.value("message", "") == "Decrypting and validating snapshot\u2026";
  });
  // The question: OK by its mnemonic.
  ASSERT_TRUE(eventually([&] { return !window_named(display.name(), "Import encrypted setup?").empty(); }))
      << b.process().err_so_far();
  // Read while the question is still open; once it is answered the button may be enabled again.
  EXPECT_EQ(b.eval("document.querySelector('[data-section=sync] .sync-import').disabled"), "true") << "busy while asking";
  keys_to(display.name(), input, "Import encrypted setup?", {{"key", "--delay", "100", "alt+o"}});
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "sync.status") && !m.value("busy", true) &&
           m.value("message", "") == "Snapshot imported. Existing bookmarks were kept; duplicate URLs were skipped.";
  })) << b.process().err_so_far();
  // The other profile's bookmark, under "Synced bookmarks" in Bookmarks, and its theme.
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    if (!is_type(m, "bookmarks") || !m.contains("tree")) return false;
    // Walks the tree with a stack of pointers into the message, which stays alive for the whole
    // call.
    std::vector<const base::json*> pending{&m["tree"]};
    while (!pending.empty()) {
      const base::json* n = pending.back();
      pending.pop_back();
      if (!n->is_object()) continue;
      // The first folder with this title decides the result, so the address found anywhere else in
      // the tree does not pass.
      if (n->value("kind", "") == "folder" && n->value("title", "") == "Synced bookmarks")
        return holds_url(*n, "https://example.org/shared-page");
      if (auto it = n->find("children"); it != n->end() && it->is_array())
        for (const auto& c : *it) pending.push_back(&c);
    }
    return false;
  })) << b.process().err_so_far();
  // This profile started empty, so "moss" can only have come with the snapshot.
  EXPECT_TRUE(eventually([&] { return b.eval("document.documentElement.dataset.theme || 'none'") == "\"moss\""; }));
  ASSERT_TRUE(eventually([&] {
    return status_line(b) == "\"Snapshot imported. Existing bookmarks were kept; duplicate URLs were skipped.\"";
  }));
  // Brings the status line into view for the picture taken next.
  ASSERT_EQ(b.eval("document.getElementById('syncStatus').scrollIntoView({block: 'center'}); 1"), "1");
  (void)display.capture_when(data.path() / "sync.ppm", [](const Shot&) { return true; });
  // The picture lies in the temporary profile directory, so it must be copied out before the test
  // ends. The named directory has to exist already, since copy_file does not create it.
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
    fs::copy_file(data.path() / "sync.ppm", fs::path(keep) / "sync-imported.ppm", fs::copy_options::overwrite_existing);
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
