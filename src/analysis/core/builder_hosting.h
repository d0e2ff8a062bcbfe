// Lookups in the builder hosting table: whether a host is on an AI builder's hosting, and whose.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/core/builder_data.h"

namespace quorvel::analysis {

// The first row whose suffix the host ends with, after trailing dots are removed, ASCII letters
// lower-cased and a "." put in front (so the bare domain of a row matches it too).
const BuilderHostRow* builder_for_host(std::string_view host);

struct BuilderHostMatch {
  std::string host;  // the URL's host, lower-cased
  const BuilderHostRow* row;
};

// The host of an absolute URL of any scheme and its row; nothing for relative addresses, addresses without
// a host and hosts of no row.
std::optional<BuilderHostMatch> builder_from_url(std::string_view address);

}  // namespace quorvel::analysis
