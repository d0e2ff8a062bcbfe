// The page tools as one object for the tab model: it routes the chrome commands of the "page", "find",
// "perf" and "responsive" namespaces and forgets closed tabs. The tab model owns it beside its hosts.
#pragma once

#include <string_view>

#include "pagetools/find_in_page.h"
#include "pagetools/page_commands.h"
#include "pagetools/perf_report.h"
#include "pagetools/responsive.h"

namespace quorvel::pagetools {

class PageTools {
 public:
  PageTools(PageHost& host, EmulationHost& emulation_host, app::PerfSampler& sampler)
      : host_(host), find_(host), perf_(host, sampler), emulation_(emulation_host) {}

  // One command of the namespace `ns` ("page", "find", "perf", "responsive"). False when the command does
  // not decode or the namespace is not one of these: the dispatcher then logs it as ignored.
  bool handle_command(std::string_view ns, const base::json& command) {
    if (ns == "page") return handle_page_command(host_, command);
    if (ns == "find") return find_.handle_command(command);
    if (ns == "perf") return perf_.handle_command(command);
    if (ns == "responsive") return emulation_.handle_command(command);
    return false;
  }
  // A sample of the "perf" thread, as a task on the main thread: the "perf" message for the chrome.
  void post_perf_report(const app::PerfSample& sample) { host_.post_to_chrome(perf_.perf_report(sample)); }
  // A tab closed: its find state and its place among the emulated tabs go (its page entry goes at the
  // next sample).
  void forget_tab(TabId tab) {
    find_.forget(tab);
    emulation_.forget_tab(tab);
  }

  FindInPage& find() { return find_; }
  PerfPages& perf() { return perf_; }
  Emulation& emulation() { return emulation_; }

 private:
  PageHost& host_;
  FindInPage find_;
  PerfPages perf_;
  Emulation emulation_;
};

}  // namespace quorvel::pagetools
