#include "shell/core/services.h"

#include "app/perf_sampler.h"
#include "library/knowledge.h"
#include "library/library.h"
#include "shell/library/shell_knowledge_host.h"
#include "shell/library/shell_library_host.h"
#include "shell/localai/shell_canvas_host.h"
#include "shell/localai/shell_local_ai_host.h"

namespace quorvel::shell {

ShellServices& services(BrowserContext& ctx) {
  if (!ctx.services) ctx.services = std::make_shared<ShellServices>();
  return *ctx.services;
}

std::optional<webview::DataStore> current_data_store(BrowserContext& ctx) {
  if (ctx.inst->data_store) return ctx.inst->data_store;
  if (ctx.current_instance != 0) return std::nullopt;
  auto& fallback = services(ctx).default_data_store;
  return fallback ? fallback() : std::nullopt;
}

InstanceServices::InstanceServices() = default;
InstanceServices::~InstanceServices() = default;

namespace {
InstanceServices& instance_services(BrowserContext& ctx) {
  if (!ctx.inst->services) ctx.inst->services = std::make_shared<InstanceServices>();
  return *ctx.inst->services;
}
}  // namespace

library::Library& library_of(BrowserContext& ctx) {
  auto& s = instance_services(ctx);
  if (!s.library) {
    s.library_host = std::make_unique<ShellLibraryHost>(ctx);
    auto& make_launcher = services(ctx).file_launcher;
    s.library = std::make_unique<library::Library>(*s.library_host,
                                                   make_launcher ? make_launcher() : library::make_desktop_launcher());
  }
  return *s.library;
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

localai::LocalAiHost& local_ai_of(BrowserContext& ctx) {
  auto& s = instance_services(ctx);
  if (!s.local_host) s.local_host = std::make_unique<ShellLocalAiHost>(ctx);
  return *s.local_host;
}

}  // namespace quorvel::shell
