// The history panel's "history." commands: paged search, deleting one address, clearing a span of recent
// history with or without the website data. Main thread only; replies come back through the store's poster
// and are dropped when the panel is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "base/ui_text.h"
#include "library/history_recorder.h"
#include "library/history_url.h"
#include "library/library_host.h"
#include "store/history.h"

namespace quorvel::library {

inline constexpr std::size_t kMaxHistoryQueryBytes = 256;
inline constexpr uint32_t kDefaultHistoryPage = 100;
inline constexpr uint32_t kMaxHistoryPage = 200;
inline constexpr std::string_view kClearSiteDataFailed = base::ui_text("Couldn't clear cookies and site data. Try again.");
inline constexpr std::string_view kHistoryUnavailable = base::ui_text("History is unavailable: Quorvel couldn't open its data file.");

enum class HistoryRange { Hour, Day, Week, All };
// The span in milliseconds; none for All.
std::optional<int64_t> history_range_span(HistoryRange r);

namespace history_cmd {
struct Search {
  std::string q;
  std::optional<int64_t> before_ms;
  // The visit id of the previous page's last row: with before_ms, the cursor that never skips a visit.
  std::optional<int64_t> before_id;
  std::optional<uint32_t> limit;
  std::optional<uint32_t> req;
};
struct DeleteUrl {
  std::string url;
};
struct Clear {
  HistoryRange range = HistoryRange::All;
  std::string range_text;
  bool site_data = false;
  bool history = true;
};
}  // namespace history_cmd
using HistoryCommand = std::variant<history_cmd::Search, history_cmd::DeleteUrl, history_cmd::Clear>;

base::Result<HistoryCommand> decode_history_command(const base::json& command);
// The page size asked for: absent 100, 0 is 1, above 200 is 200.
uint32_t settle_history_limit(std::optional<uint32_t> limit);

class HistoryPanel : public std::enable_shared_from_this<HistoryPanel> {
 public:
  static std::shared_ptr<HistoryPanel> create(LibraryHost& host, HistoryRecorder& recorder) {
    return std::shared_ptr<HistoryPanel>(new HistoryPanel(host, recorder));
  }
  void handle_history_command(const base::json& command);
  // The main-thread end of the clearing job: on failure "clearing history failed: ..." and the notice;
  // otherwise, after the whole history (site rules and corrections went with it), the in-memory rules
  // follow the emptied tables, then the prepared reply.
  void on_history_cleared(store::HistoryCleared cleared);

 private:
  HistoryPanel(LibraryHost& host, HistoryRecorder& recorder) : host_(host), recorder_(recorder) {}
  void search(history_cmd::Search s);
  void delete_url(const history_cmd::DeleteUrl& d);
  void clear(history_cmd::Clear c);
  void clear_history_part(const history_cmd::Clear& c, bool site_data_cleared);

  LibraryHost& host_;
  HistoryRecorder& recorder_;
};

}  // namespace quorvel::library
