// Web research: the built-in model answers a question from public pages in a short loop. Each step shows
// it a JSON research state and takes one action back (search, open a numbered result, answer); the loop
// carries the action out, searches in a private browser tab and reads pages with the public page reader,
// and tells the model what happened in the next state. Every step is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "localai/local_host.h"
#include "localai/page_reader.h"

namespace quorvel::localai {

struct SearchAction {
  std::string query;
};
struct OpenAction {
  uint64_t index = 0;
};
struct AnswerAction {
  std::string text;
};
using Action = std::variant<SearchAction, OpenAction, AnswerAction>;

// One JSON object tagged by "tool" with exactly its one other key, and nothing after it but white space.
std::expected<Action, std::string> read_research_action(std::string_view text);

struct SearchResult {
  std::string title;  // at most 150 characters
  std::string url;    // as the results page gave it, passed validate_research_url
  std::string description;
};

struct ResearchOutcome {
  std::string answer;
  std::vector<ReadPage> pages;
  std::vector<std::string> steps;
};

inline constexpr int kMaxResearchActions = 5;
inline constexpr std::size_t kMaxResearchQueries = 2;
inline constexpr std::size_t kMaxResearchResults = 5;
inline constexpr std::size_t kMaxResearchPages = 3;
inline constexpr std::size_t kMaxQueryChars = 300;
inline constexpr std::size_t kMaxAnswerBytes = 6000;
inline constexpr std::size_t kAnswerMarkChars = 240;
inline constexpr std::string_view kResearchStopped = "Research stopped";
inline constexpr std::string_view kLocalOnlyResearch = "Turn off Local only to allow chat web research";

// The search engine: its root address (https, path "/") and the host names its results script accepts
// (the main host and the HTML-only one). Deployment configuration.
struct SearchEngine {
  std::string root = "https://duckduckgo.com/";
  std::vector<std::string> hosts = {"duckduckgo.com", "html.duckduckgo.com"};
};

// The search address: the root with the single pair q=<query>, form-encoded.
std::string search_address(const SearchEngine& engine, std::string_view query);
// The results script with the engine's hosts filled in.
std::string search_results_script(const SearchEngine& engine);
// The results from one reply of the script: the reply text is a JSON string literal holding the list's
// JSON (decoded twice) or the list itself; at most 5 valid links.
std::expected<std::vector<SearchResult>, std::string> parse_search_reply(std::string_view reply);

struct ResearchTimings {
  std::chrono::steady_clock::duration open_wait = std::chrono::seconds(5);
  std::chrono::steady_clock::duration poll_wait = std::chrono::seconds(2);
  std::chrono::steady_clock::duration poll_pause = std::chrono::milliseconds(500);
  int poll_attempts = 20;
  std::chrono::steady_clock::duration time_limit = std::chrono::seconds(180);
};

// Everything the loop reaches outside itself, so tests can script the model, the tabs and the reader.
struct ResearchDeps {
  // The model's next action as JSON text, for the research state text.
  std::function<std::expected<std::string, std::string>(const std::string& state)> next_action;
  std::function<std::expected<PageRead, std::string>(const std::string& url, const std::string& question)> read_page;
  // Main-thread tasks; the tabs are the host's research tabs.
  TaskPoster post;
  std::function<void(const std::string& text)> progress;
  const std::atomic<bool>* stop = nullptr;
  SearchEngine engine;
  ResearchTimings timings;
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The product's wiring: the built-in model in research mode, the public page reader, progress messages
// for the chat `req` and the process-wide stop flag.
ResearchDeps default_research_deps(const std::string& model_path, TaskPoster post, std::optional<uint32_t> req);

// The research state shown to the model, compact, keys in the order the model's grammar expects.
struct ResearchState {
  std::string observation;
  std::string question;
  std::vector<ReadPage> pages;
  int step = 0;
  std::vector<SearchResult> results;
};
std::string research_state_text(const ResearchState& state);

// Blocks the calling worker until the outcome or the error is known.
std::expected<ResearchOutcome, std::string> run_web_research(const std::string& question, const ResearchDeps& deps);

}  // namespace quorvel::localai
