// A PageViewEvents that records every report, for the page view tests.
#pragma once

#include <string>
#include <vector>

#include "chrome/page_view_events.h"

namespace quorvel::chrome::test {

struct FakePageEvents final : PageViewEvents {
  struct Load {
    TabId tab;
    int code;
    std::string url;
  };
  struct Ipc {
    TabId tab;
    std::string frame_url;
    std::string body;
  };
  struct Shortcut {
    TabId tab;
    int action;
    int index;
    bool pressed_in_view = false;  // taken by the view's key handler, not reported by its script
  };
  struct Headers {
    TabId tab;
    std::string origin;
    HeaderPairs headers;
  };
  std::vector<Load> loads;
  std::vector<Ipc> ipc;
  std::vector<Shortcut> shortcuts;
  std::vector<Headers> headers;
  std::vector<std::pair<TabId, std::string>> titles, uris;
  std::vector<TabId> close_requests, blocked;
  std::vector<uint64_t> waiting;
  int too_many = 0;
  std::vector<PageDownloadStarted> downloads;
  std::vector<bool> downloads_done;

  void page_load(TabId tab, uint8_t code, const std::string& url) override { loads.push_back({tab, code, url}); }
  void page_ipc(TabId tab, const std::string& frame_url, std::string body) override {
    ipc.push_back({tab, frame_url, std::move(body)});
  }
  void page_shortcut(TabId tab, uint8_t action, uint8_t index) override { shortcuts.push_back({tab, action, index}); }
  void page_key_shortcut(TabId tab, uint8_t action, uint8_t index) override {
    shortcuts.push_back({tab, action, index, true});
  }
  void response_headers(TabId tab, std::string origin, HeaderPairs h) override {
    headers.push_back({tab, std::move(origin), std::move(h)});
  }
  void page_title(TabId tab, std::string title) override { titles.emplace_back(tab, std::move(title)); }
  void page_uri(TabId tab, const std::string& url) override { uris.emplace_back(tab, url); }
  void close_requested(TabId tab) override { close_requests.push_back(tab); }
  void popups_waiting(uint64_t instance) override { waiting.push_back(instance); }
  void popup_blocked(TabId opener) override { blocked.push_back(opener); }
  void too_many_tabs() override { ++too_many; }
  void download_started(PageDownloadStarted d) override { downloads.push_back(std::move(d)); }
  void download_finished(std::string, std::optional<std::filesystem::path>, uint64_t, bool ok,
                         webview::DownloadId) override {
    downloads_done.push_back(ok);
  }

  bool finished(TabId tab) const {
    for (const auto& l : loads)
      if (l.tab == tab && l.code == 2) return true;
    return false;
  }
};

}  // namespace quorvel::chrome::test
