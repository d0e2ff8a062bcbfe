// The evidence board as a person meets it, in the running browser on a private display with real keys and
// clicks: Save page and Save finding in the read of a judged loopback page, the refusal of a save while the
// page reloads, the Board pane after a restart, Delete and Clear; the Board in Arabic and dark; and a pass
// by keyboard alone. What reached the browser is read from its commands and the profile database.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "shell/e2e/library_edit_support.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

// A builder's marks on a page: enough findings for a third one to be saved.
constexpr const char* kArticle =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bright Notes</title></head><body>"
    "<div id=\"root\"><main data-lov-id=\"src/App.tsx:12:4\" class=\"min-h-screen\"><h1 data-lov-id=\"src/App.tsx:14:6\">"
    "Notes that think with you</h1><img src=\"/lovable-uploads/3f2a.png\" alt=\"\"></main></div>"
    "<script type=\"module\" src=\"/assets/index-B1x9.js\"></script></body></html>";

// Holds the answers to a page's requests from `hold()` until `release()` (or the end of the test): a reload
// that stays under way for as long as the test needs.
class Gate {
 public:
  ~Gate() { release(); }
  void hold() { std::lock_guard l(m_); held_ = true; }
  void release() {
    { std::lock_guard l(m_); held_ = false; }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock l(m_);
    if (held_) ++waiting_;
    cv_.wait(l, [&] { return !held_; });
  }
  int waiting() { std::lock_guard l(m_); return waiting_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
};

struct BoardScreen : LibraryEdit {
  Gate gate;  // released before the server's threads are joined (members go in reverse order)

  void serve_article() {
    server.route("/article", [this](const qt::HttpRequest&) {
      gate.pass();
      return qt::HttpResponse::text(200, kArticle, "text/html");
    });
  }
  // Presses Tab until the chrome element with `id` has the focus (at most 40 times, each waited for).
  bool tab_to(const std::string& id) {
    js("window.__focusins = 0; if (!window.__counting) { window.__counting = true;"
       " document.addEventListener('focusin', () => { window.__focusins++; }, true); } 1");
    for (int i = 1; i <= 40; ++i) {
      if (!key("Tab") || !holds("window.__focusins >= " + std::to_string(i))) return false;
      if (js("document.activeElement.id") == base::json(id).dump()) return true;
    }
    return false;
  }
  std::vector<std::string> board_rows() { return sql_rows(db(), "SELECT id FROM evidence_board ORDER BY saved_ms, id"); }
  base::json board_item(const std::string& id) {
    auto rows = sql_rows(db(), "SELECT item FROM evidence_board WHERE id = '" + id + "'");
    return rows.size() == 1 ? base::json::parse(rows[0], nullptr, false) : base::json();
  }
  // The read of `url` is drawn with its save buttons.
  bool read_drawn(const std::string& url) {
    return holds("(() => { const m = Quorvel.report.current(); return !!m && m.report.url === " + base::json(url).dump() +
                 " && !!document.querySelector('#boardSave .board-save-page'); })()");
  }
  // Settings sent and echoed before the test goes on.
  void settings(const base::json& changes) {
    base::json c = changes;
    c["cmd"] = "settings";
    std::size_t skip = message_count();
    send(c);
    ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
      if (m.value("type", "") != "settings" || !m.contains("settings")) return false;
      for (auto it = changes.begin(); it != changes.end(); ++it)
        if (m["settings"].value(it.key(), base::json()) != it.value()) return false;
      return true;
    })) << b->process().err_so_far();
  }
};

const std::regex kReq("board-[0-9a-z]{1,6}-[1-9][0-9]*");

TEST_F(BoardScreen, SavePageAndAFindingThenRemoveAndClearThem) {
  serve_article();
  start();
  settings({{"block_ai", false}});
  // Query and fragment are not part of what is saved.
  const std::string shown = server.url("/article?from=test#top"), url = server.url("/article");
  std::size_t skip = message_count();
  send({{"cmd", "navigate"}, {"url", shown}});
  auto first_report = b->find_message_after(skip, [&](const base::json& m) {
    return m.value("type", "") == "report" && m["report"].value("url", "").starts_with(url);
  }, kPatience);
  ASSERT_TRUE(first_report) << b->process().err_so_far();
  ASSERT_TRUE(read_drawn((*first_report)["report"].value("url", "")));
  ASSERT_TRUE(holds("document.querySelectorAll('#signals li.signal[data-finding] .signal-save').length >= 3"))
      << js("document.getElementById('signals').textContent");

  // Save page: the report's tab, seq and nav, the bare address; stored under the page's identity.
  auto report = b->eval_json("JSON.stringify(Quorvel.report.current())");
  ASSERT_TRUE(click("document.querySelector('#boardSave .board-save-page')"));
  ASSERT_TRUE(wait_command("board.save"));
  auto page_save = commands("board.save")[0];
  EXPECT_TRUE(std::regex_match(page_save.value("req", ""), kReq)) << page_save.dump();
  EXPECT_EQ(page_save["tab"], report["tab"]);
  EXPECT_EQ(page_save["seq"], report["seq"]);
  EXPECT_EQ(page_save["nav"], report["nav"]);
  EXPECT_EQ(page_save.value("url", ""), url);
  EXPECT_EQ(page_save.value("kind", ""), "page");
  EXPECT_FALSE(page_save.contains("signal"));
  ASSERT_TRUE(eventually([&] { return board_rows() == std::vector<std::string>{"p|" + url}; }))
      << testing::PrintToString(board_rows());
  ASSERT_TRUE(holds("document.querySelector('#boardSave .board-save-page').dataset.state === 'saved'"));

  // Save finding on the third finding drawn: the item stored is that finding, named by its place in the
  // browser's own count.
  const std::string third = "document.querySelectorAll('#signals li.signal[data-finding]')[2]";
  std::string label = b->eval_json("JSON.stringify(" + third + ".querySelector('.signal-label').textContent)").get<std::string>();
  int finding = std::stoi(b->eval_json("JSON.stringify(" + third + ".dataset.finding)").get<std::string>());
  ASSERT_TRUE(click(third + ".querySelector('.signal-save')"));
  ASSERT_TRUE(wait_command("board.save", 2));
  auto finding_save = commands("board.save")[1];
  EXPECT_EQ(finding_save.value("kind", ""), "finding");
  EXPECT_EQ(finding_save.value("signal", -1), finding);
  EXPECT_NE(finding_save.value("req", ""), page_save.value("req", "")) << "each request its own req";
  EXPECT_TRUE(std::regex_match(finding_save.value("req", ""), kReq)) << finding_save.dump();
  ASSERT_TRUE(eventually([&] { return board_rows().size() == 2; })) << testing::PrintToString(board_rows());
  std::string finding_id;
  for (const auto& id : board_rows())
    if (id.starts_with("f|")) finding_id = id;
  auto stored = board_item(finding_id);
  EXPECT_EQ(stored.value("kind", ""), "finding") << stored.dump();
  EXPECT_EQ(stored.value("label", ""), label) << stored.dump();
  EXPECT_EQ(stored.value("url", ""), url);

  // A save while the page reloads is refused, and the refusal is shown by the button.
  gate.hold();
  skip = message_count();
  send({{"cmd", "reload"}});
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) { return m.value("type", "") == "loading"; }))
      << b->process().err_so_far();
  ASSERT_TRUE(eventually([&] { return gate.waiting() > 0; })) << "the reload is under way";
  ASSERT_TRUE(click("document.querySelector('#boardSave .board-save-page')"));
  ASSERT_TRUE(holds("(() => { const e = document.querySelector('#boardSave .board-save-error'); return !!e && !e.hidden &&"
                    " e.textContent === 'This page changed or cannot be saved. Reopen its read and try again.' &&"
                    " document.querySelector('#boardSave .board-save-page').getAttribute('aria-describedby') === e.id; })()"))
      << js("document.getElementById('boardSave').textContent");
  EXPECT_EQ(board_rows().size(), 2u);
  gate.release();
  stop();

  // After a restart the Board lists both, newest first.
  start();
  ASSERT_TRUE(click("document.getElementById('paneBoard')"));
  ASSERT_TRUE(wait_command("board.list"));
  ASSERT_TRUE(holds("document.querySelectorAll('#boardList .board-item').length === 2"));
  EXPECT_EQ(js("document.getElementById('paneBoard').getAttribute('aria-selected') + ' ' + "
               "document.getElementById('reportView').hidden + ' ' + document.getElementById('boardView').hidden"),
            "\"true true false\"");
  EXPECT_EQ(js("Array.from(document.querySelectorAll('#boardList .board-item')).map(r => r.dataset.kind + ':' +"
               " r.querySelector('.board-title').textContent).join('|')"),
            base::json("finding:" + label + "|page:Bright Notes").dump());
  auto first = rect("document.querySelector('#boardList .board-item')");
  const std::array<int, 3> kSurface{247, 242, 232};
  int area = (first[2] - first[0]) * (first[3] - first[1]);
  Shot listed = display.capture_when(shots.path() / "board.ppm", [&](const Shot& s) {
    return count_colour(s, first[0], first[1], first[2], first[3], kSurface, 4) > area / 2;
  });
  EXPECT_GT(count_colour(listed, first[0], first[1], first[2], first[3], kSurface, 4), area / 2) << "the item card is on screen";
  auto badge = rect("document.querySelector('#boardList .board-item .board-score')");
  EXPECT_GT(count_colour(listed, badge[0], badge[1], badge[2], badge[3], {179, 38, 30}, 40), 20)
      << "a likely AI-built score in the danger colour";

  // Delete on a focused item removes it; the next one takes the focus.
  ASSERT_TRUE(click("document.querySelector('#boardList .board-item .board-title')"));
  ASSERT_TRUE(holds("document.activeElement === document.querySelector('#boardList .board-item')"));
  ASSERT_TRUE(key("Delete"));
  ASSERT_TRUE(wait_command("board.remove"));
  EXPECT_EQ(commands("board.remove")[0].value("id", ""), finding_id);
  ASSERT_TRUE(eventually([&] { return board_rows() == std::vector<std::string>{"p|" + url}; }))
      << testing::PrintToString(board_rows());
  ASSERT_TRUE(holds("document.querySelectorAll('#boardList .board-item').length === 1 &&"
                    " document.activeElement === document.querySelector('#boardList .board-item')"));

  // Clear asks first: Cancel keeps the item, the dialog's Clear board empties the board.
  ASSERT_TRUE(click("document.querySelector('#boardView .board-clear')"));
  ASSERT_TRUE(holds("!!document.querySelector('#modalRoot .modal') && !modalRoot.hidden"));
  EXPECT_EQ(js("document.querySelector('#modalRoot .modal h2').textContent"), "\"Clear the board?\"");
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(holds("modalRoot.hidden"));
  EXPECT_TRUE(commands("board.clear").empty());
  ASSERT_TRUE(click("document.querySelector('#boardView .board-clear')"));
  ASSERT_TRUE(holds("document.activeElement.textContent === 'Cancel'"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement.classList.contains('danger') && document.activeElement.textContent === 'Clear board'"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(wait_command("board.clear"));
  ASSERT_TRUE(eventually([&] { return board_rows().empty(); }));
  ASSERT_TRUE(holds("document.querySelector('#boardList .board-empty') !== null &&"
                    " document.querySelector('#boardList .board-empty').textContent ==="
                    " 'Nothing saved yet. Save a page or a finding from its read.' &&"
                    " document.getElementById('boardView').contains(document.activeElement)"))
      << "the empty state is shown and the focus stays in the pane";
  stop();
}

std::string seeded_items(const std::string& base) {
  auto item = [&](int n, const std::string& verdict) {
    base::json i = {{"id", "p|" + base + std::to_string(n)}, {"url", base + std::to_string(n)}, {"host", "127.0.0.1"},
                    {"score", 90 - n}, {"verdict", verdict}, {"verdict_label", "Likely AI-built"}, {"platform", nullptr},
                    {"title", "Saved page " + std::to_string(n)}, {"saved_ms", 1000 + n}, {"kind", "page"},
                    {"top", base::json::array({{{"label", "Builder markup"}, {"weight", 30}}})}};
    std::string text = i.dump();
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "('" + i["id"].get<std::string>() + "', '" + quoted + "', " + std::to_string(1000 + n) + ")";
  };
  return "INSERT INTO evidence_board (id, item, saved_ms) VALUES " + item(1, "likely_ai") + ", " + item(2, "likely_ai") +
         ", " + item(3, "likely_ai") + ";";
}

// From the address field on, only keys: Tab to the switch, Right to the Board and Left back, into the list,
// Down, Delete, Clear asked for and cancelled, Enter to open. (Clear confirmed by keys is in the first test.)
TEST_F(BoardScreen, EveryBoardControlIsReachedByKeyboardAlone) {
  const std::string base = server.url("/saved/");
  seed(seeded_items(base));
  start();
  ASSERT_TRUE(click("document.getElementById('address')"));
  ASSERT_TRUE(holds("document.activeElement === document.getElementById('address')"));
  ASSERT_TRUE(tab_to("paneRead")) << "Tab reaches the Read tab";
  ASSERT_TRUE(key("Right"));
  ASSERT_TRUE(holds("document.activeElement.id === 'paneBoard' && Quorvel.board.pane() === 'board'"));
  ASSERT_TRUE(key("Left"));
  ASSERT_TRUE(holds("document.activeElement.id === 'paneRead' && Quorvel.board.pane() === 'read' &&"
                    " !document.getElementById('reportView').hidden && document.getElementById('boardView').hidden"));
  ASSERT_TRUE(key("End"));
  ASSERT_TRUE(holds("document.activeElement.id === 'paneBoard' && Quorvel.board.pane() === 'board'"));
  ASSERT_TRUE(wait_command("board.list"));
  ASSERT_TRUE(holds("document.querySelectorAll('#boardList .board-item').length === 3"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement.classList.contains('board-clear')"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement === document.querySelectorAll('#boardList .board-item')[0]"));
  ASSERT_TRUE(key("Down"));
  ASSERT_TRUE(holds("document.activeElement === document.querySelectorAll('#boardList .board-item')[1]"));
  // The row's buttons are next in the tab order, and only this row's.
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement === document.querySelectorAll('#boardList .board-item')[1].querySelector('.board-open')"));
  EXPECT_EQ(js("document.querySelectorAll('#boardList .board-item')[0].querySelector('.board-open').tabIndex"), "-1");
  ASSERT_TRUE(key("shift+Tab"));
  ASSERT_TRUE(holds("document.activeElement === document.querySelectorAll('#boardList .board-item')[1]"));
  ASSERT_TRUE(key("Delete"));
  ASSERT_TRUE(wait_command("board.remove"));
  EXPECT_EQ(commands("board.remove")[0].value("id", ""), "p|" + base + "2");
  ASSERT_TRUE(holds("document.querySelectorAll('#boardList .board-item').length === 2 &&"
                    " document.activeElement === document.querySelectorAll('#boardList .board-item')[1]"));
  // Clear asked for and cancelled with Escape: nothing is sent, the focus is back on Clear.
  ASSERT_TRUE(key("shift+Tab"));
  ASSERT_TRUE(holds("document.activeElement.classList.contains('board-clear')"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(holds("!!document.querySelector('#modalRoot .modal')"));
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(holds("!document.querySelector('#modalRoot .modal') && document.activeElement.classList.contains('board-clear')"));
  EXPECT_TRUE(commands("board.clear").empty());
  // Enter on a row opens its page (which then has the focus).
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(holds("document.activeElement === document.querySelectorAll('#boardList .board-item')[1]"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(wait_command("navigate"));
  EXPECT_EQ(commands("navigate")[0].value("url", ""), base + "1");
  stop();
}

// Arabic and dark: the switch and the items mirror, the arrows follow reading order, and the cards take the
// dark theme's colours.
TEST_F(BoardScreen, TheBoardInArabicAndDark) {
  const std::string base = server.url("/saved/");
  seed(seeded_items(base));
  fs::create_directories(home.path() / ".config/gtk-4.0");
  std::ofstream(home.path() / ".config/gtk-4.0/settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  start();
  send({{"cmd", "settings"}, {"interface_language", "ar"}});
  ASSERT_TRUE(holds("document.documentElement.dir === 'rtl'")) << b->process().err_so_far();
  ASSERT_TRUE(click("document.getElementById('paneRead')"));
  // In right-to-left the next tab is to the left.
  ASSERT_TRUE(key("Left"));
  ASSERT_TRUE(holds("Quorvel.board.pane() === 'board' && document.activeElement.id === 'paneBoard'"));
  ASSERT_TRUE(holds("document.querySelectorAll('#boardList .board-item').length === 3"));
  EXPECT_EQ(js("(() => { const r = document.getElementById('paneRead').getBoundingClientRect(),"
               " b = document.getElementById('paneBoard').getBoundingClientRect(); return b.right <= r.left; })()"),
            "true")
      << "Board lies left of Read";
  EXPECT_EQ(js("(() => { const i = document.querySelector('#boardList .board-item'); const s = i.querySelector('.board-score')"
               ".getBoundingClientRect(), t = i.querySelector('.board-title').getBoundingClientRect(); return s.left >= t.right; })()"),
            "true")
      << "the score sits at the start of the row, on the right";
  auto first = rect("document.querySelector('#boardList .board-item')");
  const std::array<int, 3> kDarkSurface{26, 23, 34};
  int area = (first[2] - first[0]) * (first[3] - first[1]);
  Shot shot = display.capture_when(shots.path() / "board-ar-dark.ppm", [&](const Shot& s) {
    return count_colour(s, first[0], first[1], first[2], first[3], kDarkSurface, 4) > area / 2;
  });
  EXPECT_GT(count_colour(shot, first[0], first[1], first[2], first[3], kDarkSurface, 4), area / 2)
      << "the item card in the dark surface colour";
  auto badge = rect("document.querySelector('#boardList .board-item .board-score')");
  EXPECT_GT(count_colour(shot, badge[0], badge[1], badge[2], badge[3], {242, 133, 125}, 40), 20)
      << "the dark theme's danger colour on a likely AI-built score";
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
