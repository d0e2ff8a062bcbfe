// The event type of the browser's main loop: everything that happens outside the main thread, and every
// report of a web view, reaches the browser state as one BrowserEvent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "analysis/report/provenance_report.h"
#include "store/db_thread.h"

namespace quorvel::shell {

using TabId = uint64_t;
// A one-shot closure for the main thread, run with the state of the instance that is current then. It
// takes a reference wrapper so the type can be named while BrowserContext is incomplete; a lambda taking
// `BrowserContext&` fits. The same type as the store's main-thread task.
using Task = store::MainTask;

struct BrowserEvent;

namespace event {
// An event posted through an instance's proxy: handled in that instance, dropped when it is gone.
struct Scoped {
  std::unique_ptr<BrowserEvent> inner;
  uint64_t instance = 0;
};
struct ChromeIpc {
  std::string body;
};
struct SidebarIpc {
  std::string body;
};
struct PageIpc {
  std::string frame_url;
  std::string body;
  TabId tab = 0;
};
struct PageShortcut {
  TabId tab = 0;
  uint8_t action = 0;
  uint8_t index = 0;
  // Taken by the view's key handler, so pressed while the view had the keyboard.
  bool pressed_in_view = false;
};
struct PageLoad {
  std::string url;
  TabId tab = 0;
  uint8_t code = 0;  // 0 start or redirect, 1 commit, 2 finish, 3 failure, 5 download
};
struct ScanResult {
  std::unique_ptr<analysis::ProvenanceReport> report;
  TabId tab = 0;
  uint64_t scan_seq = 0;
};
struct GateRecheck {
  TabId tab = 0;
  uint64_t load_gen = 0;
};
struct RunTask {
  Task task;
};
}  // namespace event

struct BrowserEvent {
  std::variant<event::Scoped, event::ChromeIpc, event::SidebarIpc, event::PageIpc, event::PageShortcut,
               event::PageLoad, event::ScanResult, event::GateRecheck, event::RunTask>
      value;

  // The tab an event names, for the variants that name one.
  std::optional<TabId> tab() const;
};

}  // namespace quorvel::shell
