#include "store/corrections.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "store/open.h"
#include "store/stored_values.h"

namespace quorvel::store {

namespace {

bool is_known_head(std::string_view head) { return head == "ai_built" || head == "slop" || head == "spoof"; }
bool is_known_rule(std::string_view rule) { return rule == "always_show" || rule == "no_score"; }

}  // namespace

base::Result<std::vector<VerdictCorrection>> read_all_corrections(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT host, head, label, created_ms, score, evidence FROM verdict_corrections ORDER BY created_ms");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<VerdictCorrection> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    VerdictCorrection c;
    c.host = stmt->column_text(0);
    c.head = stmt->column_text(1);
    c.label = stmt->column_int64(2) != 0;
    c.created_ms = stmt->column_int64(3);
    if (stmt->column_type(4) == SQLITE_INTEGER) {
      int64_t score = stmt->column_int64(4);
      if (score >= 0 && score <= 255) c.score = static_cast<uint8_t>(score);
    }
    if (!stmt->column_is_null(5)) c.evidence = stmt->column_text(5);
    out.push_back(std::move(c));
  }
  return out;
}

base::Status set_correction(Connection& conn, const std::string& host, const std::string& head,
                            std::optional<bool> label, int64_t created_ms,
                            const std::optional<CorrectionContext>& context) {
  if (!is_known_head(head)) return base::fail("unknown verdict " + head);
  if (!label) {
    auto stmt = conn.prepare("DELETE FROM verdict_corrections WHERE host = ?1 AND head = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, host).bind(2, head);
    return stmt->run();
  }
  auto stmt = conn.prepare(
      "INSERT INTO verdict_corrections (host, head, label, created_ms, score, evidence) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(host, head) DO UPDATE SET label = excluded.label, created_ms = excluded.created_ms, "
      "score = excluded.score, evidence = excluded.evidence");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, host).bind(2, head).bind(3, *label ? 1 : 0).bind(4, created_ms);
  if (context) {
    stmt->bind(5, static_cast<int64_t>(context->score)).bind(6, context->evidence);
  } else {
    stmt->bind(5, nullptr).bind(6, nullptr);
  }
  return stmt->run();
}

base::Result<std::vector<SiteRule>> read_site_rules(Connection& conn) {
  auto stmt = conn.prepare("SELECT host, rule FROM site_rules ORDER BY created_ms");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<SiteRule> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.push_back({stmt->column_text(0), stmt->column_text(1)});
  }
  return out;
}

base::Status set_site_rule(Connection& conn, const std::string& host, const std::string& rule, bool enabled) {
  const int64_t created_ms = stored_now_ms();
  if (!is_known_rule(rule)) return base::fail("unknown site rule " + rule);
  auto stmt = enabled ? conn.prepare(
                            "INSERT INTO site_rules (host, rule, created_ms) VALUES (?1, ?2, ?3) "
                            "ON CONFLICT(host, rule) DO UPDATE SET created_ms = excluded.created_ms")
                      : conn.prepare("DELETE FROM site_rules WHERE host = ?1 AND rule = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, host).bind(2, rule);
  if (enabled) stmt->bind(3, created_ms);
  return stmt->run();
}

base::Status set_site_zoom(Connection& conn, const std::string& host, double level) {
  if (!std::isfinite(level) || !(level > 0.0)) return base::fail("invalid zoom level");
  if (std::fabs(level - 1.0) < std::numeric_limits<double>::epsilon()) {
    auto stmt = conn.prepare("DELETE FROM site_zoom WHERE host = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, host);
    return stmt->run();
  }
  auto stmt = conn.prepare(
      "INSERT INTO site_zoom (host, level) VALUES (?1, ?2) ON CONFLICT(host) DO UPDATE SET level = excluded.level");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, host).bind(2, level);
  return stmt->run();
}

base::Result<std::optional<double>> read_site_zoom(Connection& conn, const std::string& host) {
  auto stmt = conn.prepare("SELECT level FROM site_zoom WHERE host = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, host);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<double>();
  return std::optional<double>(stmt->column_double(0));
}

void set_correction_job(const ProfileStore& store, std::string host, std::string head, std::optional<bool> label,
                        int64_t created_ms, std::optional<CorrectionContext> context) {
  submit_db_write(store, [host = std::move(host), head = std::move(head), label, created_ms,
                          context = std::move(context)](Connection& c) {
    return set_correction(c, host, head, label, created_ms, context);
  });
}

void set_site_rule_job(const ProfileStore& store, std::string host, std::string rule, bool enabled) {
  submit_db_write(store, [host = std::move(host), rule = std::move(rule), enabled](Connection& c) {
    return set_site_rule(c, host, rule, enabled);
  });
}

void set_site_zoom_job(const ProfileStore& store, std::string host, double level) {
  submit_db_write(store, [host = std::move(host), level](Connection& c) { return set_site_zoom(c, host, level); });
}

void request_corrections(const ProfileStore* store, CorrectionsLoaded then) {
  if (!store) return;
  submit_db_query(*store, [](Connection& c) { return read_all_corrections(c); }, std::move(then));
}

void request_site_rules(const ProfileStore* store, SiteRulesLoaded then) {
  if (!store) return;
  submit_db_query(*store, [](Connection& c) { return read_site_rules(c); }, std::move(then));
}

void read_site_zoom_job(const ProfileStore& store, std::string host, ZoomRequestContext context, SiteZoomRead then) {
  submit_db_query(
      store, [host = std::move(host)](Connection& c) { return read_site_zoom(c, host); },
      [context = std::move(context), then = std::move(then)](shell::BrowserContext& ctx, auto result) mutable {
        then(std::ref(ctx), std::move(context), std::move(result));
      });
}

std::string correction_json_line(const VerdictCorrection& c) {
  base::ordered_json line = base::ordered_json::object();
  line["host"] = c.host;
  line["head"] = c.head;
  line["label"] = c.label;
  line["created_ms"] = c.created_ms;
  line["score"] = c.score ? base::ordered_json(static_cast<int>(*c.score)) : base::ordered_json(nullptr);
  line["evidence"] = c.evidence ? base::ordered_json(*c.evidence) : base::ordered_json(nullptr);
  return base::dump_compact(line);
}

base::Result<std::size_t> export_corrections_jsonl(const std::optional<std::filesystem::path>& profile_dir,
                                                   const ByteSink& out) {
  if (!profile_dir) return base::fail("no local data directory");
  const std::filesystem::path db_path = *profile_dir / kProfileDbName;
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::fail("no Quorvel profile at " + db_path.string());
  }
  auto conn = open_and_migrate(db_path);
  if (!conn) return std::unexpected(conn.error());
  auto rows = read_all_corrections(*conn);
  if (!rows) return std::unexpected(rows.error());
  std::size_t lines = 0;
  for (const auto& c : *rows) {
    std::string text = correction_json_line(c);
    text += '\n';
    if (auto written = out(text); !written) return std::unexpected(written.error());
    ++lines;
  }
  return lines;
}

}  // namespace quorvel::store
