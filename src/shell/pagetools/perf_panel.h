// The performance panel's side in the shell: "perf.sample" asks the process sampler for one sample, and
// each sample comes back to the main thread as a task that posts the "perf" message.
#pragma once

#include "app/perf_sampler.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// Posts {"type":"perf", the sample's members, "tabs":[...]} for the instance on screen; the tab model
// supplies the tabs (an empty list until it does).
void publish_perf_sample(BrowserContext& ctx, const app::PerfSample& sample);

// Registers the "perf" namespace (after the tab model's, whose other "perf." commands it passes on);
// samples come back through `proxy`.
void install_perf_commands(BrowserContext& ctx, EventProxy proxy);

}  // namespace quorvel::shell
