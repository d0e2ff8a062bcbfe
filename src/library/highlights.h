// Highlights: a text selection in the active page becomes the instance's one pending highlight, with a
// one-time token and a preview in the chrome; the chrome's "highlight." commands explain it with the local
// model, copy it with its source or save it as a quote to the map, each only while the selection still is
// what the user sees. Main thread only, except the explanation worker and the save job.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "library/knowledge_host.h"
#include "library/library_host.h"
#include "store/db_thread.h"

namespace quorvel::library {

inline constexpr std::size_t kMaxHighlightChars = 4000;
inline constexpr std::size_t kMaxQuoteNoteChars = 4000;
inline constexpr int64_t kSelectionLifetimeSeconds = 600;

inline constexpr std::string_view kSelectionExpired = "This selection expired or the page changed. Select the text again.";
inline constexpr std::string_view kWaitForAction = "Wait for the current action to finish.";
inline constexpr std::string_view kUnknownHighlightAction = "Unknown highlight action.";
inline constexpr std::string_view kChooseOnDeviceModel =
    "Choose an installed on-device model in Settings → AI first. Copy and Save still work.";
inline constexpr std::string_view kLocalModelBusy = "The local model is busy. Try again shortly.";
inline constexpr std::string_view kCouldNotStartExplanation = "Couldn't start the local explanation. Try again.";
inline constexpr std::string_view kCopiedWithSource = "Copied with source.";
inline constexpr std::string_view kCouldNotCopy = "Couldn't copy the selection.";
inline constexpr std::string_view kQuoteNotEligible =
    "Private, sensitive or unchecked pages cannot be saved. Open a public article and select again.";
inline constexpr std::string_view kNoteTooLong = "Keep the note under 4,000 characters.";
inline constexpr std::string_view kCouldNotCheckPage = "Couldn't check this page. Nothing saved.";
inline constexpr std::string_view kPageChangedNothingSaved =
    "This page changed or contains sensitive fields. Nothing saved.";
inline constexpr std::string_view kLibraryUnavailable = "The local library is unavailable.";
inline constexpr std::string_view kQuoteSaved = "Quote saved in Library → Map.";
inline constexpr std::string_view kCouldNotSaveQuote = "Couldn't save the quote.";

// The instance's pending selection.
struct PendingHighlight {
  std::string token;  // 32 lower-case hexadecimal characters
  TabId tab = 0;
  uint64_t nav = 0;
  std::string url;
  std::string title;
  std::string text;
  int64_t created_ms = 0;  // monotonic
  bool busy = false;
};

// The quotation the save job stores as a saved page of the map.
struct QuoteToSave {
  std::string url;
  std::string title;
  std::string excerpt;
  std::string note;
};

// 32 lower-case hexadecimal characters from 16 bytes of the kernel's entropy source.
base::Result<std::string> random_token();

// The copy text: the quotation, a blank line, the title and the address.
std::string highlight_copy_text(const PendingHighlight& selection);

// The quote save on the database thread: a new saved page with no project and no tags; `then` gets the
// new page's id or the failure.
using QuoteSaved = std::move_only_function<void(base::Result<std::string>)>;
void save_quote_job(const store::ProfileStore& store, QuoteToSave quote, QuoteSaved then);

// Whether a failure of the map's store is one of its own refusals (already saved, map full ...) rather
// than a database error.
bool is_knowledge_refusal(const base::Error& error);

// The explanation of a quotation by the chosen local model, run on the "highlight-explain" worker.
using QuoteExplainer = std::function<std::expected<std::string, std::string>(const std::string& model,
                                                                             const std::string& quotation)>;
QuoteExplainer default_quote_explainer();

class Highlights : public std::enable_shared_from_this<Highlights> {
 public:
  static std::shared_ptr<Highlights> create(LibraryHost& library, KnowledgeHost& host,
                                            QuoteExplainer explain = default_quote_explainer());

  // A "highlight" page message {"url","text","action"} from a tab.
  void highlight_preview(TabId tab, const base::json& message);
  void handle_highlight_command(const base::json& command);
  bool selection_is_fresh(const PendingHighlight& selection);

  // The pending selection is dropped when its tab closes or starts loading a page.
  void on_tab_closed(TabId tab);
  void on_load_started(TabId tab);
  const std::optional<PendingHighlight>& pending() const { return pending_; }

  // Continuations on the main thread.
  void deliver_quote_explanation(PendingHighlight selection, std::string model, base::json req,
                                 std::expected<std::string, std::string> reply);
  void continue_quote_save(std::optional<std::string> answer, PendingHighlight selection, base::json req,
                           QuoteToSave quote);
  void deliver_quote_saved(std::string token, base::json req, base::Result<std::string> saved);

 private:
  Highlights(LibraryHost& library, KnowledgeHost& host, QuoteExplainer explain)
      : library_(library), host_(host), explain_(std::move(explain)) {}
  void reply(const base::json& req, base::json data);
  void reply_error(const base::json& req, std::string_view text);
  void explain(const base::json& req);
  void copy(const base::json& req);
  void save(const base::json& req, const base::json& command);
  void clear_busy_for(std::string_view token);

  LibraryHost& library_;
  KnowledgeHost& host_;
  QuoteExplainer explain_;
  std::optional<PendingHighlight> pending_;
};

}  // namespace quorvel::library
