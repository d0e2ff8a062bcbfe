// Scheduling a local-model verdict for a tab's page and finishing it on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "localai/local_host.h"
#include "localai/local_verdict.h"

namespace quorvel::localai {

struct LocalCheckJob {
  TaskPoster post;
  std::string base_url;
  std::string tag;
  std::string digest;
  bool automatic = true;
  uint64_t tab_id = 0;
  std::string page_id;
  std::string page_key;
};

using LocalQuery = std::function<std::expected<analysis::ClaudeResult, std::string>(
    const std::string& base_url, const std::string& tag, const std::string& digest, bool automatic)>;
// Starts `body` on a detached thread; false when it could not be started.
using ThreadStarter = std::function<bool(std::function<void()> body)>;

void schedule_local_model_check(LocalAiHost& host, uint64_t tab_id, bool automatic, const LocalQuery& query = {},
                                const ThreadStarter& start = {});
void run_local_model_check(const LocalCheckJob& job, const LocalQuery& query);
// On the main thread: drops the result when the local_model setting no longer names the tag it used.
void finish_local_model_check(LocalAiHost& host, const LocalCheckJob& job, analysis::EngineState state);

}  // namespace quorvel::localai
