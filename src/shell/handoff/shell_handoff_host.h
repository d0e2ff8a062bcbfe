// shell/handoff: the wiring of continuity's host, sending and receiving tabs, hand-off instances. It builds
// on the core (shell/core) and src/handoff.
//
// The shell's side of continuity: its HandoffHost over the browser context, the "continuity." chrome
// commands and the start-up load of the continuity state.
#pragma once

#include "handoff/handoff_host.h"
#include "handoff/state.h"
#include "shell/core/context.h"

namespace quorvel::shell {

class ShellHandoffHost final : public handoff::HandoffHost {
 public:
  ShellHandoffHost(BrowserContext& ctx, EventProxy personal_proxy) : ctx_(ctx), proxy_(std::move(personal_proxy)) {}

  void post_to_chrome(const base::json& message) override;
  std::optional<std::filesystem::path> profile_folder() override;
  handoff::MainPoster main_poster() override;
  void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override;
  base::Status set_clipboard_text(const std::string& text) override;
  bool agent_mode() override;
  bool local_only() override;

 private:
  BrowserContext& ctx_;
  EventProxy proxy_;
};

// The process's continuity (one per browser process); null before install_handoff.
handoff::Continuity* continuity_of_process();

// Registers the "continuity" namespace and fills the start-up slot that loads the continuity state.
void install_handoff(BrowserContext& ctx, EventProxy personal_proxy);

// The start-up load of the continuity state: a damaged continuity.json it set aside is told with Personal's
// other start-up notices (the continuity panel still says it when next opened).
void load_continuity_at_start(BrowserContext& ctx, handoff::Continuity& continuity);

}  // namespace quorvel::shell
