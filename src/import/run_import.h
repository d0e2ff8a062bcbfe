// One read of one source: the order of the readers, the running notice, the visit filter and the two size
// caps. A pure reader: it touches no database of ours and no browser state, and returns everything it read
// or an error.
#pragma once

#include "import/import_source.h"
#include "import/imported_data.h"

namespace quorvel::import {

inline constexpr std::string_view kNeedsSafariAccess = "Quorvel needs access to Safari's folder first.";

// Until the library's history rules are linked in: web addresses (http, https with a host) that are not
// sign-in pages of the large identity providers.
bool basic_history_url_filter(std::string_view url);

struct RunOptions {
  VisitUrlFilter accept_visit = basic_history_url_filter;
};

base::Result<ImportedData> run_import(const ImportSource& source, const ReadRequest& req,
                                      const RunOptions& options = {});

}  // namespace quorvel::import
