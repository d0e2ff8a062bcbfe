// The gold set: a labelled collection of saved pages in JSON Lines form, one row per page, with the page
// files beside the gold file. Read whole by the "eval" and "features" tools and scored one row at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/report/provenance_report.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel::analysis {

// A page file of the set is read like "scan" reads its file: at most this many bytes, a cut character at
// the end dropped.
inline constexpr std::size_t kGoldPageReadLimit = 6'000'000;

struct Labels {
  std::optional<bool> ai_built, slop, spoof;  // none: no label for that head
};

struct GoldRow {
  std::string id;
  std::string url;
  std::string html;                 // path of the saved HTML file
  std::optional<std::string> text;  // path of the visible-text file
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> resources;
  Labels labels;
  std::string stratum;
  std::optional<std::string> builder;
  std::string split;
  std::string captured;
  std::map<std::string, base::json> provenance;  // every other top-level key, by key
};

// The rows of the gold file in file order, or the first failure: "opening {path}: {error}", "stream did
// not contain valid UTF-8", or "{path}:{line}: {message}".
base::Result<std::vector<GoldRow>> read_gold_rows(const std::string& gold_path);

// One row of a gold file, as read_gold_rows parses each line.
base::Result<GoldRow> parse_gold_row(std::string_view line);

// The folder the row paths are resolved against: the folder part of the gold path as typed, "." without one.
std::filesystem::path gold_folder(const std::string& gold_path);

// One file named by a row, joined to the gold folder: "{id}: reading {path}: {error}" on failure.
base::Result<std::string> read_row_file(const std::filesystem::path& folder, const GoldRow& row,
                                        const std::string& relative);

// The report of the row's page, analysed with the process's model bundle.
base::Result<ProvenanceReport> score_gold_row(const std::filesystem::path& folder, const GoldRow& row);

}  // namespace quorvel::analysis
