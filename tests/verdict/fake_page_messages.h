// The page-message handler's neighbours as records: what each tab's view shows, the settings and their
// commits, and every message passed on to another owner, logged into the same call list as FakeTabs.
#pragma once

#include <map>

#include "fake_tabs.h"
#include "verdict/page_messages.h"

namespace quorvel::verdict::test {

class FakePageMessages : public PageMessageHost {
 public:
  explicit FakePageMessages(FakeTabs& tabs) : tabs_(tabs) {}
  std::map<TabId, PageMessageTab> extra;  // tabs without an entry: view at the tab's url, no opener
  bool agent = false;
  app::Settings s;
  std::vector<app::Settings> commits;  // the "before" of each commit

  std::optional<PageMessageTab> message_tab(TabId tab) const override {
    auto it = tabs_.tabs.find(tab);
    if (it == tabs_.tabs.end()) return std::nullopt;
    if (auto e = extra.find(tab); e != extra.end()) return e->second;
    return PageMessageTab{it->second.facts.url, it->second.facts.url, false};
  }
  bool agent_session_active() const override { return agent; }
  app::Settings& app_settings() override { return s; }
  void commit_settings(const app::Settings& before) override {
    commits.push_back(before);
    tabs_.calls.push_back("commit_settings");
  }
  void mark_document_ready(TabId tab, bool snapshot_follows) override {
    log("document_ready", tab, snapshot_follows ? "snapshot follows" : "");
  }
  void post_navigation_state(TabId tab) override { log("nav_state", tab); }
  void post_if_current(TabId tab, base::json message) override {
    log("if_current", tab);
    tabs_.chrome.push_back(std::move(message));
  }
  void highlight(TabId tab, Highlight m) override { log("highlight", tab, m.action); }
  void serp(TabId tab, SerpMessage m) override { log("serp", tab, std::to_string(m.results.size())); }
  void serp_show(TabId tab, std::string host) override { log("serp_show", tab, host); }
  void local_media(TabId tab, LocalMedia m) override { log("local_media", tab, std::to_string(m.images.size())); }
  void favicon(TabId tab, std::string href) override { log("favicon", tab, href); }

 private:
  void log(const std::string& name, TabId tab, const std::string& detail = "") {
    tabs_.calls.push_back(name + " " + std::to_string(tab) + (detail.empty() ? "" : " " + detail));
  }
  FakeTabs& tabs_;
};

}  // namespace quorvel::verdict::test
