// The "board." commands over a real profile database: the request rule, the item builder's refusals, the
// 200-item trim and the answers the chrome gets.
#include <gtest/gtest.h>

#include "store/open.h"
#include "test_support/temp_dir.h"
#include "verdict/board_commands.h"

namespace quorvel::verdict {
namespace {

using base::json;

constexpr TabId kTab = 4;
constexpr uint64_t kSeq = 7, kNav = 3;

analysis::EvidenceItem finding(std::string label, int32_t weight,
                               analysis::EvidenceCategory category = analysis::EvidenceCategory::builder_fingerprint) {
  analysis::EvidenceItem item;
  item.label = std::move(label);
  item.detail = "detail of " + item.label;
  item.category = category;
  item.category_name = analysis::category_display_name(category);
  item.weight = weight;
  return item;
}

struct FakeBoardHost : BoardHost {
  quorvel::test::TempDir dir;
  store::Connection conn = std::move(store::open_and_migrate(dir.path() / "profile.sqlite").value());
  bool agent = false, has_db = true;
  int truncations = 0;
  int64_t clock = 1'000;
  std::optional<BoardTab> tab;
  std::vector<json> messages;

  bool agent_mode() override { return agent; }
  std::optional<BoardTab> active_tab() override { return tab; }
  bool run_board_job(BoardOp op, BoardDone done) override {
    if (!has_db) return false;
    auto items = op(conn);
    done(*this, std::move(items));
    return true;
  }
  void schedule_log_truncation() override { ++truncations; }
  void post_to_chrome(json message) override { messages.push_back(std::move(message)); }
  int64_t now_ms() override { return clock; }

  int64_t rows() {
    auto stmt = conn.prepare("SELECT count(*) FROM evidence_board");
    (void)stmt->step();
    return stmt->column_int64(0);
  }
};

// A tab on a checked page with seven findings (six while the spoof level is none).
struct Scene {
  FakeBoardHost host;
  PageVerdict page;
  std::shared_ptr<analysis::ProvenanceReport> report = std::make_shared<analysis::ProvenanceReport>();

  Scene() {
    report->ai_content.signals.push_back(finding("Declared AI", 30));
    report->spoof.signals.push_back(finding("Looks like a bank", 40, analysis::EvidenceCategory::impersonation));
    report->signals.push_back(finding("Builder badge", 60));
    report->signals.push_back(finding("Human author", -10, analysis::EvidenceCategory::counter_signal));
    report->signals.push_back(finding("Stock hero", 5, analysis::EvidenceCategory::stock_design));
    report->signals.push_back(finding("Template title", 8, analysis::EvidenceCategory::scaffold_defaults));
    report->slop.signals.push_back(finding("Chatbot leftovers", 20, analysis::EvidenceCategory::mass_produced));
    report->slop.level = 1;
    open_page("https://www.www.site.example/page?utm=1#part");
  }
  void open_page(const std::string& url) {
    report->url = url;
    page.report = report;
    page.report_scan_token = kSeq;
    page.document_url = url;
    analysis::FusedVerdict fused;
    fused.score = 83;
    fused.level = 0;
    fused.label = "Likely AI-built";
    fused.builder = "Lovable";
    host.tab = BoardTab{kTab, false, false, url, "Site title", kSeq, kNav, &page, fused};
  }
  static std::string address_of(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }
  json save_command(json extra = json::object()) {
    json c = {{"cmd", "board.save"}, {"req", "r1"}, {"tab", kTab}, {"seq", kSeq},
              {"nav", kNav}, {"url", address_of(host.tab->url)}, {"kind", "page"}};
    for (auto& [k, v] : extra.items()) c[k] = v;
    return c;
  }
  json last() { return host.messages.empty() ? json() : host.messages.back(); }
  // The "board" answer of the last command (before any "board.changed").
  json answer() {
    for (auto it = host.messages.rbegin(); it != host.messages.rend(); ++it)
      if ((*it)["type"] == "board") return *it;
    return json();
  }
};

struct Board : ::testing::Test, Scene {};

TEST_F(Board, SavesAPageItemWithBothTimeMembersAndItsStrongestFindings) {
  handle_board_command(host, save_command());
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[1]["type"], "board.changed");
  json item = answer().at("items").at(0);
  EXPECT_EQ(answer()["req"], "r1");
  EXPECT_EQ(item["id"], "p|https://www.www.site.example/page");
  EXPECT_EQ(item["url"], "https://www.www.site.example/page");
  EXPECT_EQ(item["host"], "site.example");
  EXPECT_EQ(item["kind"], "page");
  EXPECT_EQ(item["title"], "Site title");
  EXPECT_EQ(item["saved_ms"], 1000);
  EXPECT_EQ(item["saved"], 1000);
  EXPECT_EQ(item["score"], 83);
  EXPECT_EQ(item["verdict"], "likely_ai");
  EXPECT_EQ(item["verdict_label"], "Likely AI-built");
  EXPECT_EQ(item["platform"], "Lovable");
  // Declared AI first; the impersonation finding is left out while the spoof level is none; weight 0 or
  // less never makes the top three.
  EXPECT_EQ(item["top"], json::parse(R"([{"label":"Declared AI","weight":30},{"label":"Builder badge","weight":60},
                                         {"label":"Stock hero","weight":5}])"));
  EXPECT_EQ(host.rows(), 1);
}

TEST_F(Board, TheTwoHundredAndFirstSaveDropsTheOldest) {
  for (int i = 1; i <= 201; ++i) {
    open_page("https://site.example/p" + std::to_string(i));
    host.clock = 1'000 + i;
    handle_board_command(host, save_command());
  }
  json items = answer().at("items");
  ASSERT_EQ(items.size(), 200u);
  EXPECT_EQ(items.front()["id"], "p|https://site.example/p201");
  EXPECT_EQ(items.back()["id"], "p|https://site.example/p2");
  EXPECT_EQ(host.rows(), 200);
}

TEST_F(Board, SamePageTwiceKeepsOneNewerItem) {
  handle_board_command(host, save_command());
  host.clock = 5'000;
  handle_board_command(host, save_command());
  json items = answer().at("items");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["saved_ms"], 5000);
  EXPECT_EQ(host.rows(), 1);
}

TEST_F(Board, RequestsWithoutAShortTextReqGetNoAnswer) {
  for (json req : {json(std::string(97, 'r')), json(5), json(nullptr)}) {
    handle_board_command(host, {{"cmd", "board.list"}, {"req", req}});
    handle_board_command(host, save_command({{"req", req}}));
  }
  handle_board_command(host, {{"cmd", "board.list"}});
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.rows(), 0);
  handle_board_command(host, {{"cmd", "board.list"}, {"req", std::string(96, 'r')}});
  EXPECT_EQ(last()["req"], std::string(96, 'r'));
  EXPECT_EQ(last()["items"], json::array());
}

TEST_F(Board, ChangedOrUnsavablePagesAreRefused) {
  const std::pair<std::string, std::function<void(Scene&, json&)>> cases[] = {
      {"stale seq", [](Scene&, json& c) { c["seq"] = kSeq - 1; }},
      {"stale nav", [](Scene&, json& c) { c["nav"] = kNav + 1; }},
      {"other tab", [](Scene&, json& c) { c["tab"] = kTab + 1; }},
      {"seq as text", [](Scene&, json& c) { c["seq"] = "7"; }},
      {"url with query", [](Scene& b, json& c) { c["url"] = b.host.tab->url; }},
      {"rescan running", [](Scene& b, json&) { b.host.tab->seq = kSeq + 1; }},
      {"report of another address", [](Scene& b, json&) { b.report->url = "https://site.example/other"; }},
      {"document moved on", [](Scene& b, json&) { b.page.document_url = "https://site.example/other"; }},
      {"private", [](Scene& b, json&) { b.host.tab->is_private = true; }},
      {"loading", [](Scene& b, json&) { b.host.tab->loading = true; }},
      {"no report", [](Scene& b, json&) { b.page.report.reset(); }},
      {"no verdict", [](Scene& b, json&) { b.host.tab->fused.reset(); }},
      {"skipped", [](Scene& b, json&) { b.page.skip_reason = kSkipReasonUnreadable; }},
      {"sign-in page", [](Scene& b, json&) { b.report->sign_in = true; }},
      {"card field", [](Scene& b, json&) { b.report->spoof.card_fields = 1; }},
      {"not http", [](Scene& b, json& c) { b.open_page("file:///tmp/page.html"); c["url"] = "file:///tmp/page.html"; }},
      {"user name", [](Scene& b, json& c) { b.open_page("https://me@site.example/"); c["url"] = "https://me@site.example/"; }},
      {"unknown kind", [](Scene&, json& c) { c["kind"] = "note"; }},
      {"no active tab", [](Scene& b, json&) { b.host.tab.reset(); }},
  };
  for (const auto& [name, change] : cases) {
    Scene fresh;
    json command = fresh.save_command();
    change(fresh, command);
    handle_board_command(fresh.host, command);
    ASSERT_EQ(fresh.host.messages.size(), 1u) << name;
    EXPECT_EQ(fresh.last(), (json{{"type", "board"}, {"req", "r1"}, {"error", kBoardCannotSave}})) << name;
    EXPECT_EQ(fresh.host.rows(), 0) << name;
  }
}

TEST_F(Board, FindingIndexMustBeBelowTheCount) {
  // Six findings: declared, the four of the general evidence (the counter-signal too), mass production.
  handle_board_command(host, save_command({{"kind", "finding"}, {"signal", 6}}));
  EXPECT_EQ(last()["error"], kBoardCannotSave);
  handle_board_command(host, save_command({{"kind", "finding"}, {"signal", 5}}));
  json item = answer().at("items").at(0);
  EXPECT_EQ(item["kind"], "finding");
  EXPECT_EQ(item["label"], "Chatbot leftovers");
  EXPECT_EQ(item["category"], "slop");
  EXPECT_EQ(item["category_label"], std::string(analysis::category_display_name(analysis::EvidenceCategory::mass_produced)));
  EXPECT_EQ(item["evidence"], "detail of Chatbot leftovers");
  EXPECT_EQ(item["weight"], 20);
  EXPECT_EQ(item["id"], "f|https://www.www.site.example/page|Chatbot leftovers|detail of Chatbot leftovers");

  // With a spoof level the impersonation finding comes second, and the index count grows by one.
  report->spoof.level = 1;
  host.clock = 2'000;
  handle_board_command(host, save_command({{"kind", "finding"}, {"signal", 6}}));
  EXPECT_EQ(answer().at("items").at(0)["label"], "Chatbot leftovers");
  host.clock = 3'000;
  handle_board_command(host, save_command({{"kind", "finding"}, {"signal", 1}}));
  EXPECT_EQ(answer().at("items").at(0)["category"], "spoof");
}

TEST_F(Board, LongTextsAreCutToTwoHundredEightyCharacters) {
  std::string long_title;
  for (int i = 0; i < 300; ++i) long_title += "\xc3\xa9";  // é, two bytes each
  host.tab->title = long_title;
  report->ai_content.signals[0].label = long_title;
  report->ai_content.signals[0].detail = std::string(300, 'd');
  handle_board_command(host, save_command({{"kind", "finding"}, {"signal", 0}}));
  json item = answer().at("items").at(0);
  EXPECT_EQ(item["title"].get<std::string>(), long_title.substr(0, 560));
  EXPECT_EQ(item["label"].get<std::string>(), long_title.substr(0, 560));
  EXPECT_EQ(item["evidence"].get<std::string>(), std::string(280, 'd'));
}

TEST_F(Board, AgentModeAndOtherActions) {
  host.agent = true;
  handle_board_command(host, {{"cmd", "board.list"}, {"req", "a"}});
  EXPECT_EQ(last(), (json{{"type", "board"}, {"req", "a"}, {"error", kBoardAgentMode}}));
  handle_board_command(host, save_command());
  EXPECT_EQ(last()["error"], kBoardAgentMode);
  EXPECT_EQ(host.rows(), 0);
  host.agent = false;

  handle_board_command(host, save_command());
  std::string id = answer()["items"][0]["id"];
  handle_board_command(host, {{"cmd", "board.remove"}, {"req", "b"}, {"id", std::string(8'193, 'x')}});
  EXPECT_EQ(last()["error"], kBoardInvalidItem);
  handle_board_command(host, {{"cmd", "board.remove"}, {"req", "b"}, {"id", id}});
  EXPECT_EQ(answer()["items"], json::array());
  EXPECT_EQ(last()["type"], "board.changed");
  EXPECT_EQ(host.truncations, 1);
  handle_board_command(host, save_command());
  handle_board_command(host, {{"cmd", "board.clear"}, {"req", "c"}});
  EXPECT_EQ(host.rows(), 0);
  EXPECT_EQ(host.truncations, 2);
  handle_board_command(host, {{"cmd", "board.export"}, {"req", "d"}});
  EXPECT_EQ(last()["error"], kBoardUnknownAction);

  host.has_db = false;
  handle_board_command(host, {{"cmd", "board.list"}, {"req", "e"}});
  EXPECT_EQ(last(), (json{{"type", "board"}, {"req", "e"}, {"error", kBoardNoLibrary}}));
  host.has_db = true;
  ASSERT_TRUE(host.conn.exec("DROP TABLE evidence_board").has_value());
  host.messages.clear();
  handle_board_command(host, save_command());
  EXPECT_EQ(host.messages, (std::vector<json>{{{"type", "board"}, {"req", "r1"}, {"error", kBoardStorageFailed}}}));
}

}  // namespace
}  // namespace quorvel::verdict
