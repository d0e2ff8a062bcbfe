// The search-results page messages: "serp" (the results the page's script found) fills the tab's search
// state and remembers host-only verdicts; "serp_show" reveals a host the labels hid.
#pragma once

#include <string_view>

#include "verdict/page_report.h"
#include "verdict/presentation_host.h"

namespace quorvel::verdict {

void serp_results_message(PresentationHost& host, TabId tab, const SerpMessage& message);
void serp_show(PresentationHost& host, TabId tab, std::string_view result_host);
// Google's, DuckDuckGo's and Bing's image-search addresses (the host already lower-cased).
bool is_image_search(const url::Url& address, std::string_view host);

}  // namespace quorvel::verdict
