#include "shell/core/page_still.h"

#include <cstdio>
#include <memory>

#include "base/base64.h"
#include "image/png.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/tab_access.h"
#include "shell/core/webkit_page_view.h"
#include "tabs/model.h"

namespace quorvel::shell {

void capture_page_still(BrowserContext& ctx) {
  tabs::TabModel* model = tab_model(ctx);
  if (model == nullptr || !model->active_tab) return;
  const uint64_t tab = *model->active_tab;
  tabs::Tab* entry = model->tab_entry(tab);
  auto* page = entry && entry->webview ? dynamic_cast<WebKitPageView*>(entry->webview.get()) : nullptr;
  // Only what the user sees now: a held or hidden page is never pictured.
  if (page == nullptr || !page->web_view().is_visible()) return;
  BrowserContext* c = &ctx;
  const uint64_t instance = ctx.current_instance;
  auto started = page->web_view().snapshot([c, instance, tab](base::Result<webview::Image> shot) {
    if (!shot) return;
    run_entry_in_instance(*c, instance, [&] {
      tabs::TabModel* m = tab_model(*c);
      if (!c->chrome_overlay_open || m == nullptr || m->active_tab != tab) return;
      // The page capture's encoding: a still is taken as the pop-over opens, often while the first page
      // loads, and one filter on a few threads costs about half the processor time of the adaptive one.
      auto png = image::encode_png_fast(image::Rgba8{shot->width, shot->height, std::move(shot->rgba)});
      if (!png) return (void)std::fprintf(stderr, "page still: %s\n", png.error().to_string().c_str());
      post_to_chrome(*c, base::ordered_json{{"type", "page.still"}, {"tab", tab},
                                            {"data", "data:image/png;base64," + base::base64_encode(*png)}});
    });
  });
  if (!started) std::fprintf(stderr, "page still: %s\n", started.error().to_string().c_str());
}

}  // namespace quorvel::shell
