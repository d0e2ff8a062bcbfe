// What highlights, the knowledge map and its assistant need from the browser beyond LibraryHost: the tabs'
// page facts, the page's field check, the clipboard, a main-loop timer and task queue for worker threads,
// the chosen local model and the AI-site filter. The shell implements it beside LibraryHost; tests fake it.
// Everything is called on the main thread except the poster, which any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/library_host.h"

namespace quorvel::library {

// The analysis report a tab holds for its page.
struct PageReport {
  std::string report_url;    // the address the report was made for
  std::string document_url;  // the address of the analysed document
  uint64_t seq = 0;          // the check sequence the analysis belongs to
  std::string title;         // the page title recorded in the report
  std::string text;          // the page text recorded in the report
  bool sign_in = false;      // the page showed a visible password field
  uint64_t password_fields = 0;
  uint64_t one_time_code_fields = 0;
  uint64_t card_fields = 0;
  uint64_t seed_phrase_fields = 0;
};

// One tab of the tab table as highlights and the map read it.
struct PageFacts {
  TabId id = 0;
  bool is_private = false;
  std::string url;
  std::string title;  // may be empty
  uint64_t nav = 0;   // the navigation counter
  bool loading = false;
  uint64_t seq = 0;           // the tab's current check sequence
  bool scan_skipped = false;  // its page check was skipped
  std::optional<PageReport> report;
};

// A save dialog's texts: "Export knowledge map", "knowledge-map.json", filter "JSON" for "json".
struct SaveDialog {
  std::string title;
  std::string suggested_name;
  std::string filter_name;
  std::string extension;
};

// Queues a closure for the main thread; false when the event loop is gone (the closure is then dropped).
using LoopPoster = std::function<bool(std::move_only_function<void()>)>;

class KnowledgeHost {
 public:
  virtual ~KnowledgeHost() = default;

  virtual std::optional<TabId> active_tab_id() = 0;
  // The tab's facts; none when it is not in the tab table.
  virtual std::optional<PageFacts> page(TabId tab) = 0;
  // The browser was started with a DevTools port.
  virtual bool has_devtools_port() = 0;
  // The local_model setting.
  virtual std::optional<std::string> local_model() = 0;
  // Hiding of AI-built sites is switched on.
  virtual bool hides_ai_sites() = 0;
  // Whether the browser currently hides this address's site as AI-built.
  virtual bool is_hidden_ai_site(std::string_view url) = 0;
  // Puts the text on the system clipboard as plain text; false when that failed.
  virtual bool copy_text(const std::string& text) = 0;
  // Asks the tab's page whether it has no password, one-time-code or card fields; `answer` runs later on
  // the main thread with the JSON text of the page's reply (none when the evaluation failed). False when
  // the question cannot be asked (no live page), and `answer` is then dropped.
  virtual bool read_page_if_no_secret_fields(TabId tab,
                                             std::move_only_function<void(std::optional<std::string>)> answer) = 0;
  // A save dialog, asynchronous: `done` runs later with the chosen path, or none when dismissed.
  virtual void choose_save_file(const SaveDialog& dialog,
                                std::move_only_function<void(std::optional<std::filesystem::path>)> done) = 0;
  // A one-shot main-loop timer.
  virtual void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) = 0;
  virtual LoopPoster loop_poster() = 0;
};

}  // namespace quorvel::library
