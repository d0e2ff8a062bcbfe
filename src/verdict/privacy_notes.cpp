#include "verdict/privacy_notes.h"

#include "analysis/fusion/host_classes.h"
#include "app/net_policy.h"
#include "chrome/sensitive.h"

namespace quorvel::verdict {
namespace {

using analysis::EngineNoKey;
using analysis::EngineOff;
using analysis::EnginePending;
using analysis::EngineReady;
using analysis::EngineSkipped;
using analysis::EngineState;

EngineSkipped skipped(std::string_view note) { return EngineSkipped{std::string(note)}; }

template <typename State, typename Ready>
bool settled_or_running(const State& state) {
  return std::holds_alternative<Ready>(state) || std::holds_alternative<EnginePending>(state);
}

}  // namespace

EngineNoteSettings engine_note_settings(const app::Settings& settings) {
  return EngineNoteSettings{settings.ormik_auto, settings.claude_auto, app::local_only()};
}

void prepare_ormik_state(const EngineNoteSettings& settings, const EngineCaches& caches, const EngineNotePage& page,
                         bool& rescan_requested, OrmikState& ormik) {
  bool asked = rescan_requested;
  rescan_requested = false;
  if (!page.has_report || settled_or_running<OrmikState, OrmikReady>(ormik)) return;
  if (!settings.ormik_auto) {
    ormik = EngineOff{};
    return;
  }
  if (page.sign_in) {
    ormik = skipped(kSignInLocalNote);
    return;
  }
  if (auto cached = caches.ormik.find(page.analysis_key); cached != caches.ormik.end()) {
    ormik = OrmikReady{cached->second};
    return;
  }
  if (!asked) {
    if (auto note = analysis::signed_in_page_note(page.report_url)) {
      ormik = skipped(*note);
      return;
    }
    if (page.is_private) {
      ormik = skipped(kPrivateTabOrmikNote);
      return;
    }
  }
  if (settings.local_only) ormik = skipped(kLocalOnlyNote);
  else ormik = EngineNoKey{};
}

const EngineState& prepare_claude_check(const EngineNoteSettings& settings, const EngineCaches& caches,
                                        const EngineNotePage& page, bool asked, EngineState& claude) {
  bool may_run = asked || (settings.claude_auto && !page.is_private);
  if (!page.has_report || settled_or_running<EngineState, EngineReady>(claude)) return claude;
  if (page.sign_in) {
    claude = skipped(kSignInLocalNote);
  } else if (auto cached = caches.claude.find(page.analysis_key); cached != caches.claude.end()) {
    claude = cached->second;
  } else if (may_run) {
    auto note = asked ? std::nullopt : analysis::signed_in_page_note(page.report_url);
    if (note) claude = skipped(*note);
    else if (settings.local_only) claude = skipped(kLocalOnlyNote);
    else claude = EngineNoKey{};
  }
  return claude;
}

bool prepare_openai_check(const EngineNoteSettings& settings, EngineCaches& caches, const EngineNotePage& page,
                          const std::optional<AnalysedPage>& analysis, EngineState& openai) {
  if (!analysis) return false;
  if (page.has_report && settled_or_running<EngineState, EngineReady>(openai)) return false;
  EngineState next;
  auto cached = caches.openai.find(analysis->analysis_key);
  if (cached != caches.openai.end() && !std::holds_alternative<EngineOff>(cached->second)) {
    next = cached->second;
    if (std::holds_alternative<EngineReady>(next)) remember_engine_result(caches.openai, analysis->analysis_key, next);
  } else if (settings.local_only) {
    next = skipped(kLocalOnlyNote);
  } else if (page.sign_in) {
    next = skipped(kSignInLocalNote);
  } else if (analysis::is_private_url(analysis->url)) {
    next = skipped(kPrivateAddressNote);
  } else if (chrome::is_sensitive_url(analysis->url)) {
    next = skipped(kSignInHostNote);
  } else {
    next = EngineNoKey{};
  }
  if (page.has_report && page.seq == analysis->seq) openai = std::move(next);
  return true;
}

std::optional<app::ExplainEngine> explain_engine_for(const std::optional<std::string>& named,
                                                     app::ExplainEngine setting) {
  if (!named) return setting;
  if (*named == "claude") return app::ExplainEngine::Claude;
  if (*named == "openai") return app::ExplainEngine::OpenAi;
  if (*named == "local") return app::ExplainEngine::Local;
  return std::nullopt;
}

}  // namespace quorvel::verdict
