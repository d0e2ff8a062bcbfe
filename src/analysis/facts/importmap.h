// The module addresses a page loads through its import maps.
#pragma once

#include <string>
#include <vector>

#include "analysis/facts/page_facts.h"

namespace quorvel::analysis {

struct ImportMapping {
  std::string specifier;
  std::string address;
};

// Every (specifier, address) pair of the page's <script type="importmap"> elements (outside quoted nodes),
// from their "imports" object and each object inside "scopes", in document order. Malformed or deeply
// nested maps give nothing; at most a few maps and entries are read.
std::vector<ImportMapping> importmap_mappings(const PageFacts& facts);

// The addresses of the same pairs, in the same order.
std::vector<std::string> importmap_addresses(const PageFacts& facts);

// The module specifiers (the keys) of the same maps' "imports" and "scopes" objects, in the same order.
std::vector<std::string> importmap_specifiers(const PageFacts& facts);

}  // namespace quorvel::analysis
