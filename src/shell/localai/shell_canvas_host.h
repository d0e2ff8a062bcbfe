// The shell's side of canvas documents: a CanvasHost per browser instance, the routing of the "canvas."
// chrome commands, and what a settings change means for the canvas.
#pragma once

#include "app/settings.h"
#include "localai/canvas_host.h"
#include "shell/core/context.h"
#include "shell/core/settings_commit.h"

namespace quorvel::shell {

class ShellCanvasHost final : public localai::CanvasHost {
 public:
  ShellCanvasHost(BrowserContext& ctx, uint64_t instance) : ctx_(ctx), instance_(instance) {}

  const app::Settings& settings() const override;
  void post_to_chrome(base::ordered_json message) override;
  localai::CanvasState& canvas_state() override { return state_; }
  base::Status store_canvas_layout(const std::optional<base::ordered_json>& layout) override;
  void post_canvas_open(const base::ordered_json& req) override;
  std::optional<bool> active_tab_private() const override;
  localai::CanvasPoster instance_task_poster() override;

 private:
  BrowserContext& ctx_;
  uint64_t instance_;
  localai::CanvasState state_;
};

// The current instance's canvas host, made on first use; null while it has none yet and `make` is false.
ShellCanvasHost* canvas_host_of(BrowserContext& ctx, bool make = true);

// Registers the "canvas" namespace with the dispatcher, and the canvas work an instance stops when it is left.
void install_canvas_commands(BrowserContext& ctx);

}  // namespace quorvel::shell
