#include "verdict/board_commands.h"

#include <cstdio>
#include <string>
#include <variant>

#include "store/evidence_board.h"

namespace quorvel::verdict {
namespace {

std::optional<std::string> text_member(const base::json& command, std::string_view key) {
  auto it = command.find(key);
  if (it == command.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void answer_error(BoardHost& host, const std::string& req, std::string_view error) {
  host.post_to_chrome(base::json{{"type", "board"}, {"req", req}, {"error", std::string(error)}});
}

// Queues the job; its answer is the board, or the storage sentence on any database error.
void run(BoardHost& host, const std::string& req, BoardOp op, bool changes) {
  bool queued = host.run_board_job(std::move(op), [req, changes](BoardHost& h, BoardItems items) {
    if (!items) {
      std::fprintf(stderr, "evidence board: %s\n", items.error().to_string().c_str());
      answer_error(h, req, kBoardStorageFailed);
      return;
    }
    base::json list = base::json::array();
    for (auto& item : *items) list.push_back(std::move(item));
    h.post_to_chrome(base::json{{"type", "board"}, {"req", req}, {"items", list}});
    if (changes) h.post_to_chrome(base::json{{"type", "board.changed"}, {"items", std::move(list)}});
  });
  if (!queued) answer_error(host, req, kBoardNoLibrary);
}

}  // namespace

void handle_board_command(BoardHost& host, const base::json& command) {
  if (!command.is_object()) return;
  auto req = text_member(command, "req");
  if (!req || req->size() > kMaxBoardReqBytes) return;
  if (host.agent_mode()) return answer_error(host, *req, kBoardAgentMode);
  const std::string cmd = text_member(command, "cmd").value_or("");
  if (cmd == "board.list") {
    run(host, *req, [](store::Connection& c) { return store::list_board_items(c); }, false);
  } else if (cmd == "board.save") {
    auto tab = host.active_tab();
    if (!tab) return answer_error(host, *req, kBoardCannotSave);
    auto built = build_board_item(*tab, command, host.now_ms());
    auto* item = std::get_if<base::json>(&built);
    if (item == nullptr) return answer_error(host, *req, kBoardCannotSave);
    run(host, *req, [item = std::move(*item)](store::Connection& c) { return store::save_board_item(c, item); },
        true);
  } else if (cmd == "board.remove") {
    auto id = text_member(command, "id");
    if (!id || id->size() > kMaxBoardIdBytes) return answer_error(host, *req, kBoardInvalidItem);
    run(host, *req, [id = std::move(*id)](store::Connection& c) { return store::remove_board_item(c, id); }, true);
    host.schedule_log_truncation();
  } else if (cmd == "board.clear") {
    run(host, *req, [](store::Connection& c) { return store::clear_board_items(c); }, true);
    host.schedule_log_truncation();
  } else {
    answer_error(host, *req, kBoardUnknownAction);
  }
}

}  // namespace quorvel::verdict
