// One read of one source: the order of the readers, the running notice, the visit filter and the two size
// caps. A pure reader: it touches no database of ours and no browser state, and returns everything it read
// or an error.
#pragma once

#include "import/import_source.h"
#include "import/imported_data.h"

namespace quorvel::import {

inline constexpr std::string_view kNeedsSafariAccess = "Quorvel needs access to Safari's folder first.";

// The addresses history stores at all (library::normalize_history_url gives them a form).
bool history_url_accepted(std::string_view url);

struct RunOptions {
  VisitUrlFilter accept_visit = history_url_accepted;
};

base::Result<ImportedData> run_import(const ImportSource& source, const ReadRequest& req,
                                      const RunOptions& options = {});

}  // namespace quorvel::import
