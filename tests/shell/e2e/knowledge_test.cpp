// Highlights and the knowledge map in the real browser: a selection in a 127.0.0.1 page, Alt+Shift+H and
// Enter typed on the X display, reaches the chrome as a highlight preview; the map's list answers from the
// profile database on disk.
#include <sqlite3.h>

#include "library/save_eligibility.h"
#include "shell/e2e/browser_support.h"
#include "shell/e2e/library_screen_support.h"
#include "test_support/http_server.h"
#include "test_support/x_server.h"

namespace quorvel::shell::test {
namespace {

struct KnowledgeE2e : ::testing::Test {
  qt::TempDir data, home;
  qt::HttpServer server;
  std::unique_ptr<Browser> b;

  void start() {
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{},
                                  std::map<std::string, std::string>{{"HOME", home.path().string()}});
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  }
  void stop() {
    b->process().signal(SIGTERM);
    ASSERT_TRUE(b->process().wait().exited(0));
  }
  void send(const base::json& command) { b->send(command.dump()); }
};

// The keyboard needs an X display of its own: a test beside it on a shared one could take the focus.
TEST(KnowledgeKeys, ASelectionWithTheShortcutBecomesAPreview) {
  // The display outlives the test; CTest stops one that hangs.
  auto xvfb = qt::start_x_server("1400x1000x24", 600s);
  ASSERT_TRUE(xvfb) << xvfb.error().to_string();
  std::string display = xvfb->display;
  qt::HttpServer server;
  // A click gives the page the keyboard; the page then selects its paragraph as a user would, and tells
  // the test that it has (a request for its own address with "/selected" added). The notes page is the
  // same with a card number field, which keeps it out of the map.
  auto page = [](std::string extra) {
    return [extra](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200,
                                    "<title>Article</title><body style='margin:0;height:100vh'>"
                                    "<p id=q>Quoted words worth keeping</p>" + extra +
                                        "<script>addEventListener('click', () => "
                                        "setTimeout(() => { getSelection().selectAllChildren(document.getElementById('q'));"
                                        " fetch(location.pathname + '/selected'); }, 50));"
                                        "</script></body>",
                                    "text/html");
    };
  };
  server.route("/article", page(""));
  server.route("/notes", page("<label>Card number <input autocomplete=cc-number></label>"));
  qt::TempDir data, home;
  auto b = std::make_unique<Browser>(data.path(), std::vector<std::string>{},
                                     std::map<std::string, std::string>{{"DISPLAY", display}, {"HOME", home.path().string()}});
  ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  auto area = b->eval_json("const r = document.getElementById('viewport').getBoundingClientRect();"
                           "JSON.stringify([r.left + r.width / 2, r.top + r.height / 2])");
  ASSERT_TRUE(area.is_array());
  int x = static_cast<int>(area[0].get<double>()), y = static_cast<int>(area[1].get<double>()) + 30;
  // Opens the page, waits for its report, selects its paragraph and asks for the preview with the keyboard.
  auto preview_of = [&](const std::string& url) -> base::json {
    std::size_t skip = b->messages().size();
    b->send(base::json{{"cmd", "navigate"}, {"url", url}}.dump());
    if (!b->wait_for_message_after(skip, [&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == url; }))
      return ADD_FAILURE() << "not loaded: " << b->process().err_so_far(), base::json();
    // The page is judged (its report arrives) and shown before the selection is made.
    if (!b->wait_for_message_after(skip, [&](const base::json& m) { return is_type(m, "report"); }))
      return ADD_FAILURE() << "no report: " << b->process().err_so_far(), base::json();
    if (!b->wait_gate_open(url, skip)) return ADD_FAILURE() << "not shown: " << b->process().err_so_far(), base::json();
    qt::ProcessOptions o;
    o.env["DISPLAY"] = display;
    auto xdotool = [&](std::vector<std::string> args) {
      auto run = qt::run_process("/usr/bin/xdotool", std::move(args), o);
      EXPECT_TRUE(run.exited(0)) << run.err;
    };
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    const std::string selected = url.substr(url.find('/', url.find("//") + 2)) + "/selected";
    if (!wait_for_path(server, selected)) return ADD_FAILURE() << "the page made no selection", base::json();
    // Keys reach the page in order: the shortcut shows the bar with its first action, Explain, focused; Enter presses it.
    xdotool({"key", "alt+shift+h"});
    xdotool({"key", "Return"});
    auto preview = b->find_message_after(skip, [](const base::json& m) { return is_type(m, "highlight.preview"); });
    if (!preview) return ADD_FAILURE() << "no preview: " << b->process().err_so_far(), base::json();
    return *preview;
  };
  const std::string url = server.url("/article");
  base::json preview = preview_of(url);
  ASSERT_TRUE(preview.is_object());
  EXPECT_EQ(preview["url"], url);
  EXPECT_EQ(preview["text"], "Quoted words worth keeping");
  EXPECT_EQ(preview["title"], "Article");
  EXPECT_EQ(preview["action"], "explain");
  EXPECT_EQ(preview["token"].get<std::string>().size(), 32u);
  // The page has been checked and is neither private nor a sign-in page: it may be saved.
  EXPECT_TRUE(preview["save_error"].is_null()) << preview.dump();
  // A page with a card field may be previewed but not saved.
  auto with_card = preview_of(server.url("/notes"));
  ASSERT_TRUE(with_card.is_object());
  EXPECT_EQ(with_card.value("save_error", ""), library::kSecretFields) << with_card.dump();

  // A command for that token is answered; one for another token is turned away as expired.
  b->send(base::json{{"cmd", "highlight.copy"}, {"token", std::string(32, '0')}, {"req", 5}}.dump());
  EXPECT_TRUE(b->wait_for_message([](const base::json& m) {
    return m.is_object() && m.value("req", base::json()) == 5 && m.dump().find("expired") != std::string::npos;
  }));
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

TEST_F(KnowledgeE2e, TheMapListsWhatTheProfileDatabaseHolds) {
  start();
  stop();  // the first run makes the profile database
  run_sql(data.path() / "quorvel/profile.sqlite",
          "INSERT INTO knowledge_pages (id, url, title, excerpt, note, project, saved_ms) VALUES "
          "('p1', 'https://example.org/a', 'Kept page', 'An excerpt', 'my note', '', 1700000000000)");
  start();
  send({{"cmd", "knowledge.list"}, {"query", ""}, {"req", 9}});
  base::json answer;
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
    if (!is_type(m, "knowledge") || m.value("req", base::json()) != 9) return false;
    answer = m;
    return true;
  })) << b->process().err_so_far();
  ASSERT_TRUE(answer.contains("data")) << answer.dump();
  EXPECT_NE(answer["data"].dump().find("Kept page"), std::string::npos) << answer.dump();
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
