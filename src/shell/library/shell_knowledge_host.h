// The shell's side of highlights and the knowledge map: its KnowledgeHost over the tab model and the
// instance's database, the per-instance library::Knowledge, the routing of the "highlight." and
// "knowledge." chrome commands and of the pages' "highlight" messages, and the tab and instance hooks.
#pragma once

#include <chrono>
#include <string_view>

#include "library/knowledge_host.h"
#include "shell/core/context.h"
#include "shell/core/library_access.h"

namespace quorvel::library {
class Knowledge;
}

namespace quorvel::shell {

class ShellKnowledgeHost final : public library::KnowledgeHost {
 public:
  explicit ShellKnowledgeHost(BrowserContext& ctx) : ctx_(ctx) {}

  std::optional<library::TabId> active_tab_id() override;
  std::optional<library::PageFacts> page(library::TabId tab) override;
  bool has_devtools_port() override;
  std::optional<std::string> local_model() override;
  // The block_ai setting, and the verdict side's hidden-site test over this instance's memory and rules.
  bool hides_ai_sites() override;
  bool is_hidden_ai_site(std::string_view url) override;
  bool copy_text(const std::string& text) override;
  bool read_page_if_no_secret_fields(library::TabId tab,
                                     std::move_only_function<void(std::optional<std::string>)> answer) override;
  void choose_save_file(const library::SaveDialog& dialog,
                        std::move_only_function<void(std::optional<std::filesystem::path>)> done) override;
  void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override;
  library::LoopPoster loop_poster() override;

 private:
  BrowserContext& ctx_;
};

// The script a page evaluates to say it has no password, one-time-code or card fields.
inline constexpr std::string_view kNoSecretFieldsScript =
    "!document.querySelector('input[type=password],input[autocomplete=one-time-code],input[autocomplete^=cc-]')";

// The current instance's knowledge side, made on first use.
library::Knowledge& knowledge_of(BrowserContext& ctx);

// Registers the "highlight" and "knowledge" namespaces and puts the highlight pre-check in front of the
// page-message handler installed so far.
void install_knowledge(BrowserContext& ctx);

// A page message of `tab` that is a highlight record goes to the highlights; false for every other message.
bool route_highlight_message(BrowserContext& ctx, TabId tab, std::string_view frame_url, std::string_view body);

}  // namespace quorvel::shell
