// The tab rail's menus and dragging in the running browser, with real clicks and pointer moves on a private
// display: every tab and group command the rail offers reaches the browser and changes the strip.
#include "shell/e2e/library_edit_support.h"

namespace quorvel::shell::test {
namespace {

struct TabMenus : LibraryEdit {
  void SetUp() override {
    for (const char* name : {"one", "two", "three", "four"})
      server.route(std::string("/") + name, [name](const qt::HttpRequest&) { return qt::HttpResponse::text(200, page_html(name), "text/html"); });
  }
  // Opens the pages in order, the first in the shown tab and each other in a tab of its own.
  void open_tabs(std::vector<std::string> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::size_t skip = message_count();
      base::json nav{{"cmd", "navigate"}, {"url", server.url("/" + names[i])}};
      if (i > 0) nav["where"] = "new_tab";
      send(nav);
      ASSERT_TRUE(b->wait_gate_open(server.url("/" + names[i]), skip)) << b->process().err_so_far();
    }
    std::string titles;
    for (const auto& n : names) titles += (titles.empty() ? "" : ",") + std::string("'") + n + "'";
    ASSERT_TRUE(holds("(() => { const rows = [...document.querySelectorAll('#sbTabs .tab-item')], want = [" + titles + "];"
                      " return rows.length === want.length && want.every(t => rows.some(r => r.title === t)); })()"))
        << rail();
  }
  static std::string row(const std::string& title) {
    return "[...document.querySelectorAll('#sbTabs .tab-item')].find(n => n.title === '" + title + "')";
  }
  static std::string label(const std::string& name) {
    return "[...document.querySelectorAll('#sbTabs .tab-group-label')].find(n => n.textContent === '" + name + "')";
  }
  static std::string item(const std::string& cmd) {
    return "document.querySelector('.tab-menu:not([hidden]) .tab-menu-item[data-cmd=\"" + cmd + "\"]')";
  }
  // Opens the menu of `element` with a right click and chooses the entry that sends `cmd`; then waits for
  // the first message after the click that `done` accepts.
  void choose(const std::string& element, const std::string& cmd, const std::function<bool(const base::json&)>& done) {
    ASSERT_TRUE(click(element, 3)) << element;
    ASSERT_TRUE(holds("!!" + item(cmd))) << cmd << " is not in the menu: "
                                         << js("[...document.querySelectorAll('.tab-menu:not([hidden]) .tab-menu-item')].map(b => b.dataset.cmd).join(' ')");
    std::size_t skip = message_count();
    ASSERT_TRUE(click(item(cmd))) << cmd;
    ASSERT_TRUE(b->wait_for_message_after(skip, done)) << cmd << ": " << b->process().err_so_far().substr(0, 4000);
  }
  base::json last_tabs() {
    base::json out;
    for (const auto& m : b->messages())
      if (is_type(m, "tabs")) out = m;
    return out;
  }
  // The strip as the rail shows it: each row's title, "*" before the shown one, "[group]" before a label.
  std::string rail() {
    return base::json::parse(js("[...document.querySelectorAll('#sbTabs .tab-item, #sbTabs .tab-group-label')].map(n =>"
                                " n.classList.contains('tab-group-label') ? '[' + n.textContent + ']' :"
                                " (n.getAttribute('aria-selected') === 'true' ? '*' : '') + n.title).join(' ')")).get<std::string>();
  }
  // Drags `from` with the pointer held down and lets go at the point `at` gives (screen coordinates),
  // once the rail shows the drag.
  void drag(const std::string& from, const std::function<std::pair<int, int>()>& at) {
    auto start = input->wait_centre(*b, from);
    ASSERT_TRUE(start);
    auto [x, y] = at();
    ASSERT_TRUE(input->run({"mousemove", "--sync", std::to_string(start->first), std::to_string(start->second)}));
    ASSERT_TRUE(input->run({"mousedown", "1"}));
    ASSERT_TRUE(input->run({"mousemove", "--sync", std::to_string(start->first + 4), std::to_string(start->second + 8)}));
    ASSERT_TRUE(input->run({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(holds("document.documentElement.classList.contains('tab-dragging') && !!document.querySelector('#sbTabs [class*=\"drop-\"]')"));
    ASSERT_TRUE(input->run({"mouseup", "1"}));
    ASSERT_TRUE(holds("!document.documentElement.classList.contains('tab-dragging')"));
  }
};

bool toast(const base::json& m, const std::string& starts) {
  return is_type(m, "toast") && m.value("text", "").starts_with(starts);
}

// Duplicating, the shown page's tools, the pinned tab's own page and its removal, reopening a closed tab,
// closing the private tabs and closing them all, each from the tab's menu.
TEST_F(TabMenus, TheTabMenuReachesEveryTabCommand) {
  start();
  open_tabs({"one", "two", "three"});
  auto count_is = [](std::size_t n) { return [n](const base::json& m) { return is_type(m, "tabs") && m["tabs"].size() == n; }; };

  choose(row("two"), "tab.duplicate", count_is(4));
  // New tabs open at the top of the strip; the copy stands after its tab and is shown.
  EXPECT_TRUE(eventually([&] { return rail() == "three two *two one"; })) << rail();

  // The page tools are offered for the shown tab only.
  ASSERT_TRUE(click(row("one"), 3));
  ASSERT_TRUE(holds("!!" + item("tab.close")));
  EXPECT_EQ(js("!" + item("page.clean")), "true") << "a tab in the background has no page tools";
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(holds("!document.querySelector('.tab-menu:not([hidden])')"));
  std::string shown = "document.querySelector('#sbTabs .tab-item[aria-selected=\"true\"]')";
  choose(shown, "page.mute", [](const base::json& m) { return toast(m, "Tab muted."); });
  choose(shown, "page.clean", [](const base::json& m) { return toast(m, "Cleanup is on: "); });
  choose(shown, "page.restore", [](const base::json& m) { return toast(m, "Page restored. Cleanup is off."); });

  // A pinned tab taken elsewhere goes back to its page, and can be removed from the strip.
  choose(row("one"), "tab.pin", [](const base::json& m) { return is_type(m, "tabs") && m["tabs"][0].value("pinned", false); });
  ASSERT_TRUE(click(row("one")));
  ASSERT_TRUE(holds(row("one") + ".getAttribute('aria-selected') === 'true'"));
  // Another host than the pinned page's: the tab is off its pin.
  std::string elsewhere = server.url("/four");
  elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
  std::size_t skip = message_count();
  send({{"cmd", "navigate"}, {"url", elsewhere}});
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) { return is_type(m, "tab") && m["tab"].value("off_pin", false); }))
      << b->process().err_so_far().substr(0, 3000);
  choose(row("four"), "tab.reset_pinned", [&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == server.url("/one"); });
  ASSERT_TRUE(holds("!!" + row("one")));
  choose(row("one"), "tab.remove_pinned", count_is(3));
  EXPECT_EQ(last_tabs()["tabs"][0].value("pinned", true), false);

  // Closed from the menu, a tab comes back from the menu.
  choose(row("three"), "tab.close", count_is(2));
  choose(row("two"), "tab.reopen_closed", count_is(3));
  EXPECT_TRUE(holds("!!" + row("three")));

  skip = message_count();
  send({{"cmd", "navigate"}, {"url", server.url("/four")}, {"where", "new_private_tab"}});
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) { return is_type(m, "tabs") && m["tabs"].size() == 4; }));
  choose(row("two"), "tab.close_private", count_is(3));
  for (const auto& t : last_tabs()["tabs"]) EXPECT_FALSE(t.value("private", true));

  choose(row("two"), "tab.close_all", [](const base::json& m) {
    return is_type(m, "tabs") && m["tabs"].size() == 1 && !m["tabs"][0].value("url", "").starts_with("http");
  });
  stop();
}

// Dropping a tab on another's middle groups the two; on the upper part of a row it moves the tab there. The
// group's menu renames and colours it, merges another group into it, opens a tab inside it, ungroups it,
// and closes a group with its tabs.
TEST_F(TabMenus, DraggingAndTheGroupMenuReachEveryGroupCommand) {
  start();
  open_tabs({"one", "two", "three", "four"});
  auto groups_are = [&](const std::function<bool(const base::json&)>& holds_for) {
    return [holds_for](const base::json& m) { return is_type(m, "tabs") && holds_for(m["groups"]); };
  };

  // New tabs open at the top of the strip.
  ASSERT_TRUE(eventually([&] { return rail() == "*four three two one"; })) << rail();
  std::size_t skip = message_count();
  drag(row("one"), [&] { return input->wait_centre(*b, row("two")).value_or(std::pair{0, 0}); });
  ASSERT_TRUE(b->wait_for_message_after(skip, groups_are([](const base::json& g) { return g.size() == 1 && g[0]["tabs"].size() == 2; })))
      << b->process().err_so_far().substr(0, 4000);
  EXPECT_TRUE(eventually([&] { return rail() == "*four three [127.0.0.1] two one"; })) << "the dragged tab joins the other's new group after it: " << rail();

  skip = message_count();
  drag(row("three"), [&] {
    auto r = rect(row("four"));
    return std::pair{(r[0] + r[2]) / 2, r[1] + 3};
  });
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) { return is_type(m, "tabs") && m["tabs"][0].value("url", "") == server.url("/three"); }));
  EXPECT_TRUE(eventually([&] { return rail() == "three *four [127.0.0.1] two one"; })) << rail();

  // The group's name field takes the new name on Enter; a colour swatch sets its colour.
  ASSERT_TRUE(click(label("127.0.0.1"), 3));
  ASSERT_TRUE(holds("document.activeElement && document.activeElement.classList.contains('tab-group-name')"));
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(type("Work"));
  skip = message_count();
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(b->wait_for_message_after(skip, groups_are([](const base::json& g) { return g.size() == 1 && g[0].value("name", "") == "Work"; })));
  ASSERT_TRUE(click(label("Work"), 3));
  skip = message_count();
  ASSERT_TRUE(click("document.querySelector('.tab-menu:not([hidden]) .tab-group-colour[data-color=\"green\"]')"));
  ASSERT_TRUE(b->wait_for_message_after(skip, groups_are([](const base::json& g) { return g.size() == 1 && g[0].value("color", "") == "green"; })));
  EXPECT_EQ(js(label("Work") + ".dataset.color"), "\"green\"");

  choose(row("three"), "tab.group", groups_are([](const base::json& g) { return g.size() == 2; }));
  choose(label("127.0.0.1"), "group.merge", groups_are([](const base::json& g) { return g.size() == 1 && g[0]["tabs"].size() == 3; }));
  EXPECT_TRUE(eventually([&] { return rail() == "*four [Work] two one three"; })) << "merged tabs follow the group's own: " << rail();

  choose(label("Work"), "group.new_tab", groups_are([](const base::json& g) { return g.size() == 1 && g[0]["tabs"].size() == 4; }));
  EXPECT_EQ(last_tabs()["groups"][0]["tabs"][3], last_tabs()["active"]) << "the new tab is the group's last and is shown";

  choose(label("Work"), "group.ungroup", groups_are([](const base::json& g) { return g.empty(); }));
  EXPECT_EQ(last_tabs()["tabs"].size(), 5u) << "ungrouping keeps every tab";

  choose(row("four"), "tab.group", groups_are([](const base::json& g) { return g.size() == 1; }));
  choose(label("127.0.0.1"), "group.close", [](const base::json& m) { return is_type(m, "tabs") && m["tabs"].size() == 4 && m["groups"].empty(); });
  EXPECT_EQ(js("!" + row("four")), "true");
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
