/*
 * Sorts a fingerprint needle into its matching kind by prefix, ending or content; the tests
 * overlap, so their order decides.
 */
#include "analysis/core/fingerprint_kind.h"

namespace quorvel::analysis {

FingerprintKind classify_fingerprint(std::string_view n) {
  if (n.size() >= 5 && n.starts_with("data-")) return FingerprintKind::attribute;
  if (n.starts_with("made with ") || n.starts_with("built with ") || n.starts_with("edit with ") ||
      n.starts_with("made in "))
    return FingerprintKind::badge;
  if (n.starts_with("js:")) return FingerprintKind::marker;
  if (n.starts_with("/")) return FingerprintKind::path;
  // "/a.js" was already taken as a path; "a.js" is a file name, while "cdn.b.dev/a.js" has a slash
  // and goes on to the host test.
  if (n.find('/') == std::string_view::npos && n.ends_with(".js")) return FingerprintKind::file_name;
  for (std::string_view marker : {".com", ".co", ".app", ".sh", ".io", ".new", ".dev"})
    if (n.find(marker) != std::string_view::npos) return FingerprintKind::host;
  return FingerprintKind::text;
}

}  // namespace quorvel::analysis
