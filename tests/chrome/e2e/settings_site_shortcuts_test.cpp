// The settings panel, the site menu and the shortcut sheet in the real chrome page. The commands the chrome
// posts are caught on its "ipc" channel; a settings change is answered the way the browser answers it (the
// settings reader and range checks applied member by member), so a control that sends the wrong JSON type
// springs back here just as it would in the browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include <mutex>

#include "app/settings.h"
#include "base/json.h"
#include "chrome/chrome_page.h"
#include "chrome/locale.h"
#include "chrome/shortcuts.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::chrome {
namespace {

using webview::test::Events;
using webview::test::ViewTest;
using webview::test::wait_until;

class ChromePanels : public ViewTest {
 protected:
  webview::WebView open() {
    auto view = open_loaded(render_chrome_html(false, "en"), events_, [this](const webview::IpcRequest& r) {
      std::lock_guard lock(mu_);
      posted_.push_back(base::json::parse(r.body, nullptr, false));
    });
    EXPECT_TRUE(wait_until([&] { return find("ready") != nullptr; }));
    receive(view, init());
    return view;
  }
  base::json init() {
    return {{"type", "init"},
            {"settings", base::json::parse(app::serialize_settings(settings_).dump())},
            {"shortcuts", base::json::parse(shortcuts_json().dump())},
            {"platform", "linux"},
            {"features", base::json::object()},
            {"tabs", {{"active", 4}, {"tabs", base::json::array({tab(4, "https://shop.example:8443/a?b=1", "shop.example")})}}},
            {"url", "https://shop.example:8443/a?b=1"}};
  }
  static base::json tab(uint64_t id, const std::string& url, const std::string& host) {
    return {{"id", id}, {"url", url}, {"host", host}, {"title", "Shop"}, {"private", false}};
  }
  void receive(webview::WebView& view, const base::json& m) {
    eval(view, "window.quorvel.receive(" + base::dump_compact(m) + "); 1");
  }
  // The last posted command named `cmd`, or null.
  const base::json* find(const std::string& cmd) {
    std::lock_guard lock(mu_);
    for (auto it = posted_.rbegin(); it != posted_.rend(); ++it)
      if (it->is_object() && it->value("cmd", "") == cmd) return &*it;
    return nullptr;
  }
  std::size_t count(const std::string& cmd) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& p : posted_) n += p.is_object() && p.value("cmd", "") == cmd;
    return n;
  }
  // Waits for the next "settings" command and answers it as the browser does.
  void answer_settings(webview::WebView& view, std::size_t before) {
    ASSERT_TRUE(wait_until([&] { return count("settings") > before; }));
    auto command = base::ordered_json::parse(find("settings")->dump());
    std::vector<std::string> codes(supported_languages().begin(), supported_languages().end());
    settings_ = app::apply_settings_members(settings_, command, app::SettingsChecks{codes});
    receive(view, {{"type", "settings"}, {"settings", base::json::parse(app::serialize_settings(settings_).dump())}});
  }
  std::string control(webview::WebView& view, const std::string& key, const std::string& prop) {
    return eval(view, "document.querySelector('#panel-settings [data-key=\"" + key + "\"] input, #panel-settings [data-key=\"" +
                          key + "\"] select')." + prop);
  }
  // Picks the choice whose label is `label` in the settings panel's select for `key`.
  void pick(webview::WebView& view, const std::string& scope, const std::string& key, const std::string& label) {
    eval(view, "(() => { const s = document.querySelector('" + scope + " select[data-key=\"" + key + "\"]');"
               "s.value = [...s.options].find(o => o.textContent === " + base::json(label).dump() + ").value;"
               "s.dispatchEvent(new Event('change')); return 1; })()");
  }

  app::Settings settings_;
  Events events_;
  std::mutex mu_;
  std::vector<base::json> posted_;
};

TEST_F(ChromePanels, SettingsShowTheStoredValuesAndChangeThemThroughTheBrowser) {
  settings_.history_enabled = false;
  auto view = open();
  receive(view, {{"type", "panel.open"}, {"panel", "settings"}});
  EXPECT_EQ(eval(view, "document.getElementById('panel-settings').hidden"), "false");
  const std::pair<std::string, std::string> shown[] = {
      {control(view, "block_ai", "checked"), "true"},
      {control(view, "history_enabled", "checked"), "false"},
      // Saving page text needs the history.
      {control(view, "content_search", "disabled"), "true"},
      {eval(view, "document.querySelector('#panel-settings select[data-key=\"sleep_after_minutes\"]').selectedOptions[0].textContent"),
       "\"30 minutes\""},
      {eval(view, "document.querySelector('#panel-settings select[data-key=\"interface_language\"]').options.length"),
       std::to_string(supported_languages().size() + 1)},
  };
  for (const auto& [got, want] : shown) EXPECT_EQ(got, want);

  // A switch, a number choice and a name choice: each kept by the browser's own checks.
  std::size_t n = count("settings");
  eval(view, "document.querySelector('#panel-settings input[data-key=\"block_ai\"]').click(); 1");
  answer_settings(view, n);
  EXPECT_FALSE(settings_.block_ai);
  EXPECT_EQ(control(view, "ai_filter_level", "disabled"), "true");
  n = count("settings");
  pick(view, "#panel-settings", "sleep_after_minutes", "1 hour");
  answer_settings(view, n);
  EXPECT_EQ(settings_.sleep_after_minutes, 60u);
  EXPECT_TRUE((*find("settings"))["sleep_after_minutes"].is_number()) << find("settings")->dump();
  // The language picker: "System", then each language by its own name in the order of the locale data,
  // marked with its language and direction; a value the runtime refuses springs back and is announced.
  const std::string picker = "document.querySelector('#panel-settings select[data-key=\"interface_language\"]')";
  EXPECT_EQ(eval(view, "[..." + picker + ".options].slice(0, 4).map(o => [o.value, o.textContent, o.lang, o.dir].join(':')).join(' ')"),
            "\"system:System:: ar:العربية:ar:rtl bn:বাংলা:bn:ltr de:Deutsch:de:ltr\"");
  n = count("settings");
  eval(view, "(() => { const s = " + picker + "; s.append(new Option('Nowhere', 'xx')); s.value = 'xx';"
             " s.dispatchEvent(new Event('change')); return 1; })()");
  EXPECT_TRUE(wait_until([&] {
    return eval(view, "document.getElementById('live').textContent") == "\"Language preference could not be saved.\"";
  }));
  EXPECT_EQ(eval(view, picker + ".value"), "\"en\"") << "the preference the chrome was drawn with";
  EXPECT_EQ(count("settings"), n);
  pick(view, "#panel-settings", "interface_language", "Deutsch");
  answer_settings(view, n);
  EXPECT_EQ(settings_.interface_language, "de");

  // The resource controls of the performance panel follow the same setting; a mode brings its resting rules,
  // a resting time makes the mode Balanced, and the switch takes Performance back to Balanced with resting on.
  EXPECT_EQ(eval(view, "document.querySelector('#panel-performance select[data-key=\"sleep_after_minutes\"]').selectedOptions[0].textContent"),
            "\"1 hour\"");
  struct Step {
    const char* control;  // a choice's label, or "" for the switch
    const char* key;
    app::PerformanceMode mode;
    bool sleep;
    uint32_t minutes;
  };
  using M = app::PerformanceMode;
  const Step steps[] = {
      {"Performance", "performance_mode", M::Performance, false, 30},
      {"", "sleep_tabs", M::Balanced, true, 30},
      {"Save energy", "performance_mode", M::Eco, true, 5},
      {"15 minutes", "sleep_after_minutes", M::Balanced, true, 15},
      {"", "sleep_tabs", M::Balanced, false, 15},
  };
  for (const auto& step : steps) {
    n = count("settings");
    if (*step.control) pick(view, "#panel-performance", step.key, step.control);
    else eval(view, "document.querySelector('#panel-performance input[data-key=\"sleep_tabs\"]').click(); 1");
    answer_settings(view, n);
    EXPECT_EQ(settings_.performance_mode, step.mode) << step.control << step.key;
    EXPECT_EQ(settings_.sleep_tabs, step.sleep) << step.control << step.key;
    EXPECT_EQ(settings_.sleep_after_minutes, step.minutes) << step.control << step.key;
    EXPECT_EQ(eval(view, "document.querySelector('#panel-performance input[data-key=\"sleep_tabs\"]').checked"),
              step.sleep && step.mode != M::Performance ? "true" : "false");
  }
}

TEST_F(ChromePanels, ARefusedSearchAddressSpringsBackWithANote) {
  auto view = open();
  receive(view, {{"type", "panel.open"}, {"panel", "settings"}});
  auto type = [&](const std::string& text) {
    std::size_t n = count("settings");
    eval(view, "(() => { const f = document.querySelector('#panel-settings input[data-key=\"custom_search_url\"]');"
               "f.value = " + base::json(text).dump() + "; f.dispatchEvent(new Event('change')); return 1; })()");
    answer_settings(view, n);
  };
  const char* kError = "document.querySelector('#panel-settings [data-key=\"custom_search_url\"] .set-error')";
  type("http://search.example/?q={query}");  // not https: refused
  EXPECT_FALSE(settings_.custom_search_url.has_value());
  EXPECT_EQ(control(view, "custom_search_url", "value"), "\"\"");
  EXPECT_EQ(eval(view, std::string(kError) + ".hidden"), "false");
  type("https://search.example/?q={query}");
  EXPECT_EQ(settings_.custom_search_url, "https://search.example/?q={query}");
  EXPECT_EQ(eval(view, std::string(kError) + ".hidden"), "true");
  type("");  // empty clears it
  EXPECT_FALSE(settings_.custom_search_url.has_value());
  EXPECT_TRUE((*find("settings"))["custom_search_url"].is_null());
}

TEST_F(ChromePanels, SiteMenuShowsTheSiteItsRulesAndWhatTheEngineSupports) {
  auto view = open();
  EXPECT_EQ(eval(view, "siteBtn.hidden"), "true");
  receive(view, {{"type", "site"}, {"host", "shop.example"}, {"private", false}, {"rule", "no_score"}});
  ASSERT_EQ(eval(view, "siteBtn.hidden"), "false");
  eval(view, "siteBtn.click(); 1");
  ASSERT_EQ(eval(view, "siteMenu.hidden"), "false");
  EXPECT_EQ(eval(view, "siteMenu.querySelector('.site-title').textContent"), "\"shop.example\"");
  EXPECT_EQ(eval(view, "document.getElementById('siteRule-no_score').getAttribute('aria-checked')"), "\"true\"");
  EXPECT_EQ(eval(view, "document.getElementById('siteRule-always_show').getAttribute('aria-checked')"), "\"false\"");
  // The permission request names the tab and the page's origin, port included.
  ASSERT_TRUE(wait_until([&] { return find("site_permissions") != nullptr; }));
  base::json ask = *find("site_permissions");
  EXPECT_EQ(ask["tab"], 4);
  EXPECT_EQ(ask["origin"], "https://shop.example:8443");
  // A stale answer changes nothing; the real one says the engine manages neither.
  base::json answer = {{"type", "site_permissions"}, {"tab", 4}, {"origin", ask["origin"]}, {"req", ask["req"].get<uint32_t>() + 1},
                       {"supported", false}, {"clear_supported", false}};
  receive(view, answer);
  EXPECT_EQ(eval(view, "siteMenu.querySelector('.site-status').textContent"), "\"Checking…\"");
  answer["req"] = ask["req"];
  receive(view, answer);
  EXPECT_EQ(eval(view, "document.getElementById('sitePerm-camera').disabled"), "true");
  EXPECT_EQ(eval(view, "siteMenu.querySelector('.site-perm-note').textContent"),
            "\"Permission management is unavailable in this web engine.\"");
  EXPECT_EQ(eval(view, "siteMenu.querySelector('.site-clear-note').textContent"),
            "\"Per-site data clearing is unavailable in this web engine.\"");
  receive(view, {{"type", "site_operation"}, {"tab", 4}, {"origin", ask["origin"]}, {"req", ask["req"]}, {"ok", false},
                 {"message", "<b>Couldn't save this permission.</b>"}});
  EXPECT_EQ(eval(view, "siteMenu.querySelector('.site-status').textContent"), "\"<b>Couldn't save this permission.</b>\"");
  EXPECT_EQ(eval(view, "siteMenu.querySelector('b')"), "null");

  // Switching a rule sends it; the browser's next site message is what the menu shows.
  eval(view, "document.getElementById('siteRule-always_show').click(); 1");
  ASSERT_TRUE(wait_until([&] { return find("site_rule") != nullptr; }));
  EXPECT_EQ(*find("site_rule"), (base::json{{"cmd", "site_rule"}, {"rule", "always_show"}, {"on", true}}));
  // Either form of the message: the rule in force by name, or one flag per rule with the tab and origin.
  receive(view, {{"type", "site"}, {"tab", 4}, {"host", "shop.example"}, {"origin", "https://shop.example:8443"}, {"private", false},
                 {"rule", {{"always_show", true}, {"no_score", false}}}});
  EXPECT_EQ(eval(view, "['always_show', 'no_score'].map(r => document.getElementById('siteRule-' + r).getAttribute('aria-checked')).join()"),
            "\"true,false\"");

  // Another site on screen closes the menu until the browser names it.
  receive(view, {{"type", "tabs"}, {"active", 5}, {"tabs", base::json::array({tab(5, "https://other.example/", "other.example")})}});
  EXPECT_EQ(eval(view, "siteMenu.hidden + ' ' + siteBtn.hidden"), "\"true true\"");
}

TEST_F(ChromePanels, SiteMenuOfAPrivateTabAsksNothingAndShowsHostsAsText) {
  auto view = open();
  receive(view, {{"type", "site"}, {"host", "<img src=x onerror=alert(1)>.example"}, {"private", true}, {"rule", nullptr}});
  eval(view, "siteBtn.click(); 1");
  EXPECT_EQ(eval(view, "siteMenu.querySelector('img')"), "null");
  EXPECT_EQ(eval(view, "document.getElementById('siteRule-always_show').disabled"), "true");
  EXPECT_EQ(eval(view, "siteMenu.querySelector('.site-status').textContent"),
            "\"Permissions can be managed only for web pages in regular tabs.\"");
  EXPECT_EQ(find("site_permissions"), nullptr);
  eval(view, "siteMenu.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 1");
  EXPECT_EQ(eval(view, "siteMenu.hidden"), "true");
}

TEST_F(ChromePanels, ShortcutSheetListsEveryRowWithAScreenByGroupWithAFilter) {
  auto view = open();
  receive(view, {{"type", "panel.open"}, {"panel", "shortcuts"}});
  EXPECT_EQ(eval(view, "document.getElementById('panel-shortcuts').hidden"), "false");
  // The shortcuts of screens that are not there yet are not listed; every other row is.
  const std::set<std::string> without_screen = {"integrations_panel"};
  std::vector<std::string> want;
  for (const auto& row : shortcut_table()) {
    std::string id(shortcut_action_id(row.action));
    if (!without_screen.contains(id)) want.push_back(id);
  }
  std::sort(want.begin(), want.end());
  auto listed = base::json::parse(eval(view, "JSON.stringify([...document.querySelectorAll('#panel-shortcuts .sc-row')]"
                                             ".map(r => r.dataset.action).sort())"));
  EXPECT_EQ(base::json::parse(listed.get<std::string>()).get<std::vector<std::string>>(), want);
  // A screen that arrives brings its row back.
  eval(view, "Quorvel.panels.register('integrations', {title: 'Integrations'}); Quorvel.shortcuts.render(); 1");
  EXPECT_EQ(eval(view, "document.querySelectorAll('#panel-shortcuts [data-action=\"integrations_panel\"]').length"), "1");
  EXPECT_EQ(eval(view, "[...document.querySelectorAll('#panel-shortcuts h3')].map(h => h.textContent).join()"),
            "\"Tabs,Navigation,Page,Panels,Quorvel\"");
  EXPECT_EQ(eval(view, "[...document.querySelectorAll('#panel-shortcuts [data-action=\"zoom_in\"] kbd')].map(k => k.textContent).join()"),
            "\"Ctrl+=,Ctrl++\"");
  eval(view, "(() => { const f = document.querySelector('.sc-filter'); f.value = 'last tab'; f.dispatchEvent(new Event('input')); return 1; })()");
  EXPECT_EQ(eval(view, "[...document.querySelectorAll('#panel-shortcuts .sc-label')].map(k => k.textContent).join()"),
            "\"Go to last tab\"");
  // The settings panel leads to the sheet.
  receive(view, {{"type", "panel.open"}, {"panel", "settings"}});
  eval(view, "document.querySelector('[data-section=\"shortcuts\"] button').click(); 1");
  EXPECT_EQ(eval(view, "Quorvel.panels.current()"), "\"shortcuts\"");
  // Keys made up by a script are not the user's: nothing is sent.
  eval(view, "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 't', code: 'KeyT', ctrlKey: true, shiftKey: true, bubbles: true})); 1");
  EXPECT_EQ(find("shortcut"), nullptr);
}

}  // namespace
}  // namespace quorvel::chrome
