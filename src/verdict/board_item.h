// Evidence board items: a saved page, or one finding of it, built from the active tab's current read. The
// builder refuses anything but a finished, public, unchanged page, so the board never holds a private,
// signed-in or stale page. Main thread only (it reads the tab's page state in place).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/core/evidence.h"
#include "analysis/fusion/fusion.h"
#include "analysis/report/provenance_report.h"
#include "base/json.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::verdict {

inline constexpr std::size_t kMaxBoardTextChars = 280;
inline constexpr std::size_t kBoardTopFindings = 3;

// The active tab as the builder reads it. `seq` is the tab's current scan, which must be the one its
// report answers (the "report" message's "seq"), `nav` its load ("nav"); `page` holds the applied report;
// `fused` is the full verdict over every engine, as the report message shows it (none without a report).
struct BoardTab {
  TabId id = 0;
  bool is_private = false;
  bool loading = false;
  std::string url;  // the current address
  std::string title;
  uint64_t seq = 0;
  uint64_t nav = 0;
  const PageVerdict* page = nullptr;
  std::optional<analysis::FusedVerdict> fused;
};

// The findings of a page in board order: declared AI content, impersonation (only when its level is not
// none), the general evidence, mass production (only when its level is not none).
std::vector<const analysis::EvidenceItem*> board_findings(const analysis::ProvenanceReport& report);

// The item for a "board.save" command, or the reason it is refused (a sentence for the user). The item
// carries its time both as "saved_ms" and as "saved", the member the store orders by.
std::variant<base::json, std::string> build_board_item(const BoardTab& tab, const base::json& command, int64_t now_ms);

}  // namespace quorvel::verdict
