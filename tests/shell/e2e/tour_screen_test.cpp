// The feature tour, the bug report and the account button in the running browser, with real keys and
// clicks on a private display: what the chrome sent, what state.json keeps across a restart, and the tour's
// pop-over at the address field as a new user first sees it.
#include <fstream>
#include <set>

#include "shell/e2e/library_screen_support.h"

namespace quorvel::shell::test {
namespace {

const std::array<int, 3> kAccent{91, 63, 208}, kSurface{247, 242, 232};

struct TourScreen : LibraryScreen {
  std::filesystem::path state_file() const { return data.path() / "quorvel/state.json"; }
  // The intro's entry in state.json, as "version|status", or "" while there is none.
  std::string recorded_intro() {
    std::ifstream in(state_file());
    std::string text{std::istreambuf_iterator<char>(in), {}};
    auto doc = base::json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("tours") || !doc["tours"].contains("quorvel-intro")) return "";
    const auto& t = doc["tours"]["quorvel-intro"];
    return std::to_string(t.value("version", 0)) + "|" + t.value("status", "");
  }
  // Holds once the chrome has handled "init" and drawn a frame after it: a tour that "init" starts is on
  // screen by then.
  bool settled_after_init() {
    if (!b->wait_for_message([](const base::json& m) { return m.value("type", "") == "init"; })) return false;
    js("window.__settled = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.__settled = true; })); 1");
    return until_js("window.__settled");
  }
  std::string step() { return js("Quorvel.tour.active() && !tour.hidden ? tour.dataset.step : ''"); }
  std::vector<base::json> tours(std::size_t skip = 0) {
    std::vector<base::json> out;
    for (auto& c : commands(skip))
      if (c.value("cmd", "") == "tour") out.push_back(c);
    return out;
  }
};

TEST_F(TourScreen, TheIntroMeetsANewProfileOnceAndEscapeDismissesIt) {
  intro_seen = false;
  start();
  ASSERT_TRUE(until_js("Quorvel.tour.active() && !tour.hidden && tour.dataset.step === 'address'"))
      << js("Quorvel.tour.running") << b->process().err_so_far();
  EXPECT_EQ(js("tourTitle.textContent + '|' + tourNext.textContent + '|' + tourBack.hidden"),
            "\"Go anywhere from here|Next|true\"");
  // On the screen: the pop-over under the address field, in the surface colour, and the field ringed.
  auto field = box("addressForm");
  auto pop = box("tour");
  EXPECT_GE(pop[1], field[3]) << "the pop-over is below the field";
  Shot shot = display.capture_when(shots.path() / "intro.ppm", [&](const Shot& s) {
    return count_colour(s, pop[0] + 4, pop[1] + 4, pop[2] - 4, pop[3] - 4, kSurface, 6) > 2000 &&
           count_colour(s, field[0] - 6, field[1] - 6, field[2] + 6, field[3] + 6, kAccent, 40) > 100;
  });
  EXPECT_GT(count_colour(shot, pop[0] + 4, pop[1] + 4, pop[2] - 4, pop[3] - 4, kSurface, 6), 2000) << "the pop-over";
  EXPECT_GT(count_colour(shot, field[0] - 6, field[1] - 6, field[2] + 6, field[3] + 6, kAccent, 40), 100)
      << "the ring round the address field";

  // Escape skips it: the chrome says so once, the browser writes it down, and the pop-over goes.
  key("Escape");
  ASSERT_TRUE(until_js("!Quorvel.tour.active() && tour.hidden && !document.querySelector('.tour-target')"));
  ASSERT_TRUE(eventually([&] { return tours().size() == 1; }));
  EXPECT_EQ(tours()[0], (base::json{{"cmd", "tour"}, {"id", "quorvel-intro"}, {"version", 1}, {"status", "dismissed"}}));
  ASSERT_TRUE(eventually([&] { return recorded_intro() == "1|dismissed"; })) << recorded_intro();
  stop();

  // The next start finds it in state.json and shows nothing.
  start();
  ASSERT_TRUE(settled_after_init());
  EXPECT_EQ(js("Quorvel.tour.active() || !tour.hidden"), "false");
  EXPECT_TRUE(tours().empty());
  stop();
}

TEST_F(TourScreen, HelpTakesTheTourAndTheEndIsRecordedAsCompleted) {
  start();
  ASSERT_TRUE(settled_after_init());
  ASSERT_EQ(js("Quorvel.tour.active()"), "false") << "a profile that has seen the intro";

  ASSERT_TRUE(click("document.getElementById('help')"));
  ASSERT_TRUE(until_js("Quorvel.tour.active() && document.activeElement === tourNext"));
  // Enter on Next goes on, Back by the pointer goes back, and every step points at its own element.
  std::vector<std::string> seen{step()};
  key("Return");
  ASSERT_TRUE(until_js("tour.dataset.step === 'read'"));
  EXPECT_EQ(js("document.querySelector('.tour-count').textContent"), "\"Step 2 of 3\"");
  seen.push_back(step());
  EXPECT_EQ(js("document.querySelector('[data-tour=read]').classList.contains('tour-target') && "
               "!document.querySelector('[data-tour=address]').classList.contains('tour-target')"), "true");
  ASSERT_TRUE(click("tourBack"));
  ASSERT_TRUE(until_js("tour.dataset.step === 'address' && document.activeElement === tourNext"));
  // Forward to the end with the keyboard: Next until the last step's Done.
  for (int i = 0; i < 8 && js("Quorvel.tour.active()") == "true"; ++i) {
    std::string before = step();
    bool last = js("tourNext.textContent") == "\"Done\"";
    key("Return");
    if (!last) ASSERT_TRUE(eventually([&] { return step() != before; }));
    else ASSERT_TRUE(until_js("!Quorvel.tour.active()"));
    if (!last) seen.push_back(step());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"\"address\"", "\"read\"", "\"read\"", "\"filter\""}));
  ASSERT_TRUE(eventually([&] { return tours().size() == 1; }));
  // "completed", the status the browser keeps: a finished tour does not come back at the next start.
  EXPECT_EQ(tours()[0], (base::json{{"cmd", "tour"}, {"id", "quorvel-intro"}, {"version", 1}, {"status", "completed"}}));
  ASSERT_TRUE(eventually([&] { return recorded_intro() == "1|completed"; })) << recorded_intro();
  EXPECT_EQ(js("document.activeElement.id"), "\"help\"") << "the focus goes back where the tour began";
  stop();
}

TEST_F(TourScreen, EscapeDuringTheTourLeavesAnOpenPanelOpen) {
  start();
  ASSERT_TRUE(settled_after_init());
  ASSERT_TRUE(click("document.getElementById('settings')"));
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings'"));
  ASSERT_TRUE(click("document.getElementById('help')"));
  ASSERT_TRUE(until_js("Quorvel.tour.active()"));
  key("Escape");
  ASSERT_TRUE(until_js("!Quorvel.tour.active()"));
  EXPECT_EQ(js("Quorvel.panels.current()"), "\"settings\"") << "Escape ended the tour only";
  key("Escape");
  EXPECT_TRUE(until_js("Quorvel.panels.current() === null"));
  stop();
}

// Right to left: every step's pop-over inside the window, the address still left to right, and the back
// and forward arrows pointing the way the page reads.
TEST_F(TourScreen, TheIntroInArabicStaysInsideTheWindowAndMirrorsTheArrows) {
  intro_seen = false;
  start({{"LANGUAGE", "ar"}});
  ASSERT_TRUE(until_js("document.documentElement.dir === 'rtl' && Quorvel.tour.active()"));
  EXPECT_EQ(js("getComputedStyle(address).direction + '|' + getComputedStyle(back).transform + '|' + "
               "getComputedStyle(forward).transform"),
            "\"ltr|matrix(-1, 0, 0, 1, 0, 0)|matrix(-1, 0, 0, 1, 0, 0)\"");
  js("Quorvel.$('tourNext').focus(); 1");
  std::vector<std::string> steps;
  for (int i = 0; i < 8 && js("Quorvel.tour.active()") == "true"; ++i) {
    std::string at = step();
    steps.push_back(at);
    EXPECT_EQ(js("(() => { const r = tour.getBoundingClientRect(); return r.left >= 0 && r.top >= 0 && "
                 "r.right <= innerWidth && r.bottom <= innerHeight; })()"), "true") << at;
    bool last = js("tourNext.textContent") == js("Quorvel.tour.running && QuorvelI18n.t('Done')");
    key("Return");
    if (last) ASSERT_TRUE(until_js("!Quorvel.tour.active()"));
    else ASSERT_TRUE(eventually([&] { return step() != at; }));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"\"address\"", "\"read\"", "\"filter\""}));
  ASSERT_TRUE(eventually([&] { return tours().size() == 1; }));
  EXPECT_EQ(tours()[0].value("status", ""), "completed");
  stop();
}

// A module's tip: one step of its own id, shown once, ended with Got it.
TEST_F(TourScreen, ATipIsAOneStepTourOfItsOwnIdShownOnce) {
  start();
  ASSERT_TRUE(settled_after_init());
  ASSERT_TRUE(click("document.getElementById('settings')"));  // the keyboard in the chrome
  // The click is handled before the tip opens: a late one would land outside the tip's pop-over.
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings'"));
  EXPECT_EQ(js("Quorvel.tour.tip({id: 'filter-tip', version: 2, target: 'filter', title: 'The AI filter',"
               " text: 'Holds AI-built pages back until you choose to see them.'})"), "true");
  ASSERT_TRUE(until_js("Quorvel.tour.running === 'filter-tip' && document.activeElement === tourNext"));
  EXPECT_EQ(js("tourNext.textContent + '|' + tourSkip.hidden + '|' + !!document.querySelector('.tour-count')"),
            "\"Got it|true|false\"");
  // Beside the rail's switch, inside the window.
  auto tip = box("tour"), target = box("blockToggle");
  EXPECT_GE(tip[0], target[2]);
  key("Return");
  ASSERT_TRUE(until_js("!Quorvel.tour.active()"));
  ASSERT_TRUE(eventually([&] { return tours().size() == 1; }));
  EXPECT_EQ(tours()[0], (base::json{{"cmd", "tour"}, {"id", "filter-tip"}, {"version", 2}, {"status", "completed"}}));
  EXPECT_EQ(js("Quorvel.tour.tip({id: 'filter-tip', version: 2, target: 'filter', title: 'x', text: 'y'})"), "false");
  stop();
}

TEST_F(TourScreen, ReportABugOpensItsPageInANewTabAndNoAccountCommandIsEverSent) {
  start();
  ASSERT_TRUE(settled_after_init());
  EXPECT_EQ(js("Quorvel.visible(accountBtn)"), "false") << "no account: no account button";
  const std::string page = "https://quorvel.app/report-bug?source=desktop&version=";
  // The tabs the browser reported showing the bug-report page, by id; the first tab is never one of them.
  auto first_tab = b->find_message_after(0, [](const base::json& m) { return m.value("type", "") == "init"; });
  ASSERT_TRUE(first_tab && (*first_tab)["tabs"].contains("active"));
  const base::json first = (*first_tab)["tabs"]["active"];
  auto tabs_on_report_page = [&](std::size_t n) {
    return eventually([&] {
      std::set<int64_t> ids;
      for (auto all = b->messages(); auto& m : all) {
        std::vector<base::json> list;
        if (m.value("type", "") == "tabs" && m.contains("tabs") && m["tabs"].is_array()) list = m["tabs"].get<std::vector<base::json>>();
        if (m.value("type", "") == "tab" && m.contains("tab")) list.push_back(m["tab"]);
        for (auto& t : list)
          if (t.is_object() && t.value("url", "").starts_with(page) && t.contains("id") && t["id"] != first)
            ids.insert(t["id"].get<int64_t>());
      }
      return ids.size() == n;
    });
  };
  // From the top bar's button...
  ASSERT_TRUE(click("document.getElementById('reportBug')"));
  ASSERT_TRUE(wait_command(0, "report_bug"));
  EXPECT_TRUE(tabs_on_report_page(1)) << b->process().err_so_far();
  // Its load has ended (here, with no network, in failure) before the chrome is used again, so the new page
  // cannot take the keyboard from the settings below.
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
    return m.value("type", "") == "loaded" && m.value("url", "").starts_with(page);
  })) << b->process().err_so_far();
  // ...and from its section in the settings, by the keyboard.
  ASSERT_TRUE(click("document.getElementById('settings')"));
  // The section is in the page before the panel opens; the click has been handled (the panel open, its title
  // focused) before the focus is moved on, and the key is pressed once the chrome holds it on the button.
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings' && Quorvel.visible(settingsReportBug)"));
  js("settingsReportBug.focus(); 1");
  ASSERT_TRUE(until_js("document.hasFocus() && document.activeElement.id === 'settingsReportBug'"));
  key("Return");
  ASSERT_TRUE(eventually([&] {
    std::size_t n = 0;
    for (auto& c : commands()) n += c.value("cmd", "") == "report_bug";
    return n == 2;
  }));
  EXPECT_TRUE(tabs_on_report_page(2)) << b->process().err_so_far();
  for (auto& c : commands()) EXPECT_FALSE(c.value("cmd", "").starts_with("account")) << c.dump();
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
