// How a fingerprint row's needle is matched, decided by the needle's shape.
#pragma once

#include <string_view>

namespace quorvel::analysis {

enum class FingerprintKind {
  attribute,  // "data-..." : an element outside quoted markup has the attribute
  badge,      // "made with ...", "built with ...", "edit with ...", "made in ...": text of a link to the builder
  marker,     // "js:...": a page-global marker among the resources
  path,       // "/...": an asset path contains it (ending in "/") or equals it
  file_name,  // "x.js" without "/": a piece of an asset path
  host,       // holds ".com", ".co", ".app", ".sh", ".io", ".new" or ".dev": an asset host (and path)
  text,       // anything else: a word in the markup text
};

FingerprintKind classify_fingerprint(std::string_view needle);

}  // namespace quorvel::analysis
