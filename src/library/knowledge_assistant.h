// The knowledge assistant's grant: the user reviews one to four saved pages, gets a scope with a one-time
// token valid for one question and 600 seconds, and asks one question, answered on the "quorvel-map-agent"
// worker. This keeps the reviewed and the active scope, the generation that cancels stale reviews, the
// process-wide answer-running mark (owned by the question's job), the page loads, the delivery of the
// answer and every way access is revoked. Main thread only, except the two database jobs and the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "library/knowledge_host.h"
#include "library/library_host.h"
#include "localai/knowledge_answer.h"
#include "store/sqlite.h"

namespace quorvel::library {

inline constexpr int64_t kScopeLifetimeMs = 600'000;
inline constexpr std::chrono::seconds kAnswerDeadline{180};
inline constexpr std::size_t kMaxScopePages = 4;
inline constexpr std::size_t kMaxQuestionChars = 1000;
inline constexpr std::size_t kMaxSavedPageIdChars = 32;

inline constexpr std::string_view kStopCurrentAnswer = "Stop the current answer before choosing a new scope.";
inline constexpr std::string_view kChooseDistinctPages = "Choose one to four distinct saved pages.";
inline constexpr std::string_view kChooseOneToFour = "Choose one to four saved pages.";
inline constexpr std::string_view kInvalidOrRepeated = "Invalid or repeated saved page.";
inline constexpr std::string_view kChooseLocalModel =
    "Choose an installed local model in Settings → Model on this computer.";
inline constexpr std::string_view kEnterQuestion = "Enter a question of up to 1,000 characters.";
inline constexpr std::string_view kReviewBeforeAsking =
    "Review selected pages before asking. Each review is valid for one question.";
inline constexpr std::string_view kScopeExpired = "Scope expired or filtering/model changed. Review again.";
inline constexpr std::string_view kReviewAgain = "Review the selection again.";
inline constexpr std::string_view kPreviousAnswerFinishing =
    "The previous local answer is still finishing. Try again shortly.";
inline constexpr std::string_view kUnknownAssistantAction = "Unknown local assistant action.";
inline constexpr std::string_view kAccessRevokedByUser = "Local assistant access revoked.";
inline constexpr std::string_view kSelectionCancelled = "Selection cancelled. Review it again.";
inline constexpr std::string_view kReviewPageChanged =
    "A selected page changed, was deleted or could not be read. Reopen it and review the selection again.";
inline constexpr std::string_view kCouldNotPrepareScope = "Couldn't prepare a scope. Try again.";
inline constexpr std::string_view kScopeFiltered =
    "A selected page is filtered or the local model changed. Review your selection and filter settings.";
inline constexpr std::string_view kSelectionChanged = "Selection changed or access was revoked. Review again.";
inline constexpr std::string_view kCouldNotStartAssistant = "Couldn't start the local assistant.";
inline constexpr std::string_view kCouldNotVerifyModel =
    "Couldn't verify an installed local model. Check Ollama and choose a local model; remote aliases are refused.";
inline constexpr std::string_view kAnswerTimedOutRevoked =
    "The local answer timed out. Access revoked; try a smaller question.";
inline constexpr std::string_view kSavedKnowledgeChanged = "Saved knowledge changed. Review the assistant scope again.";
inline constexpr std::string_view kInstanceChanged = "Browser instance changed. Local assistant access revoked.";
inline constexpr std::string_view kBrowsingDataErased = "Browsing data erased. Local assistant access revoked.";

// A selection of pages granted to the model.
struct KnowledgeScope {
  std::string token;
  std::string model;
  std::vector<localai::ScopePage> pages;
  int64_t reviewed_at_ms = 0;  // monotonic
  std::shared_ptr<std::atomic<bool>> cancel;  // only in the active scope
};

struct KnowledgeAssistantState {
  std::optional<KnowledgeScope> reviewed;
  std::optional<KnowledgeScope> active;
  uint64_t generation = 0;
};

struct PageRevision {
  std::string id;
  int64_t revision = 0;
};

// One question on its way; it owns the answer-running mark, so dropping it anywhere frees the mark.
struct KnowledgeJob {
  std::string token;
  std::string question;
  KnowledgeScope scope;  // the reviewed copy; its pages are replaced by the freshly loaded ones
  std::vector<PageRevision> pairs;
  std::chrono::steady_clock::time_point deadline;
  std::shared_ptr<std::atomic<bool>> cancel;
  localai::AnswerRunningMark mark;
  LoopPoster post;
};

// Reads the pages in order; a missing page, a changed revision or a database error ends the load.
base::Result<std::vector<localai::ScopePage>> load_scope_pages(store::Connection& conn,
                                                               const std::vector<PageRevision>& pairs);

// {"token","model","pages":[{"id","revision","number","title","url","excerpt","note","tags","saved_ms","truncated"}]}.
base::json review_object(const KnowledgeScope& scope);

class KnowledgeAssistant : public std::enable_shared_from_this<KnowledgeAssistant> {
 public:
  static std::shared_ptr<KnowledgeAssistant> create(LibraryHost& library, KnowledgeHost& host);
  ~KnowledgeAssistant();

  // "knowledge.assistant.prepare", ".ask" and ".revoke".
  void handle_assistant_command(std::string_view cmd, const base::json& command);

  bool knowledge_scope_is_valid(const KnowledgeScope& scope);
  void clear_knowledge_scope();
  void reset_knowledge_assistant(std::string_view reason, bool retain_selection);

  void finish_scope_review(std::string model, base::json req, uint64_t generation,
                           base::Result<std::vector<localai::ScopePage>> loaded);
  void start_knowledge_worker(KnowledgeJob job, base::Result<std::vector<localai::ScopePage>> loaded);
  void deliver_knowledge_answer(const std::string& token, localai::KnowledgeOutcome outcome);
  void knowledge_answer_timeout(const std::string& token);
  // The main-thread side of a worker's step check.
  bool step_allows(const std::string& token);

  // Resets from elsewhere in the browser.
  void on_saved_knowledge_changed() { reset_knowledge_assistant(kSavedKnowledgeChanged, false); }
  void on_instance_switched() { reset_knowledge_assistant(kInstanceChanged, false); }
  void on_browsing_data_erased() { reset_knowledge_assistant(kBrowsingDataErased, false); }

  const KnowledgeAssistantState& state() const { return state_; }

 private:
  KnowledgeAssistant(LibraryHost& library, KnowledgeHost& host) : library_(library), host_(host) {}
  void prepare(const base::json& req, const base::json& command);
  void ask(const base::json& req, const base::json& command);
  void post_scope_data(const base::json& req, base::json data);
  void post_scope_error(const base::json& req, std::string_view text);
  localai::ScopeAsk scope_ask(LoopPoster post);

  LibraryHost& library_;
  KnowledgeHost& host_;
  KnowledgeAssistantState state_;
};

// The body of the "quorvel-map-agent" thread: waits for the inference slot as a foreground job, checks the
// step and the model, runs the answer loop and posts the outcome for delivery; then frees the slot and
// drops the job.
void run_knowledge_worker(KnowledgeJob job, localai::ScopeAsk ask,
                          std::move_only_function<void(std::string token, localai::KnowledgeOutcome)> deliver);

}  // namespace quorvel::library
