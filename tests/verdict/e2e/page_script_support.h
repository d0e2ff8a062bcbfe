// Support for the page-script tests: a fake clock that the scripts' timers run on (installed before them,
// so they take it as their setTimeout), and the "ipc" messages a view received, decoded.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::verdict::test {

using webview::test::settle;
using webview::test::wait_until;

// window.__clock.advance(ms) runs every timer due within ms, in order of due time, then of creation.
inline constexpr const char* kFakeClock = R"JS(
(function () {
  let now = 0, seq = 0;
  const timers = new Map();
  window.setTimeout = function (fn, ms) {
    const id = ++seq;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, id });
    return id;
  };
  window.clearTimeout = function (id) { timers.delete(id); };
  window.__clock = {
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const t of timers.values())
          if (t.at <= end && (!next || t.at < next.at || (t.at === next.at && t.id < next.id))) next = t;
        if (!next) break;
        timers.delete(next.id);
        now = next.at;
        try { next.fn(); } catch (e) {}
      }
      now = end;
      return now;
    },
  };
})();
)JS";

struct Messages {
  std::vector<webview::IpcRequest> list;
  webview::IpcHandler handler() {
    return [this](const webview::IpcRequest& r) { list.push_back(r); };
  }
  // Bodies whose "kind" is `kind`, parsed.
  std::vector<base::json> of_kind(const std::string& kind) const {
    std::vector<base::json> out;
    for (const auto& r : list) {
      auto j = base::parse_json(r.body);
      if (j && j->is_object() && j->value("kind", "") == kind) out.push_back(*j);
    }
    return out;
  }
  std::size_t count(const std::string& kind) const { return of_kind(kind).size(); }
};

}  // namespace quorvel::verdict::test
