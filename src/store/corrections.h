// Three small per-host stores: the user's verdict corrections (with their JSON-lines export), site rules
// and per-site zoom levels. Writes answer nothing (a failure becomes one standard-error line); reads post
// their result to the main thread. The browser builds its index of corrections from these rows in
// verdict/correction_index.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

struct VerdictCorrection {
  std::string host;
  std::string head;  // "ai_built", "slop" or "spoof"
  bool label = false;
  int64_t created_ms = 0;
  std::optional<uint8_t> score;
  std::optional<std::string> evidence;  // "fingerprint" or "indirect"
};

// The page's score and the kind of evidence when the correction was made; stored together or not at all.
struct CorrectionContext {
  uint8_t score = 0;
  std::string evidence;
};

struct SiteRule {
  std::string host;
  std::string rule;  // "always_show" or "no_score"
};

// In created_ms order; the first failing row fails the whole read.
base::Result<std::vector<VerdictCorrection>> read_all_corrections(Connection& conn);
// Stores (label present) or withdraws (label absent) one correction. Fails with "unknown verdict <head>".
base::Status set_correction(Connection& conn, const std::string& host, const std::string& head,
                            std::optional<bool> label, int64_t created_ms,
                            const std::optional<CorrectionContext>& context);

base::Result<std::vector<SiteRule>> read_site_rules(Connection& conn);
// Adds (renewing its time) or removes a rule. Fails with "unknown site rule <rule>".
base::Status set_site_rule(Connection& conn, const std::string& host, const std::string& rule, bool enabled);

// 100 % (within one machine epsilon of 1.0) is not stored. Fails with "invalid zoom level" unless the level
// is finite and above zero.
base::Status set_site_zoom(Connection& conn, const std::string& host, double level);
// Nothing when the host has no stored level.
base::Result<std::optional<double>> read_site_zoom(Connection& conn, const std::string& host);

// Job forms. The request functions do nothing without a store.
void set_correction_job(const ProfileStore& store, std::string host, std::string head, std::optional<bool> label,
                        int64_t created_ms, std::optional<CorrectionContext> context);
void set_site_rule_job(const ProfileStore& store, std::string host, std::string rule, bool enabled);
void set_site_zoom_job(const ProfileStore& store, std::string host, double level);

using CorrectionsLoaded =
    std::move_only_function<void(ContextRef, base::Result<std::vector<VerdictCorrection>>)>;
using SiteRulesLoaded = std::move_only_function<void(ContextRef, base::Result<std::vector<SiteRule>>)>;
void request_corrections(const ProfileStore* store, CorrectionsLoaded then);
void request_site_rules(const ProfileStore* store, SiteRulesLoaded then);

// The tab that asked, handed back untouched with the outcome.
struct ZoomRequestContext {
  std::string host;
  uint64_t tab_id = 0;
  uint8_t tab_marker = 0;
};
using SiteZoomRead =
    std::move_only_function<void(ContextRef, ZoomRequestContext, base::Result<std::optional<double>>)>;
void read_site_zoom_job(const ProfileStore& store, std::string host, ZoomRequestContext context, SiteZoomRead then);

// Receives each exported line; a failure stops the export with that error.
using ByteSink = std::function<base::Status(std::string_view)>;

// Opens "profile.sqlite" in `profile_dir` without a database thread (migrating an older file) and writes
// every correction as one compact JSON object and "\n", in created_ms order. Returns the number of lines.
// Fails with "no local data directory" without a folder and "no Quorvel profile at <path>" when the file
// is missing (no file is created).
base::Result<std::size_t> export_corrections_jsonl(const std::optional<std::filesystem::path>& profile_dir,
                                                   const ByteSink& out);

// One exported line without its newline: {"host","head","label","created_ms","score","evidence"}.
std::string correction_json_line(const VerdictCorrection& c);

}  // namespace quorvel::store
