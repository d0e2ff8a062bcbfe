// Each instance's library and local AI host, made on the instance's first use. They are assembled here, above
// the wirings: an instance's services hold the library's, the knowledge map's, the local AI's and the
// canvas's hosts side by side, and the core only declares them.
#include "shell/core/services.h"

#include "library/knowledge.h"
#include "library/library.h"
#include "shell/library/shell_knowledge_host.h"
#include "shell/library/shell_library_host.h"
#include "shell/localai/shell_canvas_host.h"
#include "shell/localai/shell_local_ai_host.h"

namespace quorvel::shell {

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

localai::LocalAiHost& local_ai_of(BrowserContext& ctx) {
  auto& s = instance_services(ctx);
  if (!s.local_host) s.local_host = std::make_unique<ShellLocalAiHost>(ctx);
  return *s.local_host;
}

}  // namespace quorvel::shell
