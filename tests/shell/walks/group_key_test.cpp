// The group key, Ctrl+Alt+G, pressed as a person presses it on two tabs of one site one after the other:
// the first makes a group named after the site, the second joins that group beside it rather than making
// another of the same name.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

class GroupKey : public Walk {};

TEST_F(GroupKey, TheSecondTabOfASiteJoinsTheGroupBesideIt) {
  server.route("/one", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("One", {90, 30, 30}), "text/html"); });
  server.route("/two", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Two", {30, 30, 90}), "text/html"); });
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/one"));
  ASSERT_TRUE(gate_state("open", server.url("/one"), mark));
  key("ctrl+t");
  const std::string rows = "[...document.querySelectorAll('#sbTabs .tab-item')]";
  ASSERT_TRUE(eventually([&] { return b->eval(rows + ".length") == "2"; }));
  mark = b->messages().size();
  go(server.url("/two"));
  ASSERT_TRUE(gate_state("open", server.url("/two"), mark));
  // The groups of the latest tab list the chrome was sent.
  auto groups = [&] {
    auto all = b->messages();
    for (auto m = all.rbegin(); m != all.rend(); ++m)
      if (is_type(*m, "tabs") && m->contains("groups")) return (*m)["groups"];
    return base::json::array();
  };
  for (const char* title : {"One", "Two"}) {
    SCOPED_TRACE(title);
    click(rows + ".find(e => e.innerText.includes('" + title + "'))");
    ASSERT_TRUE(eventually_drawn("document.querySelector('#sbTabs .tab-item[aria-selected=\"true\"]')",
                                 [&](const std::string& t) { return t.find(title) != std::string::npos; }));
    key("ctrl+alt+g");
    const std::size_t members = std::string(title) == "One" ? 1 : 2;
    EXPECT_TRUE(eventually([&] {
      auto g = groups();
      return g.size() == 1 && g[0].value("tabs", base::json::array()).size() == members;
    })) << groups().dump();
  }
  EXPECT_EQ(groups()[0].value("name", ""), "127.0.0.1");
  EXPECT_TRUE(eventually([&] { return b->eval("document.querySelectorAll('#sbTabs .tab-group-label').length") == "1"; }));
}

}  // namespace
}  // namespace quorvel::shell::test
