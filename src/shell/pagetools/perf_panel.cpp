#include "shell/pagetools/perf_panel.h"

#include "pagetools/page_tools.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/services.h"
#include "shell/pagetools/shell_page_tools_host.h"

namespace quorvel::shell {

void publish_perf_sample(BrowserContext& ctx, const app::PerfSample& sample) {
  run_in_instance(ctx, ctx.visible_instance, [&] {
    // With the page tools the message joins the sample with every tab's page measurement.
    if (auto* tools = page_tools(ctx)) return tools->post_perf_report(sample);
    base::json message = app::perf_sample_json(sample);
    message["type"] = "perf";
    auto& tabs = services(ctx).tabs.perf_tabs;
    message["tabs"] = tabs ? tabs(ctx) : base::json::array();
    post_to_chrome(ctx, message);
  });
}

void install_perf_commands(BrowserContext& ctx, EventProxy proxy) {
  auto& svc = services(ctx);
  // The page tools may have made the slot already.
  if (!svc.perf) svc.perf = std::make_shared<app::PerfSampler>([proxy](app::PerfSample sample) {
    return post_task_to_main(proxy, [sample = std::move(sample)](BrowserContext& c) { publish_perf_sample(c, sample); });
  });
  // The other "perf." commands (resting tabs) belong to the tab model's handler, when it registered one.
  auto others = ctx.handlers.namespaces["perf"];
  ctx.handlers.namespaces["perf"] = [others](BrowserContext& c, base::json& command) {
    // With the page tools "perf.sample" also measures the pages: theirs handles it.
    if (command["cmd"] == "perf.sample" && page_tools(c) == nullptr) return services(c).perf->request();
    if (others) return others(c, command);
    log_ignored_ui_command(command);
  };
}

}  // namespace quorvel::shell
