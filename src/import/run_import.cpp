#include "import/run_import.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "import/bookmark_html.h"
#include "import/chromium_reader.h"
#include "import/firefox_reader.h"
#include "import/safari_reader.h"
#include "library/history_url.h"

namespace quorvel::import {

bool history_url_accepted(std::string_view url) { return library::normalize_history_url(url).has_value(); }

base::Result<ImportedData> run_import(const ImportSource& source, const ReadRequest& request, const RunOptions& options) {
  if (source.needs_access) return base::fail(std::string(kNeedsSafariAccess));
  ReadRequest req = request;
  req.source_running = req.source_running || source.running;
  ImportedData data;
  if (req.history && source.running) {
    data.warnings.push_back(base::fill_placeholders(
        "{0} is running. History is read from a copy and may miss the last few minutes.", {source.browser_label}));
  }
  base::Status read = std::visit(
      [&](const auto& loc) -> base::Status {
        using T = std::decay_t<decltype(loc)>;
        if constexpr (std::is_same_v<T, ChromiumLocation>) {
          return read_chromium_source(source, loc, req, data);
        } else if constexpr (std::is_same_v<T, FirefoxLocation>) {
          return read_firefox_source(loc, req, data);
        } else if constexpr (std::is_same_v<T, SafariLocation>) {
          return read_safari_source(loc, req, data);
        } else {
          if (!req.bookmarks) return {};
          auto nodes = read_bookmark_html_file(loc.file);
          if (!nodes) return std::unexpected(nodes.error());
          for (auto& n : *nodes) data.bookmarks.push_back(std::move(n));
          return {};
        }
      },
      source.location);
  if (!read) return std::unexpected(read.error());
  if (req.cancelled()) return std::unexpected(cancelled_error());
  if (options.accept_visit) {
    // Browsers give every visit of an address with it: each address is judged once.
    std::vector<char> keep(data.visits.size());
    {
      std::unordered_map<std::string_view, bool> accepted;
      for (std::size_t i = 0; i < data.visits.size(); ++i) {
        auto [at, first] = accepted.try_emplace(data.visits[i].url, false);
        if (first) at->second = options.accept_visit(data.visits[i].url);
        keep[i] = at->second ? 1 : 0;
      }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < data.visits.size(); ++i) {
      if (!keep[i]) continue;
      if (kept != i) data.visits[kept] = std::move(data.visits[i]);
      ++kept;
    }
    data.visits.resize(kept);
  }
  std::size_t budget = kMaxBookmarkNodes;
  if (cap_bookmark_tree(data.bookmarks, budget)) {
    data.warnings.push_back(base::fill_placeholders("Only the first {0} bookmarks are imported.",
                                                    {format_count(kMaxBookmarkNodes)}));
  }
  return data;
}

}  // namespace quorvel::import
