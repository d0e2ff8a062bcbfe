// The page scripts of verdict presentation, with the engine-host table filled in: the content filter, and
// the search-results script assembled from its extracting and labelling halves. The page-script
// assembler still fills the sign-in host list (/*@SENSITIVE@*/) and puts the run's namespace in place of
// "__quorvel"; both are injected at document start into top-level frames, in the page's own script world.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::verdict {

std::string content_filter_script();
// One function body: the extracting half (which leaves its state in `serp`, null off results pages),
// then the labelling half.
std::string search_results_script(std::string_view extract_half);

}  // namespace quorvel::verdict
