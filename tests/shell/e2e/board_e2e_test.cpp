// The evidence board in the real browser: its commands go from the chrome's channel through the
// dispatcher to the profile database's thread and back as "board" messages with their "req".
#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

bool board_answer(const base::json& m, std::string_view req) {
  return m.is_object() && m.value("type", "") == "board" && m.value("req", "") == req;
}

TEST(BoardE2e, CommandsAreAnsweredFromTheProfileDatabase) {
  qt::HttpServer server;
  server.route("/", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<!doctype html><title>Notes</title><p>Plain words about a harbour walk.</p>",
                                  "text/html");
  });
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  std::string page = server.url("/");
  b.send(base::json{{"cmd", "navigate"}, {"url", page}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return m.value("type", "") == "report" && m["report"].value("url", "") == page;
  }, kPatience)) << b.process().err_so_far();

  b.send(R"({"cmd":"board.list","req":"one"})");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return board_answer(m, "one"); }));
  // A save naming a read the tab never had is refused, whole.
  b.send(base::json{{"cmd", "board.save"}, {"req", "two"}, {"tab", 999999}, {"seq", 0}, {"nav", 0},
                    {"url", page}, {"kind", "page"}}
             .dump());
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return board_answer(m, "two"); }));
  // A save naming the report's read is stored, with the page's address as its identity.
  base::json report;
  for (const auto& m : b.messages())
    if (m.value("type", "") == "report" && m["report"].value("url", "") == page) report = m;
  b.send(base::json{{"cmd", "board.save"}, {"req", "saved"}, {"tab", report["tab"]}, {"seq", report["seq"]},
                    {"nav", report["nav"]}, {"url", page}, {"kind", "page"}}
             .dump());
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return board_answer(m, "saved"); }));
  b.send(R"({"cmd":"board.clear","req":"three"})");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return board_answer(m, "three"); }));
  // An over-long req is never answered; the next command still is.
  b.send(base::json{{"cmd", "board.list"}, {"req", std::string(97, 'x')}}.dump());
  b.send(R"({"cmd":"board.list","req":"four"})");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return board_answer(m, "four"); }));

  std::vector<base::json> answers;
  bool changed = false;
  for (const auto& m : b.messages()) {
    if (m.value("type", "") == "board") answers.push_back(m);
    changed |= m.value("type", "") == "board.changed";
  }
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], (base::json{{"type", "board"}, {"req", "one"}, {"items", base::json::array()}}));
  EXPECT_EQ(answers[1]["error"], "This page changed or cannot be saved. Reopen its read and try again.");
  ASSERT_EQ(answers[2]["items"].size(), 1u) << answers[2].dump();
  EXPECT_EQ(answers[2]["items"][0]["id"], "p|" + page);
  EXPECT_EQ(answers[2]["items"][0]["title"], "Notes");
  EXPECT_EQ(answers[2]["items"][0]["host"], "127.0.0.1");
  EXPECT_EQ(answers[3]["items"], base::json::array());
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace quorvel::shell::test
