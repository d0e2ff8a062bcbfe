// The settings' "Your data" section in the running browser, by mouse and keys on a private display: Export my
// data… writes the file chosen in GTK's own chooser; Erase browsing data… asks first, Cancel keeps everything,
// and the confirmation erases the shown instance's history, cookies and site storage of a page on 127.0.0.1
// while another instance keeps its own; a private tab's site data goes too.
#include <fstream>

#include "shell/e2e/library_screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kErasedNotice =
    "Cleared Quorvel's saved data and requested web engine data clearing. Open tabs and keychain keys stay.";

struct PrivacyScreen : LibraryScreen {
  qt::HttpServer server;
  fs::path profile() const { return data.path() / "quorvel"; }

  PrivacyScreen() {
    // The page keeps a cookie and a value in its local storage.
    server.route("/set", [](const qt::HttpRequest&) {
      qt::HttpResponse r = qt::HttpResponse::text(
          200, "<html><head><title>Set</title></head><body>set<script>localStorage.setItem('who', 'one');"
               "fetch('/stored');</script></body></html>", "text/html");
      r.headers.emplace_back("Set-Cookie", "who=one; Path=/; Max-Age=86400");
      return r;
    });
    // The page tells what it finds in its local storage.
    server.route("/show", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(
          200, "<html><body>show<script>fetch('/seen?ls=' + (localStorage.getItem('who') || 'none'));</script></body></html>",
          "text/html");
    });
    server.route("/stored", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "ok", "text/plain"); });
    server.route("/seen", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "ok", "text/plain"); });
  }

  // Opens /set in the shown instance and waits until its script stored the value.
  void set_site_data() {
    server.clear_requests();
    b->send(base::json{{"cmd", "navigate"}, {"url", server.url("/set")}}.dump());
    ASSERT_TRUE(wait_for_path(server, "/stored"));
  }
  // What /show sees in the shown instance: its Cookie header ("" for none) and its stored value.
  std::pair<std::string, std::string> site_data() {
    server.clear_requests();
    b->send(base::json{{"cmd", "navigate"}, {"url", server.url("/show")}}.dump());
    std::pair<std::string, std::string> out;
    bool seen = eventually([&] {
      for (const auto& r : server.requests()) {
        if (r.path == "/show") out.first = r.header("Cookie").value_or("");
        if (r.path == "/seen") {
          out.second = r.query;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "the page did not report";
    return out;
  }
  bool until_state(const std::string& condition) {
    return until_js("(() => { const s = Quorvel.instances.state(); return !!s && !Quorvel.instances.busy() && (" +
                    condition + "); })()");
  }
  void open_settings() {
    ASSERT_TRUE(click("document.getElementById('settings')"));
    ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings'"));
  }
  // Scrolls the element into the middle of the panel and clicks it.
  bool click_in_panel(const std::string& selector) {
    const std::string q = "document.querySelector(" + base::json(selector).dump() + ")";
    if (js("(() => { const e = " + q + "; if (!e) return false; e.scrollIntoView({block: 'center'}); return true; })()") != "true")
      return false;
    return click(q);
  }
  // The X input focus back on the browser's window once the chooser has gone.
  void focus_browser() {
    std::string xid = input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())});
    input->run({"windowfocus", "--sync", xid.substr(0, xid.find('\n'))});
  }
  std::size_t history_rows(const fs::path& db) { return query_sql(db, "SELECT url FROM urls").size(); }
};

TEST_F(PrivacyScreen, ExportWritesTheChosenFileAndACancelledEraseKeepsEverything) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  set_site_data();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return history_rows(db()) == 1; })) << "the visit is in the history";

  open_settings();
  if (HasFatalFailure()) return;
  std::size_t skip = command_count();
  ASSERT_TRUE(click_in_panel("[data-section=data] .privacy-export"));
  ASSERT_TRUE(wait_command(skip, "privacy.export"));
  std::string chooser;
  ASSERT_TRUE(eventually([&] {
    chooser = input->out({"search", "--onlyvisible", "--name", "Export Quorvel data"});
    return !chooser.empty();
  }));
  const fs::path target = data.path() / "my-data.json";
  input->run({"windowfocus", "--sync", chooser.substr(0, chooser.find('\n'))});
  key("ctrl+a");
  type(target.string());
  key("Return");
  base::json written;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(target);
    written = base::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    return written.is_object() && written.contains("tables");
  }));
  EXPECT_EQ(written["quorvel_export"], 1);
  ASSERT_EQ(written["tables"]["urls"].size(), 1u);
  EXPECT_EQ(written["tables"]["urls"][0]["url"], server.url("/set"));
  EXPECT_TRUE(b->wait_for_message([&](const base::json& m) {
    return m.value("type", "") == "toast" && m.value("text", "") == "Exported to " + target.string();
  }));

  // Erase asks first; Cancel sends nothing and keeps the history, the cookie and the stored value.
  focus_browser();
  ASSERT_TRUE(click_in_panel("[data-section=data] .privacy-erase"));
  ASSERT_TRUE(until_js("document.querySelector('.modal h2')?.textContent === 'Erase browsing data?'"));
  // The question is on screen over the panel, with its danger button.
  const std::array<int, 4> dialog = box("document.querySelector('.modal-root .modal')");
  const std::array<int, 3> kSurface{247, 242, 232};
  const int area = (dialog[2] - dialog[0]) * (dialog[3] - dialog[1]);
  Shot asked = display.capture_when(shots.path() / "erase-ask.ppm", [&](const Shot& sh) {
    return count_colour(sh, dialog[0], dialog[1], dialog[2], dialog[3], kSurface, 4) > area / 2;
  });
  EXPECT_GT(count_colour(asked, dialog[0], dialog[1], dialog[2], dialog[3], kSurface, 4), area / 2) << "the dialog is on screen";
  EXPECT_GT(count_colour(asked, dialog[0], dialog[1], dialog[2], dialog[3], {179, 38, 30}, 40), 50) << "with its danger button";
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
    fs::copy_file(shots.path() / "erase-ask.ppm", fs::path(keep) / "privacy-erase-ask.ppm", fs::copy_options::overwrite_existing);
  skip = command_count();
  ASSERT_TRUE(click("document.querySelector('.modal [data-kind=soft]')"));
  ASSERT_TRUE(until_js("!document.querySelector('.modal')"));
  for (const auto& c : commands(skip)) EXPECT_NE(c.value("cmd", ""), "privacy.erase") << c.dump();
  EXPECT_EQ(history_rows(db()), 1u);
  EXPECT_EQ(site_data(), (std::pair<std::string, std::string>{"who=one", "ls=one"}));
  stop();
}

TEST_F(PrivacyScreen, TheConfirmedEraseEmptiesTheShownInstanceOnly) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  set_site_data();
  if (HasFatalFailure()) return;
  // A second instance with site data of its own on the same page.
  ASSERT_TRUE(click("document.getElementById('instanceNew')"));
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 1"));
  set_site_data();
  if (HasFatalFailure()) return;
  const fs::path second_db = profile() / "instances" / "1" / "profile.sqlite";
  ASSERT_TRUE(eventually([&] { return history_rows(second_db) == 1 && history_rows(db()) == 1; }));

  // By keys alone: through the panel to the erase button, Return; the dialog's Erase, Return.
  ASSERT_TRUE(click("document.getElementById('settings')"));
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings'"));
  ASSERT_TRUE(press_until("Tab", "document.activeElement?.classList.contains('privacy-erase') === true", 120))
      << js("document.activeElement?.outerHTML");
  key("Return");
  ASSERT_TRUE(until_js("document.querySelector('.modal h2')?.textContent === 'Erase browsing data?'"));
  ASSERT_TRUE(press_until("Tab", "document.activeElement?.dataset.kind === 'danger'", 4)) << js("document.activeElement?.outerHTML");
  std::size_t mark = b->messages().size();
  key("Return");
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    return m.value("type", "") == "toast" && m.value("text", "") == kErasedNotice && m.value("level", "") == "info";
  })) << b->process().err_so_far();
  EXPECT_EQ(history_rows(second_db), 0u);
  EXPECT_EQ(history_rows(db()), 1u) << "Personal's history stays";

  // The web engine removes the instance's data on its own time: its pages see none once it has.
  EXPECT_TRUE(eventually([&] { return site_data() == std::pair<std::string, std::string>{"", "ls=none"}; }))
      << site_data().first << " " << site_data().second;
  ASSERT_TRUE(click("document.getElementById('instance-0')"));
  ASSERT_TRUE(until_state("s.active === 0"));
  EXPECT_EQ(site_data(), (std::pair<std::string, std::string>{"who=one", "ls=one"}));

  // A private tab's cookies and storage (its own store while it lives) go with the rest.
  mark = b->messages().size();
  b->send(R"({"cmd":"tab.new","private":true})");
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    if (m.value("type", "") != "tabs" || !m.contains("tabs")) return false;
    for (const auto& tab : m["tabs"])
      if (tab.value("private", false) && tab.value("id", base::json()) == m.value("active", base::json())) return true;
    return false;
  }));
  set_site_data();
  if (HasFatalFailure()) return;
  ASSERT_EQ(site_data(), (std::pair<std::string, std::string>{"who=one", "ls=one"}));
  mark = b->messages().size();
  b->send(R"({"cmd":"privacy.erase"})");
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    return m.value("type", "") == "toast" && m.value("text", "") == kErasedNotice;
  }));
  EXPECT_TRUE(eventually([&] { return site_data() == std::pair<std::string, std::string>{"", "ls=none"}; }))
      << site_data().first << " " << site_data().second;
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
