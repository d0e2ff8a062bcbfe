#include "shell/verdict/local_engine_wiring.h"

#include <charconv>
#include <functional>

#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/verdict/shell_presentation_host.h"
#include "tabs/model.h"
#include "verdict/local_engine_state.h"
#include "verdict/tab_verdict.h"

namespace quorvel::shell {
namespace {

std::optional<uint64_t> parse_number(std::string_view text, int base) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The local AI names a page record "load_gen.scan_token" and its content by a key in hex; the scan token
// (one value of the shared sequence) is the record's seq.
std::optional<uint64_t> record_seq(std::string_view page_id) {
  auto dot = page_id.rfind('.');
  return dot == std::string_view::npos ? std::nullopt : parse_number(page_id.substr(dot + 1), 10);
}

using LocalStateMirror = std::function<void(BrowserContext&, uint64_t tab, analysis::EngineState)>;

class ShellLocalEngine final : public verdict::LocalEngineHost {
 public:
  ShellLocalEngine(BrowserContext& ctx, verdict::TabVerdictState& state, LocalStateMirror mirror)
      : ctx_(ctx), state_(state), mirror_(std::move(mirror)) {}

  std::optional<std::string> local_model() const override { return ctx_.inst->app_state.settings.local_model; }
  verdict::LocalResultCache& local_cache() override { return ctx_.inst->local_cache; }
  std::optional<verdict::PageRecordIds> page_record(verdict::TabId id) const override {
    tabs::Tab* tab = tab_of(id);
    auto page = tab ? tab_page_of(*tab) : std::nullopt;
    auto key = page ? parse_number(page->page_key, 16) : std::nullopt;
    if (!key) return std::nullopt;
    return verdict::PageRecordIds{tab->page.scan_token, *key};
  }
  void set_local_engine_state(verdict::TabId id, analysis::EngineState state) override {
    tabs::Tab* tab = tab_of(id);
    if (tab == nullptr) return;
    tab->page.engines[verdict::kLocalModelEngine] = state;
    // The chrome's page state reads the tab queries' record of the current page.
    if (mirror_) mirror_(ctx_, id, std::move(state));
  }
  void refresh_tab_verdict(verdict::TabId id) override {
    verdict::refresh_tab_verdict(state_, id);
    tabs::TabModel* m = tab_model(ctx_);
    if (m != nullptr && m->active_tab == id) m->post_page_state(id);
  }

 private:
  tabs::Tab* tab_of(verdict::TabId id) const {
    tabs::TabModel* m = tab_model(ctx_);
    return m ? m->tab_entry(id) : nullptr;
  }

  BrowserContext& ctx_;
  verdict::TabVerdictState& state_;
  LocalStateMirror mirror_;
};

}  // namespace

void install_local_engine_states(BrowserContext& ctx, verdict::TabVerdictState& state) {
  TabQueries& q = services(ctx).tabs;
  q.cached_local_result = [](BrowserContext& c, const std::string& page_key) -> std::optional<analysis::ClaudeResult> {
    auto key = parse_number(page_key, 16);
    const analysis::ClaudeResult* hit = key ? c.inst->local_cache.find(*key) : nullptr;
    // Only the chosen model's answer counts: another model's would be dropped and the page never asked.
    const auto& chosen = c.inst->app_state.settings.local_model;
    if (hit == nullptr || !chosen || hit->model != *chosen) return std::nullopt;
    return *hit;
  };
  LocalStateMirror mirror = q.set_tab_local_state;
  q.finish_tab_local_state = [&state, mirror](BrowserContext& c, uint64_t tab, const std::string& page_id,
                                              const std::string& page_key, analysis::EngineState engine) {
    auto seq = record_seq(page_id);
    auto key = parse_number(page_key, 16);
    if (!seq || !key) return;
    ShellLocalEngine host(c, state, mirror);
    verdict::apply_local_engine_state(host, tab, *seq, *key, std::move(engine));
  };
  // The states a check starts with (pending, skipped, no model, an answer from the cache) are for the page
  // the tab shows now, and reach its verdict the same way.
  q.set_tab_local_state = [&state, mirror](BrowserContext& c, uint64_t tab, analysis::EngineState engine) {
    tabs::TabModel* m = tab_model(c);
    tabs::Tab* t = m ? m->tab_entry(tab) : nullptr;
    auto page = t ? tab_page_of(*t) : std::nullopt;
    auto key = page ? parse_number(page->page_key, 16) : std::nullopt;
    if (!key) return;
    ShellLocalEngine host(c, state, mirror);
    verdict::apply_local_engine_state(host, tab, t->page.scan_token, *key, std::move(engine));
  };
}

}  // namespace quorvel::shell
