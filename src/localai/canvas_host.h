// What the canvas needs of the browser shell, per browser instance, and the per-instance canvas state.
// Called on the main thread, except that a poster may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/settings.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel::localai {

// A cancel flag shared by the main thread (which sets it) and one worker (which reads it); compared by
// identity.
using CanvasFlag = std::shared_ptr<std::atomic<bool>>;
inline CanvasFlag new_canvas_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct CanvasState {
  std::optional<base::ordered_json> pending_request;  // "req" of the generation in flight
  CanvasFlag generation_cancel;                        // set exactly when pending_request is
  std::optional<base::ordered_json> layout;            // the appearance the canvas proposes now
  std::optional<base::ordered_json> previous_layout;   // the one before the last "canvas.appearance"
  CanvasFlag listing_cancel;                           // set while a model listing runs
};

class CanvasHost;
using CanvasTask = std::function<void(CanvasHost&)>;
// Queues a task; false when the event loop is gone (the task is dropped unrun).
using CanvasPoster = std::function<bool(CanvasTask task)>;

class CanvasHost {
 public:
  virtual ~CanvasHost() = default;
  virtual const app::Settings& settings() const = 0;
  // Queues a message for this instance's chrome (key order kept).
  virtual void post_to_chrome(base::ordered_json message) = 0;
  // This instance's canvas state, created empty on first use.
  virtual CanvasState& canvas_state() = 0;
  // Checks the layout, sets the canvas_layout setting (none clears it), saves state.json (a failure puts
  // the old value back and is the error) and sends the chrome the settings.
  virtual base::Status store_canvas_layout(const std::optional<base::ordered_json>& layout) = 0;
  // Posts {"type": "canvas.open", "req": req} and focuses the active tab when the window is visible.
  virtual void post_canvas_open(const base::ordered_json& req) = 0;
  // Whether the active tab is private; nothing without an active tab.
  virtual std::optional<bool> active_tab_private() const = 0;
  // A poster whose tasks run with the host of this instance, whichever instance is current then: the
  // result of a worker reaches the instance that started it.
  virtual CanvasPoster instance_task_poster() = 0;
};

}  // namespace quorvel::localai
