#include "localai/local_check.h"

#include <thread>

#include "analysis/fusion/host_classes.h"
#include "chrome/sensitive.h"
#include "localai/local_state.h"
#include "localai/ollama_client.h"

namespace quorvel::localai {

void schedule_local_model_check(LocalAiHost& host, uint64_t tab_id, bool automatic, const LocalQuery& query,
                                const ThreadStarter& start) {
  auto page = host.tab_page(tab_id);
  if (!page) return;
  if (automatic) {
    std::optional<std::string> reason;
    if (page->private_tab) reason = "Private tab; automatic model check skipped";
    else if (page->sign_in || chrome::is_sensitive_url(page->url)) reason = "Sign-in page; automatic model check skipped";
    else if (analysis::is_private_url(page->url)) reason = "Private address; automatic model check skipped";
    else if (auto note = analysis::signed_in_page_note(page->url)) reason = std::string(*note);
    if (reason) return host.set_tab_local_state(tab_id, analysis::EngineSkipped{*reason});
  }
  auto state = host.tab_local_state(tab_id);
  if (std::holds_alternative<analysis::EnginePending>(state) || std::holds_alternative<analysis::EngineReady>(state))
    return;
  if (auto cached = host.cached_local_result(page->page_key))
    return host.set_tab_local_state(tab_id, analysis::EngineReady{*cached});
  const auto& tag = host.settings().local_model;
  if (!tag || tag->empty()) return host.set_tab_local_state(tab_id, analysis::EngineNoKey{});
  if (!begin_local_job()) return host.set_tab_local_state(tab_id, analysis::EngineSkipped{std::string(kLocalBusy)});
  LocalCheckJob job{host.task_poster(), local_model_base_url(), *tag, page->digest, automatic, tab_id, page->page_id,
                    page->page_key};
  LocalQuery q = query ? query : LocalQuery(&query_local_model_verdict);
  auto body = [job, q] { run_local_model_check(job, q); };
  bool started = false;
  if (start) {
    started = start(body);
  } else {
    try {
      std::thread(body).detach();
      started = true;
    } catch (const std::system_error&) {
    }
  }
  if (!started) {
    end_local_job();
    return host.set_tab_local_state(tab_id, analysis::EngineError{"The local model check could not start."});
  }
  host.set_tab_local_state(tab_id, analysis::EnginePending{});
}

void run_local_model_check(const LocalCheckJob& job, const LocalQuery& query) {
  analysis::EngineState state;
  try {
    auto result = query(job.base_url, job.tag, job.digest, job.automatic);
    if (result) state = analysis::EngineReady{*result};
    else state = analysis::EngineError{result.error()};
  } catch (const std::exception& e) {
    state = analysis::EngineError{std::string("The local model check failed: ") + e.what()};
  }
  if (job.post) job.post([job, state](LocalAiHost& host) { finish_local_model_check(host, job, state); });
  end_local_job();
}

void finish_local_model_check(LocalAiHost& host, const LocalCheckJob& job, analysis::EngineState state) {
  const auto& tag = host.settings().local_model;
  if (!tag || *tag != job.tag) return;
  host.finish_tab_local_state(job.tab_id, job.page_id, job.page_key, std::move(state));
}

}  // namespace quorvel::localai
