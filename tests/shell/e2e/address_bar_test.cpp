// What a person does with the chrome, with real input on a private X display: typing an address (the page
// shows in the page area), grouping two tabs from the rail's tab menu and finding both after a restart,
// dragging the window by its top bar, and a private page sent to the default browser only on a second press.
#include <cmath>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"
#include "test_support/window_manager.h"

namespace quorvel::shell::test {
namespace {

// Without the zero margin and the full height the colour would leave a border or cover only the
// content, and the pixel counts below would fall short.
std::string colour_page(const char* title, const char* css) {
  return std::string("<!doctype html><html><head><title>") + title +
         "</title><style>html,body{margin:0;height:100%;background:" + css + "}</style></head><body></body></html>";
}

// Keeps the tolerance of 12 in one place, so all the colour checks here accept the same small
// differences from the wanted colour.
int count_near(const Shot& s, int x0, int y0, int x1, int y1, std::array<int, 3> want) {
  return count_colour(s, x0, y0, x1, y1, want, 12);
}

// Waits for a match among the messages after the first skip ones. Take skip from messages().size()
// before the action: taken later, a quick answer would be passed over, and without it an older
// message could match.
bool after(Browser& b, std::size_t skip, const std::function<bool(const base::json&)>& match,
           std::chrono::milliseconds bound = 15s) {
  return b.wait_for_message_after(skip, match, bound);
}

// The newest message of a type, or a null value when none has come, which still dumps as text in a
// failure line.
base::json last_of(Browser& b, std::string_view type) {
  base::json out;
  for (const auto& m : b.messages())
    if (is_type(m, type)) out = m;
  return out;
}

// Follows one address from key presses to pixels: the field takes the focus, the chrome sends its
// command, the page loads, its gate opens, and the colour appears on the screen. Each stage is
// awaited before the next is looked at, so a failure points to the stage that broke.
TEST(AddressBarE2e, ATypedAddressShowsItsPageInThePageArea) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  server.route("/green", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, colour_page("Green", "rgb(20,160,90)"), "text/html");
  });
  qt::TempDir data, shots;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  // The window has to be located before any click, and dx() and dy() are used below to turn the
  // chrome's own coordinates into those of the screen.
  ASSERT_TRUE(input.locate(b, 100, 700));
  auto field = input.centre(b, "document.getElementById('address')");
  ASSERT_TRUE(field);
  ASSERT_TRUE(input.click(field->first, field->second));
  ASSERT_TRUE(eventually([&] {
    return b.eval_json("JSON.stringify(document.activeElement && document.activeElement.id)") == "address";
  })) << "the click gives the address field the focus";
  const std::string address = server.url("/green");
  ASSERT_TRUE(input.run({"type", "--delay", "15", address}));
  ASSERT_TRUE(input.run({"key", "Return"}));
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == address; }))
      << b.process().err_so_far();
  // The chrome must have sent exactly what was typed, as a plain navigate with no other field.
  EXPECT_NE(b.process().out_so_far().find("chrome-command: {\"cmd\":\"navigate\",\"url\":\"" + address + "\"}"),
            std::string::npos);
  // Once its gate opens after the first look the page is shown; the screen then has it after a paint.
  ASSERT_TRUE(b.wait_gate_open(address)) << b.process().err_so_far();
  auto area = b.eval_json("const r = document.getElementById('viewport').getBoundingClientRect();"
                          "JSON.stringify([r.left, r.top, r.right, r.bottom])");
  ASSERT_TRUE(area.is_array());
  // getBoundingClientRect counts from the chrome's own top left corner, while the screenshot
  // counts from the screen's, so both corners are shifted.
  int x0 = area[0].get<int>() + input.dx(), y0 = area[1].get<int>() + input.dy();
  int x1 = area[2].get<int>() + input.dx(), y1 = area[3].get<int>() + input.dy();
  // More than nine tenths of the area must match: for an area of 1000 by 800 that is over 720,000
  // pixels. The rest leaves room for things drawn over the page's edge.
  auto fills = [&](const Shot& s) { return count_near(s, x0, y0, x1, y1, {20, 160, 90}) > (x1 - x0) * (y1 - y0) * 9 / 10; };
  Shot shot = display.capture_when(shots.path() / "page.ppm", fills);
  ASSERT_GT(shot.width, 0);
  // The same condition is asserted on the returned shot, so a capture that never met it fails here
  // with its count.
  EXPECT_TRUE(fills(shot)) << "the page fills the page area: " << count_near(shot, x0, y0, x1, y1, {20, 160, 90});
  // The strip left of the page area stops 4 pixels short of the edge and may hold a few stray
  // pixels of a similar colour.
  EXPECT_LT(count_near(shot, 0, 0, x0 - 4, shot.height, {20, 160, 90}), 50) << "and nothing outside it";
  // Exit code 0 after SIGTERM shows that the browser shut down in order instead of being killed by
  // the signal.
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// The address suggestions drop down over the page: the page stays drawn around them (the core hides its
// view under chrome overlays, so the chrome shows its still), and comes back whole when they close.
TEST(AddressBarE2e, SuggestionsCoverOnlyTheirOwnBoxOfThePage) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  server.route("/green", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, colour_page("Green meadow", "rgb(20,160,90)"), "text/html");
  });
  qt::TempDir data, shots;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  ASSERT_TRUE(input.locate(b, 100, 700));
  auto field = input.centre(b, "document.getElementById('address')");
  ASSERT_TRUE(field);
  ASSERT_TRUE(input.click(field->first, field->second));
  const std::string address = server.url("/green");
  ASSERT_TRUE(input.run({"type", "--delay", "15", address}));
  ASSERT_TRUE(input.run({"key", "Return"}));
  ASSERT_TRUE(b.wait_gate_open(address)) << b.process().err_so_far();
  auto area = b.eval_json("const r = document.getElementById('viewport').getBoundingClientRect();"
                          "JSON.stringify([r.left, r.top, r.right, r.bottom])");
  ASSERT_TRUE(area.is_array());
  int x0 = area[0].get<int>() + input.dx(), y0 = area[1].get<int>() + input.dy();
  int x1 = area[2].get<int>() + input.dx(), y1 = area[3].get<int>() + input.dy();
  auto green = [&](const Shot& s, int l, int t, int r, int bottom) { return count_near(s, l, t, r, bottom, {20, 160, 90}); };
  Shot shown = display.capture_when(shots.path() / "page.ppm", [&](const Shot& s) {
    return green(s, x0, y0, x1, y1) > (x1 - x0) * (y1 - y0) * 9 / 10;
  });
  // Without this starting point, a page that was never drawn would look like a fault of the
  // suggestions.
  ASSERT_GT(green(shown, x0, y0, x1, y1), (x1 - x0) * (y1 - y0) * 9 / 10) << "the page is drawn first";

  ASSERT_TRUE(input.run({"key", "ctrl+l"}));
  // The word comes from the title of the page just visited, so there is something to suggest.
  ASSERT_TRUE(input.run({"type", "--delay", "40", "meadow"}));
  // An expression that gives the suggestion box, or null when it is missing, hidden or without
  // height. It is pasted into the larger scripts below, so it must remain a single expression.
  const std::string drop = "(n => n && !n.hidden && n.offsetHeight > 0 ? n : null)(document.getElementById('commandBar'))";
  ASSERT_TRUE(eventually([&] { return b.eval("!!" + drop) == "true"; }))
      << "the suggestions open: " << b.eval("document.getElementById('popLayer').innerHTML.slice(0, 400)");
  // The function around the script keeps r local and lets the result be returned as one value.
  auto box = b.eval_json("(() => { const r = (" + drop + ").getBoundingClientRect();"
                         " return JSON.stringify([r.left, r.top, r.right, r.bottom]); })()");
  ASSERT_TRUE(box.is_array());
  // Only the lower edge matters, since the check looks at the strip beneath the box.
  int by1 = box[3].get<int>() + input.dy();
  // Below the suggestions the page area is the page's own green, not the empty start card.
  int below_top = std::max(by1 + 4, y0);
  // A strip of 40 pixels or less would make the share measured below say little. With the box
  // ending at 300 the strip starts at 304, so the page area has to reach past 344.
  ASSERT_LT(below_top + 40, y1) << "the suggestions leave part of the page area free";
  // The share is taken of the strip alone: in a strip of 1000 by 400, more than 360,000 pixels
  // must be green.
  auto page_around = [&](const Shot& s) {
    return green(s, x0, below_top, x1, y1) > (x1 - x0) * (y1 - below_top) * 9 / 10;
  };
  Shot covered = display.capture_when(shots.path() / "suggestions.ppm", page_around);
  EXPECT_TRUE(page_around(covered)) << "around the suggestions the page stays: " << green(covered, x0, below_top, x1, y1)
                                    << " of " << (x1 - x0) * (y1 - below_top) << " (see " << shots.path() << ")";
  // The screen could be green because the overlay was never noticed; the class shows that the
  // chrome did switch to its covered state.
  EXPECT_EQ(b.eval("document.getElementById('viewport').classList.contains('under-overlay')"), "true");

  ASSERT_TRUE(input.run({"key", "Escape"}));
  // The box has to be closed before the next capture, which measures the whole page area again.
  ASSERT_TRUE(eventually([&] { return b.eval("!" + drop) == "true"; }));
  Shot back = display.capture_when(shots.path() / "closed.ppm", [&](const Shot& s) {
    return green(s, x0, y0, x1, y1) > (x1 - x0) * (y1 - y0) * 9 / 10;
  });
  EXPECT_GT(green(back, x0, y0, x1, y1), (x1 - x0) * (y1 - y0) * 9 / 10) << "the page is back whole";
  // A leftover still has the page's colour too, so the pixels alone could not tell it from the
  // live page.
  EXPECT_EQ(b.eval("!!document.getElementById('pageStill')"), "false") << "and the still is gone";
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// The rail's colours of the group words (tabs.css).
std::array<int, 3> group_rgb(const std::string& colour) {
  static const std::map<std::string, std::array<int, 3>> table = {
      {"grey", {0x7a, 0x7a, 0x7a}}, {"blue", {0x2f, 0x6f, 0xde}}, {"red", {0xd2, 0x41, 0x3a}},
      {"yellow", {0xc9, 0x9a, 0x06}}, {"green", {0x2e, 0x8b, 0x57}}, {"pink", {0xd6, 0x47, 0x8f}},
      {"purple", {0x7d, 0x4b, 0xd1}}, {"cyan", {0x19, 0x93, 0xa8}}, {"orange", {0xe0, 0x71, 0x1c}}};
  // at() throws for a word outside the table, such as the empty default used when a group has no
  // colour, so the test fails instead of comparing with a made-up colour.
  return table.at(colour);
}

// Groups two tabs with real clicks, ends the browser, then starts another on the same data folder
// and compares what it reports and draws. The order and the colour are read from messages, not
// assumed.
TEST(AddressBarE2e, TwoTabsGroupedFromTheRailAreBackAfterARestart) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  server.route("/one", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>One</title>1", "text/html"); });
  server.route("/two", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>Two</title>2", "text/html"); });
  const std::string one = server.url("/one"), two = server.url("/two");
  qt::TempDir data, shots;
  std::vector<std::string> order;
  // The type is checked first, so groups are looked up only in messages that carry them. Exactly
  // one group with two tabs is accepted; a group of one, as after the first menu click, is not.
  auto group_of_two = [&](const base::json& m) {
    return is_type(m, "tabs") && m["groups"].size() == 1 && m["groups"][0]["tabs"].size() == 2;
  };
  {
    // The braces end this browser's life before the second one is started on the same folder.
    Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    b.send(base::json{{"cmd", "navigate"}, {"url", one}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == one; }));
    // The first address went to the tab already open; this one asks for a new tab, which makes
    // two.
    b.send(base::json{{"cmd", "navigate"}, {"url", two}, {"where", "new_tab"}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == two; }));
    Input input(display.name());
    ASSERT_TRUE(input.locate(b, 100, 700));
    // The place is looked up at each call, since the rail moves its items when a group label
    // appears.
    auto tab_at = [&](int index) {
      return input.centre(b, "document.querySelectorAll('#sbTabs .tab-item')[" + std::to_string(index) + "]");
    };
    // Only a menu that is not hidden is searched, and the wait covers the time it takes to open.
    // The text is pasted between single quotes, so it must not contain one.
    auto menu_item = [&](const std::string& starts) {
      return input.wait_centre(b, "[...document.querySelectorAll('.tab-menu:not([hidden]) .tab-menu-item')].find(x => "
                             "x.textContent.startsWith('" + starts + "'))");
    };
    auto first = tab_at(0);
    ASSERT_TRUE(first);
    // Button 3 is the right button, which opens the tab's menu.
    ASSERT_TRUE(input.click(first->first, first->second, 3));
    auto add_new = menu_item("Add to new group");
    ASSERT_TRUE(add_new) << "the tab's menu opens on a right click: "
                         << b.eval("String(document.querySelectorAll('.tab-menu').length) + ' ' + "
                                   "String(document.querySelectorAll('#sbTabs .tab-item').length)")
                         << b.process().err_so_far().substr(0, 3000);
    std::size_t skip = b.messages().size();
    ASSERT_TRUE(input.click(add_new->first, add_new->second));
    ASSERT_TRUE(after(b, skip, [](const base::json& m) { return is_type(m, "tabs") && m["groups"].size() == 1; }));
    // The group's label now stands above the first tab; the second tab is the rail's last tab item.
    auto second = input.centre(b, "[...document.querySelectorAll('#sbTabs .tab-item')].pop()");
    ASSERT_TRUE(second);
    ASSERT_TRUE(input.click(second->first, second->second, 3));
    // This beginning does not match "Add to new group", so a second group cannot be made by
    // mistake.
    auto add_to = menu_item("Add to group");
    ASSERT_TRUE(add_to);
    // The count is taken again, so that only messages sent after this click are considered.
    skip = b.messages().size();
    ASSERT_TRUE(input.click(add_to->first, add_to->second));
    ASSERT_TRUE(after(b, skip, group_of_two)) << last_of(b, "tabs").dump();
    base::json grouped = last_of(b, "tabs");
    // The addresses are recorded after the grouping, in the order the browser itself reports, as
    // the order the restart has to bring back.
    for (const auto& t : grouped["tabs"]) order.push_back(t.value("url", ""));
    ASSERT_EQ(order.size(), 2u);
    b.process().signal(SIGTERM);
    // The clean exit is awaited so that two browsers never use the data folder at once.
    ASSERT_TRUE(b.process().wait().exited(0)) << b.process().err_so_far();
  }
  Browser again(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(again.wait_ready()) << again.process().err_so_far();
  // The earlier tabs messages of a starting browser may not hold everything yet, so the wait goes
  // on until group, count and order all agree.
  ASSERT_TRUE(again.wait_for_message([&](const base::json& m) {
    if (!group_of_two(m) || m["tabs"].size() != 2) return false;
    return m["tabs"][0].value("url", "") == order[0] && m["tabs"][1].value("url", "") == order[1];
  })) << last_of(again, "tabs").dump() << again.process().err_so_far();
  std::string colour = last_of(again, "tabs")["groups"][0].value("color", "");
  Input input(display.name());
  ASSERT_TRUE(input.locate(again, 100, 700));
  auto label = again.eval_json("const r = document.querySelector('#sbTabs .tab-group-label').getBoundingClientRect();"
                               "JSON.stringify([r.left, r.top, r.right, r.bottom])");
  ASSERT_TRUE(label.is_array()) << "the rail draws the group";
  EXPECT_EQ(again.eval_json("JSON.stringify(document.querySelectorAll('#sbTabs .tab-item.grouped').length)"), 2);
  int x0 = label[0].get<int>() + input.dx(), y0 = label[1].get<int>() + input.dy();
  int x1 = label[2].get<int>() + input.dx(), y1 = label[3].get<int>() + input.dy();
  // Half is enough here, because the label's words cover part of its colour.
  auto coloured = [&](const Shot& s) { return count_near(s, x0, y0, x1, y1, group_rgb(colour)) > (x1 - x0) * (y1 - y0) / 2; };
  Shot shot = display.capture_when(shots.path() / "rail.ppm", coloured);
  EXPECT_TRUE(coloured(shot)) << "the group's label shows in its colour " << colour;
  again.process().signal(SIGTERM);
  EXPECT_TRUE(again.process().wait().exited(0));
}

// The top bar moves the window with the press held on it; openbox runs on the display, since a bare X
// server has nobody to move windows.
TEST(AddressBarE2e, DraggingTheTopBarMovesTheWindow) {
  auto openbox = qt::find_openbox();
  // A machine without openbox skips this test instead of failing it.
  if (!openbox) GTEST_SKIP() << qt::kNoOpenbox;
  auto managed = qt::ManagedDisplay::start(*openbox, 600s, "1400x1000x24");
  ASSERT_TRUE(managed) << managed.error().to_string();
  const std::string display = (*managed)->display();
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display);
  ASSERT_TRUE(input.locate(b, 80, 650));
  auto bar = b.eval_json("const r = document.querySelector('#topbar .brand').getBoundingClientRect();"
                         "JSON.stringify([r.left + r.width / 2, r.top + r.height / 2])");
  ASSERT_TRUE(bar.is_array());
  int x = bar[0].get<int>() + input.dx(), y = bar[1].get<int>() + input.dy();
  // The window manager chooses where the window stands, so the test works with distances from this
  // position.
  auto before = input.window_position();
  ASSERT_TRUE(before);
  // The pointer must already rest on the bar before the button goes down, or the press would land
  // elsewhere.
  ASSERT_TRUE(input.run({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
  ASSERT_TRUE(input.run({"mousedown", "1"}));
  // No motion is sent until the chrome has asked for the drag.
  ASSERT_TRUE(b.process().wait_for_output("chrome-command: {\"cmd\":\"window_drag\"}\n", kPatience))
      << x << "," << y << " " << bar.dump() << " " << input.dx() << "," << input.dy()
      << b.eval("JSON.stringify(document.elementFromPoint(" + bar[0].dump() + "," + bar[1].dump() + ").outerHTML)");
  // The window manager holds the pointer while it moves the window; it takes hold a little after the
  // request, and motion before that moves nothing, so the pointer goes through its path again until the
  // window stands where the pointer put it (the bound only guards against a window that never moves).
  auto moved_by = [&](int dx, int dy) {
    auto at = input.window_position();
    return at && at->first - before->first == dx && at->second - before->second == dy;
  };
  bool followed = false;
  for (auto bound = std::chrono::steady_clock::now() + kPatience; !followed && std::chrono::steady_clock::now() < bound;) {
    // The halfway point matters on a repeat: the pointer already stands at the end, and going
    // straight there again would produce no motion.
    ASSERT_TRUE(input.run({"mousemove", "--sync", std::to_string(x + 60), std::to_string(y + 50)}));
    ASSERT_TRUE(input.run({"mousemove", "--sync", std::to_string(x + 120), std::to_string(y + 100)}));
    // After each pass the position is checked every 50 ms for up to a second, and only then is the
    // path repeated.
    for (auto again = std::chrono::steady_clock::now() + 1s; !followed && std::chrono::steady_clock::now() < again;) {
      followed = moved_by(120, 100);
      if (!followed) std::this_thread::sleep_for(50ms);
    }
  }
  // The button is still down until here, even when the window never followed.
  ASSERT_TRUE(input.run({"mouseup", "1"}));
  auto moved = input.window_position();
  // The position is read again after the release, which would show a window that jumps back when
  // let go.
  ASSERT_TRUE(moved);
  EXPECT_TRUE(followed) << "the window followed the pointer";
  EXPECT_EQ(moved->first - before->first, 120) << "and stays where it was let go";
  EXPECT_EQ(moved->second - before->second, 100);
  EXPECT_EQ(b.process().err_so_far().find("window drag: no pointer press"), std::string::npos);
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// The confirmation belongs to one tab: a press for a private tab brings a notice, and only the
// next press for that same tab launches the page. A press for another tab in between makes the
// count start over.
TEST(AddressBarE2e, APrivatePageReachesTheDefaultBrowserOnASecondPressForTheSameTab) {
  qt::HttpServer server;
  server.route("/p", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>P</title>p", "text/html"); });
  qt::TempDir data;
  // With this variable set, the test reads launches from lines on the standard output.
  Browser b(data.path(), {}, {{"QUORVEL_TEST_FAKE_LAUNCHER", "1"}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  const std::string page = server.url("/p");
  b.send(base::json{{"cmd", "navigate"}, {"url", page}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == page; }));
  // The command names no tab, so it acts on the active one; the test chooses the tab with
  // tab.activate.
  const std::string open = base::json{{"cmd", "open_external"}, {"target", "page_in_default_browser"}}.dump();
  b.send(open);  // a public page goes at once
  ASSERT_TRUE(b.process().wait_for_output("default-browser: " + page + "\n", kPatience));

  // The query gives the private page an address of its own, so its launch line differs from the
  // public one.
  b.send(base::json{{"cmd", "navigate"}, {"url", page + "?private"}, {"where", "new_private_tab"}}.dump());
  uint64_t private_tab = 0, public_tab = 0;
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    if (!is_type(m, "tabs") || m["tabs"].size() != 2) return false;
    // The private flag picks which of the two variables receives the id, so the order of the tabs
    // does not matter.
    for (const auto& t : m["tabs"]) (t.value("private", false) ? private_tab : public_tab) = t["id"];
    return private_tab != 0 && public_tab != 0;
  }));
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == page + "?private"; }));
  ASSERT_NE(private_tab, 0u);
  ASSERT_NE(public_tab, 0u);
  // Counts the notices since the start, so the first press brings the count to 1 and the restarted
  // one to 2.
  auto notices = [&] {
    int n = 0;
    for (const auto& m : b.messages())
      n += is_type(m, "toast") && m.value("text", "").starts_with("Your default browser will keep this private page");
    return n;
  };
  auto launched_private = [&] { return b.process().out_so_far().find("default-browser: " + page + "?private\n") != std::string::npos; };
  b.send(open);
  // The message itself is ignored; each arrival only prompts a new count over the whole list.
  ASSERT_TRUE(b.wait_for_message([&](const base::json&) { return notices() == 1; }));
  // A press for another tab in between starts over.
  b.send(base::json{{"cmd", "tab.activate"}, {"tab", public_tab}}.dump());
  b.send(open);
  b.send(base::json{{"cmd", "tab.activate"}, {"tab", private_tab}}.dump());
  b.send(open);
  ASSERT_TRUE(b.wait_for_message([&](const base::json&) { return notices() == 2; })) << "the first press again";
  // The second notice answers the latest press, so by now an early launch from the presses before
  // it would have had its chance to show.
  EXPECT_FALSE(launched_private());
  // The second press in a row for the private tab, with nothing in between, is the one that
  // launches it.
  b.send(open);
  EXPECT_TRUE(b.process().wait_for_output("default-browser: " + page + "?private\n", kPatience)) << b.process().out_so_far();
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
