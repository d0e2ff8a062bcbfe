// The module addresses a page loads through its import maps.
#pragma once

#include <string>
#include <vector>

#include "analysis/page_facts.h"

namespace quorvel::analysis {

// The addresses named by the page's <script type="importmap"> elements (outside quoted nodes): every string
// value of their "imports" object and of each object inside "scopes", in document order. Malformed or
// deeply nested maps give nothing; at most a few maps and entries are read.
std::vector<std::string> importmap_addresses(const PageFacts& facts);

// The module specifiers (the keys) of the same maps' "imports" and "scopes" objects, in the same order.
std::vector<std::string> importmap_specifiers(const PageFacts& facts);

}  // namespace quorvel::analysis
