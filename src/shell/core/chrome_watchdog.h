// Notices a chrome that no longer answers and brings it back. Every second the browser asks the chrome
// page for a sign of life; a chrome that has not answered for kChromeStall (its web process hung, crashed
// or stuck in a script) gets a new web process and its page again. The tabs live in the browser, not in the
// chrome, so they are all there when the new page asks for its state.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "shell/core/chrome_view.h"

namespace quorvel::shell {

inline constexpr std::chrono::milliseconds kChromeProbeInterval{1000};
inline constexpr std::chrono::milliseconds kChromeStall{10000};

// When to ask and when to restore, on the caller's clock.
class ChromeLiveness {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  enum class Step { Wait, Probe, Restore };

  explicit ChromeLiveness(Instant now) : last_alive_(now) {}
  // What to do at `now`: restore a chrome silent for kChromeStall, ask it when no question is out.
  Step tick(Instant now);
  // The answer to the question out: `alive` when the chrome page said it runs.
  void answered(bool alive, Instant now);
  // The chrome was given its page again: the stall is counted from now, and an answer still out is void.
  void restored(Instant now);
  uint64_t probe() const { return probe_; }

 private:
  Instant last_alive_;
  bool asking_ = false;
  uint64_t probe_ = 0;
};

// Watches the main chrome for as long as it lives; `restore` gives it its page again (after the web
// process was ended).
void watch_chrome(ChromeWebView& chrome, std::function<void()> restore);

}  // namespace quorvel::shell
