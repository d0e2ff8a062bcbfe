// The page-view test fixture shared by the parallel and the serial page-view tests: a factory over a fake
// events sink, views opened on the loopback server, and the page messages a tab sent.
#pragma once

#include <atomic>
#include <map>
#include <set>

#include "app/once_values.h"
#include "base/json.h"
#include "chrome/fake_page_events.h"
#include "chrome/page_init_scripts.h"
#include "chrome/page_view_factory.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::chrome::test {

using namespace webview;
using webview::test::wait_until;
using FakeEvents = chrome::test::FakePageEvents;

// The tab model's side of pop-ups, as a list.
struct FakeTabHost final : PageTabHost {
  uint64_t current = 1;
  std::set<uint64_t> instances = {1};
  std::size_t tab_count = 1;
  std::set<TabId> tabs = {1};
  struct Inserted {
    PendingPopup popup;
    std::optional<TabId> opener;
    TabId after;
  };
  std::vector<Inserted> inserted;
  std::vector<TabId> activated;
  std::vector<base::json> messages;
  std::map<TabId, std::string> urls;

  uint64_t current_instance() const override { return current; }
  bool switch_instance(uint64_t instance) override {
    if (!instances.contains(instance)) return false;
    current = instance;
    return true;
  }
  std::size_t open_tab_count() const override { return tab_count; }
  bool tab_exists(TabId tab) const override { return tabs.contains(tab); }
  void insert_popup_tab(PendingPopup popup, std::optional<TabId> opener, TabId after) override {
    ++tab_count;
    tabs.insert(popup.tab);
    inserted.push_back({std::move(popup), opener, after});
  }
  void activate_tab(TabId tab) override { activated.push_back(tab); }
  std::optional<std::string> bookmarkable_tab_url(TabId tab) const override {
    auto it = urls.find(tab);
    if (it == urls.end()) return std::nullopt;
    return it->second;
  }
  void post_to_chrome(base::json message) override { messages.push_back(std::move(message)); }
};

class PageViews : public webview::test::ViewTest {
 protected:
  std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
  std::atomic<TabId> next_id{100};
  std::string ns = app::script_namespace_once();

  std::shared_ptr<PageViewFactory> factory(std::optional<PageScriptTexts> texts = std::nullopt, bool agent = false) {
    PageInitOptions o;
    o.events = events;
    o.instance = 1;
    o.agent_mode = agent;
    o.next_tab_id = [this] { return next_id++; };
    o.page_area = {LogicalPoint{0, 0}, LogicalSize{600, 400}};
    o.texts = std::move(texts);
    return page_init_scripts(window(), std::move(o));
  }

  WebView open(const std::shared_ptr<PageViewFactory>& f, TabId tab, const std::string& url, bool is_private = false) {
    auto v = build_page_webview(f, tab, is_private, false, PageContent::address(url));
    if (!v) {
      ADD_FAILURE() << v.error().to_string();
      std::abort();
    }
    EXPECT_TRUE(wait_until([&] { return events->finished(tab); })) << url;
    return std::move(*v);
  }

  // The reply of a script run in the browser's own world of the page, where the page scripts live.
  std::string eval_own(webview::WebView& view, const std::string& script) {
    auto got = std::make_shared<std::optional<std::string>>();
    EXPECT_TRUE(view.evaluate_script_in_world(std::string(webview::kPageWorld), script,
                                              [got](const std::string& r) { *got = r; }));
    EXPECT_TRUE(wait_until([&] { return got->has_value(); })) << script;
    return got->value_or("<none>");
  }

  std::vector<std::string> bodies(TabId tab, std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& m : events->ipc) {
      if (m.tab != tab) continue;
      auto v = base::json::parse(m.body, nullptr, false);
      if (v.is_object() && v.value("kind", "") == kind) out.push_back(m.body);
    }
    return out;
  }
};


}  // namespace quorvel::chrome::test
