// The "board." chrome commands: list, save (from the active tab), remove and clear the evidence board. Each
// command carries a "req" text of at most 96 bytes that its answer echoes; a command without one is ignored
// without an answer. Every answer carries the whole board. Main thread only; the database work runs on the
// profile's database thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/sqlite.h"
#include "verdict/board_item.h"

namespace quorvel::verdict {

inline constexpr std::size_t kMaxBoardReqBytes = 96;
inline constexpr std::size_t kMaxBoardIdBytes = 8'192;

inline constexpr std::string_view kBoardAgentMode = "Open Board in an ordinary browser window.";
inline constexpr std::string_view kBoardCannotSave =
    "This page changed or cannot be saved. Reopen its read and try again.";
inline constexpr std::string_view kBoardInvalidItem = "Invalid board item.";
inline constexpr std::string_view kBoardUnknownAction = "Unknown board action.";
inline constexpr std::string_view kBoardNoLibrary = "The local library is unavailable.";
inline constexpr std::string_view kBoardStorageFailed =
    "Couldn\u2019t update the board. Storage on this computer is unavailable.";

using BoardItems = base::Result<std::vector<base::json>>;
using BoardOp = std::move_only_function<BoardItems(store::Connection&)>;
class BoardHost;
// Receives the host of the instance the job answers to, which may not be the one that queued it.
using BoardDone = std::move_only_function<void(BoardHost&, BoardItems)>;

// What the commands need of the browser around them.
class BoardHost {
 public:
  virtual ~BoardHost() = default;
  virtual bool agent_mode() = 0;
  // The active tab of the current instance; its page state stays valid for the call.
  virtual std::optional<BoardTab> active_tab() = 0;
  // Runs `op` on the database thread and `done` with its result on the main thread, in the instance that
  // owns the database; false (nothing run) when the profile has no database.
  virtual bool run_board_job(BoardOp op, BoardDone done) = 0;
  // The database's log truncation, after items were deleted.
  virtual void schedule_log_truncation() = 0;
  virtual void post_to_chrome(base::json message) = 0;
  virtual int64_t now_ms() = 0;
};

// Handles one parsed "board.*" command.
void handle_board_command(BoardHost& host, const base::json& command);

}  // namespace quorvel::verdict
