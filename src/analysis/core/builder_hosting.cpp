/*
 * Finds the builder hosting row for a bare host or for a whole URL, the second by extracting and
 * lower-casing the host and passing it to the first.
 */
#include "analysis/core/builder_hosting.h"

#include "analysis/core/text_helpers.h"
#include "text/unicode.h"
#include "url/url.h"

namespace quorvel::analysis {

const BuilderHostRow* builder_for_host(std::string_view host) {
  std::string dotted = "." + normalize_host(host);
  for (const BuilderHostRow& row : builder_host_rows()) {
    // Table order decides when several suffixes fit.
    if (std::string_view(dotted).ends_with(row.suffix)) return &row;
  }
  return nullptr;
}

std::optional<BuilderHostMatch> builder_from_url(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed || !parsed->has_host()) return std::nullopt;
  std::string host = text::to_lower_full(parsed->hostname());
  if (host.empty()) return std::nullopt;
  const BuilderHostRow* row = builder_for_host(host);
  if (!row) return std::nullopt;
  // The row points into the static table, not into the host string, so moving the host leaves it
  // valid.
  return BuilderHostMatch{std::move(host), row};
}

}  // namespace quorvel::analysis
