// Notices a chrome that no longer answers a person and brings it back. Every second, while the window is
// on screen and drawn and a person has used it lately, the browser asks the chrome page for a sign of life
// that only a working chrome gives: its script runs, it draws a new frame (a requestAnimationFrame
// callback), and a click at its address field would reach it (no widget left over it there, the view
// taking input). A chrome that has not given that sign for kChromeStall gets what held its input taken
// away, a new web process and its page again. The tabs live in the browser, not in the chrome, so they
// are all there when the new page asks for its state.
//
// A window nobody has used for kChromeStall is at rest: its chrome is asked without the frame (its script
// runs and a click would reach it), every kChromeRestProbe while the browser gives it work (messages, its
// page again) and every kChromeQuietProbe while nothing reaches it at all: then only its own timers run
// in it, and each question is a script and an answer in a window where nothing else happens. Each
// question's frame kept the engine's display link ticking for a while, which at one a second was most of
// what a window at rest cost; a person's input brings the full question back at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/core/chrome_view.h"

namespace quorvel::shell {

inline constexpr std::chrono::milliseconds kChromeProbeInterval{1000};
inline constexpr std::chrono::milliseconds kChromeStall{10000};
inline constexpr std::chrono::milliseconds kChromeRestProbe{5000};
inline constexpr std::chrono::milliseconds kChromeQuietProbe{60000};

// When to ask and when to restore, on the caller's clock.
class ChromeLiveness {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  enum class Step { Wait, Probe, Restore };

  // A window just opened is in use.
  explicit ChromeLiveness(Instant now) : last_alive_(now), last_input_(now) {}
  // What to do at `now`: restore a chrome silent for kChromeStall while on screen, ask it when no question
  // is out. Nothing is asked of a chrome off screen (its window hidden or minimised draws no frames), and
  // the time it spends there is not counted against it. A chrome at rest that answered its last question
  // is asked again kChromeRestProbe after it (kChromeQuietProbe when it was given no work since); the time
  // between is not counted against it either, so each question has as long for its answer as in use.
  Step tick(Instant now, bool on_screen = true);
  // A person's input reached the window: the chrome is asked every tick again.
  void person_input(Instant now) { last_input_ = now; }
  // The browser gave the chrome something to do: at rest, it is asked kChromeRestProbe after its last
  // question rather than kChromeQuietProbe.
  void gave_work() { worked_ = true; }
  // Nobody has used the window for kChromeStall: a question now asks for no frame.
  bool at_rest(Instant now) const { return now - last_input_ >= kChromeStall; }
  // The answer to the question out: `alive` when the chrome page said it runs, drew and is reached.
  void answered(bool alive, Instant now);
  // The chrome was given its page again: the stall is counted from now, and an answer still out is void.
  void restored(Instant now);
  uint64_t probe() const { return probe_; }
  bool asking() const { return asking_; }

 private:
  Instant last_alive_;
  Instant last_input_;
  std::optional<Instant> asked_at_;
  bool last_answer_alive_ = false;
  bool asking_ = false;
  bool worked_ = false;  // work given since the last question
  uint64_t probe_ = 0;
};

// The sign of life the chrome page gave, read from the probe's reply (JSON): whether its script runs, and
// the centre of its address field when that is drawn on top in the chrome at a point inside it.
struct ChromeSign {
  bool alive = false;
  std::optional<webview::LogicalPoint> address;
};
ChromeSign read_chrome_sign(const std::string& reply);

// Watches the main chrome for as long as it lives; `restore` gives it its page again (after what held its
// input was taken away and its web process was ended).
void watch_chrome(ChromeWebView& chrome, std::function<void()> restore);

}  // namespace quorvel::shell
