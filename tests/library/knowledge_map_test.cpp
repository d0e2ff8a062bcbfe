#include "library/knowledge_map.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "library/knowledge_fixture.h"
#include "library/save_eligibility.h"

namespace quorvel::library {
namespace {

using base::json;
using test::KnowledgeWorld;

const std::string kUrl = "https://news.example/story";

TEST(AccountPath, WholeSegmentsOnly) {
  auto segments = [](std::string_view path) {
    std::vector<std::string_view> out;
    path.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
      auto slash = path.find('/', start);
      out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) return out;
      start = slash + 1;
    }
  };
  for (auto p : {"/Account/Settings", "/app/checkout/", "/users/SIGN-IN", "/oauth", "//inbox"})
    EXPECT_TRUE(has_account_path_segment(segments(p))) << p;
  for (auto p : {"/accounting/report", "/login-help", "/my-messages", "/", "/signinx"})
    EXPECT_FALSE(has_account_path_segment(segments(p))) << p;
}

// The refusals are the texts the user reads; the other cases compare against these names.
TEST(MapTexts, AreTheStatedSentences) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {kPrivateNotSaved, "Private pages cannot be saved to the map."},
      {kOpenPublicPage, "Open a public web page first."},
      {kAccountPage, "Account pages and URLs with query data cannot be saved to the map. Open a public article URL."},
      {kWaitReadable, "Wait for a readable public page to finish checking, then try again."},
      {kWaitChecking, "Wait for the page to finish checking, then try again."},
      {kSecretFields, "Pages with sign-in or payment fields cannot be saved to the map."},
      {kPageChangedPreview, "The page changed. Open a new save preview."},
      {kDevToolsMap, "Open the map in an ordinary browser window. It is unavailable in a DevTools-controlled profile."},
      {kUnknownMapAction, "Unknown map action."},
      {kCannotSaveAnymore, "This page can no longer be saved. Open a new preview on a public page."},
      {kBadPageEdit, "Enter a title (up to 512 characters), note (4,000), project (80) and up to 8 tags (32 each)."},
      {kSearchTooLong, "Search is limited to 200 characters."},
      {kInvalidProjectFilter, "Invalid project filter."},
      {kInvalidTagFilter, "Invalid tag filter."},
      {kInvalidSavedPage, "Invalid saved page."},
      {kInvalidSavedPageEdit, "Invalid saved-page edit."},
      {kInvalidConnectionText, "Invalid connection."},
      {kCouldNotUpdateMap, "Couldn't update the local map. Try again."},
      {kCouldNotExportMap, "Couldn't export the map. Choose a writable location and try again."},
      {store::kPageChanged, "This page changed or was removed. Keep your draft, reopen the page and try again."},
      {store::kNoPageId, "Couldn't create a saved-page ID."},
      {kSavedKnowledgeChanged, "Saved knowledge changed. Review the assistant scope again."},
  };
  for (const auto& [text, stated] : rows) EXPECT_EQ(text, stated);
}

TEST(SaveEligibility, RulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(PageFacts&)> change;
    std::string_view refusal;  // empty: eligible
  };
  std::vector<Case> cases = {
      {"public page", [](PageFacts&) {}, ""},
      {"private tab", [](PageFacts& f) { f.is_private = true; f.url = "ftp://x"; }, kPrivateNotSaved},
      {"not http", [](PageFacts& f) { f.url = "ftp://news.example/a"; }, kOpenPublicPage},
      {"not a URL", [](PageFacts& f) { f.url = "story"; }, kOpenPublicPage},
      {"credentials", [](PageFacts& f) { f.url = "https://u:p@news.example/a"; }, kAccountPage},
      {"empty query", [](PageFacts& f) { f.url = "https://news.example/a?"; }, kAccountPage},
      {"account segment", [](PageFacts& f) { f.url = "https://news.example/Settings/profile"; }, kAccountPage},
      {"sign-in host", [](PageFacts& f) { f.url = "https://acme.okta.com/story"; }, kAccountPage},
      {"loading", [](PageFacts& f) { f.loading = true; }, kWaitReadable},
      {"skipped", [](PageFacts& f) { f.scan_skipped = true; }, kWaitReadable},
      {"no report", [](PageFacts& f) { f.report.reset(); }, kWaitChecking},
      {"sign-in field", [](PageFacts& f) { f.report->sign_in = true; }, kSecretFields},
      {"seed phrase", [](PageFacts& f) { f.report->seed_phrase_fields = 1; }, kSecretFields},
      {"report of another address", [](PageFacts& f) { f.report->report_url += "/"; }, kPageChangedPreview},
      {"document of another address", [](PageFacts& f) { f.report->document_url += "#x"; }, kPageChangedPreview},
      {"older check", [](PageFacts& f) { f.report->seq -= 1; }, kPageChangedPreview},
  };
  for (const auto& c : cases) {
    test::FakeKnowledgeHost host(nullptr);
    PageFacts facts = host.public_page(4, kUrl);
    c.change(facts);
    auto refusal = save_refusal(facts);
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.name;
  }
  test::FakeKnowledgeHost host(nullptr);
  PageFacts facts = host.public_page(4, kUrl + "#part");
  facts.report->title = std::string(513, 't');
  facts.report->text = std::string(4001, 'x');
  auto ok = check_save_eligibility(facts);
  ASSERT_TRUE(std::holds_alternative<Eligible>(ok));
  const auto& object = std::get<Eligible>(ok).object;
  EXPECT_EQ(object["url"], kUrl);
  EXPECT_EQ(object["title"].get<std::string>().size(), 512u);
  EXPECT_EQ(object["excerpt"].get<std::string>().size(), 4000u);
  EXPECT_EQ(object["tab"], 4);
  EXPECT_EQ(object["seq"], 5);
  EXPECT_EQ(object["nav"], 3);
}

class MapTest : public ::testing::Test {
 protected:
  MapTest() { w.host.public_page(1, kUrl); }
  // Sends the command and pumps until its reply (or the given count of "knowledge" replies) came.
  json send(json cmd) {
    std::size_t before = w.of_type("knowledge").size();
    cmd["req"] = "r";
    w.command(cmd);
    EXPECT_TRUE(w.pump_until([&] { return w.of_type("knowledge").size() > before; }));
    return w.of_type("knowledge").back();
  }
  json preview() { return send({{"cmd", "knowledge.preview"}})["data"]; }
  json save_fields(json preview_data) {
    return {{"cmd", "knowledge.save"}, {"tab", preview_data["tab"]}, {"seq", preview_data["seq"]},
            {"nav", preview_data["nav"]}, {"url", preview_data["url"]}, {"title", "Saved"},
            {"note", ""}, {"project", ""}, {"tags", json::array()}, {"include_excerpt", true}};
  }
  KnowledgeWorld w;
};

TEST_F(MapTest, PreviewThenSave) {
  auto data = preview();
  EXPECT_EQ(data["url"], kUrl);
  auto fields = save_fields(data);
  fields["include_excerpt"] = "true";  // a text is not the JSON value true
  auto saved = send(fields);
  ASSERT_TRUE(saved.contains("data")) << saved.dump();
  std::string id = saved["data"]["id"];
  EXPECT_EQ(w.profile.text("SELECT excerpt FROM knowledge_pages WHERE id='" + id + "'"), "");
  EXPECT_EQ(send(fields)["error"], store::kAlreadySaved);

  w.host.public_page(1, kUrl + "/two");
  fields = save_fields(preview());
  EXPECT_TRUE(send(fields).contains("data"));
  EXPECT_EQ(w.profile.text("SELECT excerpt FROM knowledge_pages WHERE url='" + kUrl + "/two'"),
            "Body text of the article.");

  // A reload between preview and save: a new check sequence.
  w.host.public_page(1, kUrl + "/three");
  fields = save_fields(preview());
  w.host.pages[1].seq += 1;
  w.host.pages[1].report->seq += 1;
  EXPECT_EQ(send(fields)["error"], kPageChangedPreview);
  fields.erase("nav");
  w.host.pages[1].seq -= 1;
  w.host.pages[1].report->seq -= 1;
  EXPECT_EQ(send(fields)["error"], kPageChangedPreview);
  w.host.pages[1].is_private = true;
  EXPECT_EQ(send(save_fields(preview()))["error"], kCannotSaveAnymore);
  EXPECT_EQ(send({{"cmd", "knowledge.preview"}})["error"], kPrivateNotSaved);
  w.host.active.reset();
  EXPECT_EQ(send({{"cmd", "knowledge.preview"}})["error"], kOpenPublicPage);
}

TEST_F(MapTest, EditFieldLimits) {
  auto base = save_fields(preview());
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  std::vector<Case> refused = {
      {"blank title", [](json& c) { c["title"] = "   "; }},
      {"513-character title", [](json& c) { c["title"] = std::string(513, 't'); }},
      {"nine tags", [](json& c) { c["tags"] = json(std::vector<std::string>(9, "t")); }},
      {"65-character tag", [](json& c) { c["tags"] = {std::string(65, 't')}; }},
      {"40-character tag", [](json& c) { c["tags"] = {std::string(40, 't')}; }},
      {"4,001-character note", [](json& c) { c["note"] = std::string(4001, 'n'); }},
      {"81-character project", [](json& c) { c["project"] = std::string(81, 'p'); }},
      {"missing tags", [](json& c) { c.erase("tags"); }},
  };
  for (const auto& c : refused) {
    json save = base;
    c.change(save);
    EXPECT_EQ(send(save)["error"], kBadPageEdit) << c.name;
    EXPECT_FALSE(parse_page_edit(save)) << c.name;
  }
  json good = base;
  good["title"] = "  Trimmed  ";
  good["tags"] = {std::string(32, 't')};
  good["project"] = " P ";
  auto edit = parse_page_edit(good);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->title, "Trimmed");
  EXPECT_EQ(edit->project, "P");

  std::string id = send(good)["data"]["id"];
  json change = {{"cmd", "knowledge.edit"}, {"id", id}, {"revision", 1}, {"title", "New"}, {"note", "n"},
                 {"project", ""}, {"tags", json::array()}};
  EXPECT_EQ(send(change)["data"]["id"], id);
  EXPECT_EQ(send(change)["error"], store::kPageChanged);  // revision 1 is gone
  change["title"] = " ";
  EXPECT_EQ(send(change)["error"], kInvalidSavedPageEdit);
  change["title"] = "x";
  change["revision"] = -1;
  EXPECT_EQ(send(change)["error"], kInvalidSavedPageEdit);
}

TEST_F(MapTest, ListArguments) {
  // 5,002 pages written straight into the table, past the save limit, to see the offset cap.
  w.profile.query([](store::Connection& c) {
    return c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<5001) "
                  "INSERT INTO knowledge_pages(id,url,title,excerpt,note,project,saved_ms) "
                  "SELECT printf('%032x',i),'https://n.example/'||i,'Page '||i,'','','',i FROM n")
        .has_value();
  });
  auto list = [&](json extra) {
    extra["cmd"] = "knowledge.list";
    if (!extra.contains("query")) extra["query"] = "";
    return send(extra);
  };
  EXPECT_EQ(list({{"offset", 9000}})["data"]["pages"].size(), 2u);
  EXPECT_EQ(list({{"offset", 5000}})["data"]["pages"].size(), 2u);
  EXPECT_EQ(list({{"offset", -1}})["data"]["pages"].size(), 40u);
  EXPECT_EQ(list({{"offset", 4980.0}})["data"]["pages"].size(), 40u);  // not an integer: 0
  EXPECT_EQ(list({{"offset", 4990}})["data"]["pages"].size(), 12u);
  EXPECT_EQ(list({{"offset", 0}})["data"]["total"], 5002);
  EXPECT_EQ(list({{"query", std::string(200, 'q')}})["data"]["total"], 0);
  EXPECT_EQ(list({{"query", std::string(201, 'q')}})["error"], kSearchTooLong);
  EXPECT_EQ(send({{"cmd", "knowledge.list"}})["error"], kSearchTooLong);
  EXPECT_EQ(list({{"project", 5}})["error"], kInvalidProjectFilter);
  EXPECT_EQ(list({{"project", nullptr}, {"tag", nullptr}})["data"]["total"], 5002);
  EXPECT_EQ(list({{"tag", std::string(33, 't')}})["error"], kInvalidTagFilter);
}

TEST_F(MapTest, ReadFiltersHiddenSuggestionsAndRelateRules) {
  std::string a = w.save_page("https://a.example/1", "Sourdough baking guide", "", {"bread"});
  std::string b = w.save_page("https://ai.example/2", "Sourdough starters", "", {"bread"});
  std::string c = w.save_page("https://c.example/3", "Sourdough history", "", {"bread"});
  w.host.hidden.insert("https://ai.example/2");
  auto read = send({{"cmd", "knowledge.read"}, {"id", a}});
  ASSERT_TRUE(read.contains("data")) << read.dump();
  EXPECT_EQ(read["data"]["hidden"], 1);
  EXPECT_EQ(read["data"]["filtering"], true);
  for (const auto& item : read["data"]["related"]) EXPECT_NE(item["page"]["id"], b);

  // A page the user linked stays, even when its site is hidden.
  EXPECT_TRUE(send({{"cmd", "knowledge.relate"}, {"source", a}, {"target", b}, {"state", "linked"}}).contains("data"));
  read = send({{"cmd", "knowledge.read"}, {"id", a}});
  EXPECT_EQ(read["data"]["hidden"], 0);
  EXPECT_EQ(send({{"cmd", "knowledge.relate"}, {"source", c}, {"target", c}, {"state", "linked"}})["error"],
            kInvalidConnectionText);
  EXPECT_EQ(send({{"cmd", "knowledge.relate"}, {"source", a}, {"target", c}, {"state", "friends"}})["error"],
            kInvalidConnectionText);
  EXPECT_EQ(send({{"cmd", "knowledge.relate"}, {"source", a}, {"target", c}})["error"], kInvalidConnectionText);
  EXPECT_EQ(send({{"cmd", "knowledge.read"}, {"id", std::string(33, 'a')}})["error"], kInvalidSavedPage);
  EXPECT_EQ(send({{"cmd", "knowledge.remove"}, {"id", c}})["data"]["removed"], c);
  EXPECT_EQ(w.profile.count("SELECT count(*) FROM knowledge_pages"), 2);
}

TEST_F(MapTest, EditsResetTheAssistantEvenWhenRefused) {
  for (const char* cmd : {"knowledge.edit", "knowledge.remove", "knowledge.relate"}) {
    std::size_t resets = w.of_type("knowledge.assistant.reset").size();
    send({{"cmd", cmd}});  // refused: no fields
    auto all = w.of_type("knowledge.assistant.reset");
    ASSERT_EQ(all.size(), resets + 1) << cmd;
    EXPECT_EQ(all.back()["reason"], kSavedKnowledgeChanged);
  }
}

TEST_F(MapTest, DevToolsAndUnknownCommands) {
  EXPECT_EQ(send({{"cmd", "knowledge.frob"}})["error"], kUnknownMapAction);
  EXPECT_EQ(send({{"cmd", "knowledge.assistant.frob"}})["error"], kUnknownAssistantAction);
  w.host.devtools = true;
  for (const char* cmd : {"knowledge.preview", "knowledge.list", "knowledge.assistant.revoke"})
    EXPECT_EQ(send({{"cmd", cmd}, {"query", ""}})["error"], kDevToolsMap) << cmd;
  w.host.devtools = false;
  w.library.db = nullptr;
  EXPECT_EQ(send({{"cmd", "knowledge.list"}, {"query", ""}})["error"], kLibraryUnavailable);
}

TEST_F(MapTest, ExportThroughTheSaveDialog) {
  w.save_page("https://a.example/1", "One");
  w.command({{"cmd", "knowledge.export"}, {"req", 1}});
  ASSERT_EQ(w.host.dialogs.size(), 1u);
  EXPECT_EQ(w.host.dialogs[0].title, "Export knowledge map");
  EXPECT_EQ(w.host.dialogs[0].suggested_name, "knowledge-map.json");
  EXPECT_EQ(w.host.dialogs[0].filter_name, "JSON");
  EXPECT_EQ(w.host.dialogs[0].extension, "json");
  w.host.dialog_answers[0](std::nullopt);
  EXPECT_EQ(w.of_type("knowledge").back(), json({{"type", "knowledge"}, {"req", 1}, {"data", {{"cancelled", true}}}}));

  auto path = w.profile.dir.path() / "knowledge-map.json";
  w.command({{"cmd", "knowledge.export"}, {"req", 2}});
  w.host.dialog_answers[1](path);
  ASSERT_TRUE(w.pump_until([&] { return w.of_type("knowledge").back()["req"] == 2; }));
  EXPECT_EQ(w.of_type("knowledge").back()["data"], json({{"exported", true}}));
  std::ifstream in(path);
  auto doc = json::parse(in);
  EXPECT_EQ(doc["format"], "quorvel-knowledge");
  EXPECT_EQ(doc["pages"].size(), 1u);

  // A folder that is a file cannot take the export, even for root.
  w.command({{"cmd", "knowledge.export"}, {"req", 3}});
  w.host.dialog_answers[2](w.profile.dir.path() / "profile.sqlite" / "map.json");
  ASSERT_TRUE(w.pump_until([&] { return w.of_type("knowledge").back()["req"] == 3; }));
  EXPECT_EQ(w.of_type("knowledge").back()["error"], kCouldNotExportMap);
}

}  // namespace
}  // namespace quorvel::library
