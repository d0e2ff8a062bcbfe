// The still of the page under the chrome's overlays. The page's web view lies above the chrome, so while a
// pop-over or dialog covers part of the page area the view is hidden (the overlay would be drawn under it);
// the chrome then shows this picture of the page in its place, so the overlay covers only its own box.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

// Called as the first overlay opens, while the page is still shown: takes a picture of the visible page of
// the shown tab and posts it as {"type": "page.still", "tab", "data": a PNG data URL} once it is ready and
// the overlay is still open on that tab. A page not on screen (held, covered, resting) gives nothing.
void capture_page_still(BrowserContext& ctx);

}  // namespace quorvel::shell
