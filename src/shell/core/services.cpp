/*
 * Creates the shell's service table on first use, and works out from it and the open instances
 * which website data store applies and whether a download is running.
 */
#include "shell/core/services.h"

#include "app/perf_sampler.h"
#include "library/knowledge.h"
#include "library/library.h"

namespace quorvel::shell {

ShellServices& services(BrowserContext& ctx) {
  if (!ctx.services) ctx.services = std::make_shared<ShellServices>();
  return *ctx.services;
}

std::optional<webview::DataStore> current_data_store(BrowserContext& ctx) {
  if (ctx.inst->data_store) return ctx.inst->data_store;
  // Only instance 0 may fall back to the default store; another instance without a store of its
  // own gets none, so it never lands in the default one.
  if (ctx.current_instance != 0) return std::nullopt;
  auto& fallback = services(ctx).default_data_store;
  return fallback ? fallback() : std::nullopt;
}

bool download_in_progress_anywhere(BrowserContext& ctx) {
  auto running = [](InstanceState* state) {
    return state != nullptr && state->services && state->services->library &&
           state->services->library->downloads().any_download_in_progress();
  };
  if (running(ctx.inst.get())) return true;
  for (auto& [id, entry] : ctx.instances) {
    if (running(entry.state.get())) return true;
  }
  return false;
}

}  // namespace quorvel::shell
