// The main-thread ends of the local AI workers: image-check verdicts into the page's content filter, the
// answer of a local chat or research (whose sources open as private tabs), the research's reading of its
// search tab, the built-in model's download progress and the model list. The tab model, verdict
// presentation and settings are reached through LocalAiTaskHost, which the shell's local AI wiring
// implements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "shell/core/events.h"

namespace quorvel::shell {

inline constexpr std::size_t kMaxVisionErrorChars = 300;
// What web research collects: no reply opens more tabs than this.
inline constexpr std::size_t kMaxSourceTabs = 8;
inline constexpr uint64_t kBuiltInModelBytes = 563'036'064;
inline constexpr std::string_view kBuiltInModelName = "quorvel-qwen:0.8b";

struct VisionVerdict {
  uint32_t id = 0;
  double probability = 0;
  std::string reason;
};

struct VisionVerdictsRecord {
  std::string model;
  TabId tab = 0;
  uint64_t nav = 0;
  uint64_t check = 0;
  base::Result<std::vector<VisionVerdict>> outcome;
};

class LocalAiTaskHost {
 public:
  virtual ~LocalAiTaskHost() = default;
  struct ImageCheck {
    uint64_t nav = 0;    // the tab's navigation counter
    uint64_t check = 0;  // the tab's image-check number
  };
  // None when the tab does not exist.
  virtual std::optional<ImageCheck> image_check(TabId tab) = 0;
  virtual void clear_image_check_running(TabId tab) = 0;
  virtual void configure_content_filter(TabId tab) = 0;
  // The setting "local_vision_model".
  virtual std::optional<std::string> local_vision_model() = 0;
  // Runs a script in the tab's page (the namespace already applied); false when the tab has no web view.
  virtual bool evaluate_in_tab(TabId tab, const std::string& script) = 0;
  // The same with the result's JSON text; false (reply dropped) when the tab has no web view.
  virtual bool evaluate_in_tab_with_reply(TabId tab, const std::string& script,
                                          std::move_only_function<void(std::string)> reply) = 0;
  // The user is looking at the tab: it is the active tab of the shown instance.
  virtual bool shown_and_active(TabId tab) = 0;
  // The stop mark is clear, "qwen_chat_enabled" is on and its plugin slot holds a valid plugin.
  virtual bool chat_reply_stands() = 0;
  // Opens the address in a new private tab as a link; the tab model skips addresses it refuses.
  virtual void open_private_link(const std::string& url) = 0;
  virtual void post_to_chrome(const base::json& message) = 0;
};

// "window.__quorvelContentFilter && window.__quorvelContentFilter.applyVision(nav, check, [...], error)",
// before the per-run namespace is applied.
std::string apply_vision_script(uint64_t nav, uint64_t check, const std::vector<VisionVerdict>& verdicts,
                                const std::optional<std::string>& error);

// The first `max_chars` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars);

void on_vision_verdicts(LocalAiTaskHost& host, VisionVerdictsRecord record);
// Opens at most kMaxSourceTabs of the reply's "sources" and posts the reply with "req".
void on_local_chat_reply(LocalAiTaskHost& host, std::optional<uint32_t> request, base::json reply);
// Runs the research's search-results script (the research loop builds it for its search engine) in the
// research tab and hands its JSON text to `reply`; dropped unanswered when the tab has no web view.
void extract_search_results(LocalAiTaskHost& host, TabId research_tab, const std::string& script,
                            std::move_only_function<void(std::string)> reply);
void post_model_download_progress(LocalAiTaskHost& host, uint64_t complete);
void post_local_models(LocalAiTaskHost& host, const std::string& url, std::optional<uint32_t> request);

}  // namespace quorvel::shell
