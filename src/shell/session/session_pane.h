// The coding-session pane's core: the "session." commands, the checks on every message the chrome wants
// sent to the coding CLI, the connection's generation, and the Claude page's placement and visibility. The
// page itself and the CLI's start come through `SessionPaneHost`, so this runs without a display in tests.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/core/context.h"
#include "shell/core/settings_commit.h"
#include "shell/session/codex_connection.h"

namespace quorvel::shell {

inline constexpr std::size_t kMaxSessionMessageBytes = 131072;
inline constexpr double kMaxPaneCoordinate = 32768;
inline constexpr std::string_view kSessionPluginMissing = "Install Coding session from the browser plugin marketplace first.";
inline constexpr std::string_view kSessionBusy = "Codex is busy or disconnected. Reconnect if this persists.";

// The page area the chrome gives the Claude page, in the window's logical units from its content's top left.
struct PaneViewport {
  double x = 0, y = 0, width = 0, height = 0;
};

// The Claude page as the pane drives it.
class SessionPanePage {
 public:
  virtual ~SessionPanePage() = default;
  virtual base::Status load(const std::string& url) = 0;
  virtual void set_bounds(const PaneViewport& viewport) = 0;
  virtual void set_visible(bool visible) = 0;
};

class SessionPaneHost {
 public:
  virtual ~SessionPaneHost() = default;
  // Builds the page at `url`, placed at `bounds`, hidden until the pane shows it.
  virtual base::Result<std::unique_ptr<SessionPanePage>> build_page(BrowserContext& ctx, const std::string& url,
                                                                    const PaneViewport& bounds) = 0;
  virtual base::Result<CodexConnection> start_codex(BrowserContext& ctx, CodexStart start) = 0;
};

// The pane state of one instance.
struct SessionPane {
  SessionPane() = default;
  SessionPane(const SessionPane&) = delete;
  SessionPane& operator=(const SessionPane&) = delete;
  ~SessionPane();
  uint64_t generation = 0;
  std::optional<CodexConnection> connection;
  std::unique_ptr<SessionPanePage> page;
  std::optional<PaneViewport> viewport;
  bool page_shown = false;
};

// Process-wide; none: every command that needs the page or the CLI fails with a plain text.
void set_session_pane_host(std::shared_ptr<SessionPaneHost> host);

// The current instance's pane, made on first use.
SessionPane& session_pane(BrowserContext& ctx);

// The valid "Coding session" package is installed.
bool coding_session_installed(const app::Settings& settings);
// The streaming cover hides the page: a valid streaming package (privacy on, chat and sessions off) with
// streaming and the cover on.
bool pane_streaming_cover(const app::Settings& settings);
// A viewport, page shown, no overlay over the page area, no streaming cover.
bool pane_page_visible(BrowserContext& ctx);
// Shows or hides the page by that rule; the pages of parked instances are hidden.
void update_pane_visibility(BrowserContext& ctx);

// "session." commands: the error is the text the chrome shows.
base::Status run_session_command(BrowserContext& ctx, const base::json& command);
// Runs it and posts {"type":"session.error","scope","message"} when it fails.
void handle_session_command(BrowserContext& ctx, const base::json& command);

// A connection's event on the main thread: posted with its "generation" when it is the pane's current one,
// else dropped.
void deliver_codex_event(BrowserContext& ctx, uint64_t generation, const base::json& event);

// As "session.close": a new generation, no connection, no page, page not shown.
void reset_session_pane(BrowserContext& ctx);

}  // namespace quorvel::shell
