#include "library/history_panel.h"

#include <algorithm>
#include <cstdio>

#include "chrome/helpers.h"
#include "store/history.h"
#include "store/history_pages.h"
#include "text/unicode.h"
#include "url/predicates.h"

namespace quorvel::library {

namespace {

using base::json;

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

base::Error bad(std::string what) { return base::Error(std::move(what)); }

const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Result<std::optional<int64_t>> optional_i64(const json& obj, const char* name) {
  const json* v = member(obj, name);
  if (!v) return std::optional<int64_t>();
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return std::optional<int64_t>(static_cast<int64_t>(v->get<uint64_t>()));
  }
  if (v->is_number_integer() && !v->is_number_unsigned()) return std::optional<int64_t>(v->get<int64_t>());
  return std::unexpected(bad(std::string("\"") + name + "\" must be an integer"));
}

base::Result<std::optional<uint32_t>> optional_u32(const json& obj, const char* name) {
  auto v = optional_i64(obj, name);
  if (!v) return std::unexpected(v.error());
  if (*v && (**v < 0 || **v > static_cast<int64_t>(UINT32_MAX))) {
    return std::unexpected(bad(std::string("\"") + name + "\" must be an unsigned 32-bit integer"));
  }
  if (!*v) return std::optional<uint32_t>();
  return std::optional<uint32_t>(static_cast<uint32_t>(**v));
}

base::Result<std::optional<bool>> optional_bool(const json& obj, const char* name) {
  const json* v = member(obj, name);
  if (!v) return std::optional<bool>();
  if (!v->is_boolean()) return std::unexpected(bad(std::string("\"") + name + "\" must be true or false"));
  return std::optional<bool>(v->get<bool>());
}

json req_json(std::optional<uint32_t> req) { return req ? json(*req) : json(nullptr); }

}  // namespace

std::optional<int64_t> history_range_span(HistoryRange r) {
  switch (r) {
    case HistoryRange::Hour: return 3'600'000;
    case HistoryRange::Day: return 86'400'000;
    case HistoryRange::Week: return 604'800'000;
    case HistoryRange::All: return std::nullopt;
  }
  return std::nullopt;
}

uint32_t settle_history_limit(std::optional<uint32_t> limit) {
  if (!limit) return kDefaultHistoryPage;
  return std::clamp<uint32_t>(*limit, 1, kMaxHistoryPage);
}

base::Result<HistoryCommand> decode_history_command(const json& command) {
  if (!command.is_object()) return std::unexpected(bad("not an object"));
  const json* cmd = member(command, "cmd");
  if (!cmd || !cmd->is_string()) return std::unexpected(bad("missing \"cmd\""));
  const std::string& name = cmd->get_ref<const std::string&>();
  if (name == "history.search") {
    history_cmd::Search s;
    if (const json* q = member(command, "q")) {
      if (!q->is_string()) return std::unexpected(bad("\"q\" must be a text"));
      s.q = q->get<std::string>();
    }
    auto before = optional_i64(command, "before_ms");
    auto before_id = optional_i64(command, "before_id");
    auto limit = optional_u32(command, "limit");
    auto req = optional_u32(command, "req");
    for (const base::Error* e : {before ? nullptr : &before.error(), before_id ? nullptr : &before_id.error(),
                                 limit ? nullptr : &limit.error(), req ? nullptr : &req.error()}) {
      if (e) return std::unexpected(*e);
    }
    s.before_ms = *before;
    s.before_id = *before_id;
    s.limit = *limit;
    s.req = *req;
    return s;
  }
  if (name == "history.delete_url") {
    const json* u = member(command, "url");
    if (!u || !u->is_string()) return std::unexpected(bad("missing \"url\""));
    return history_cmd::DeleteUrl{u->get<std::string>()};
  }
  if (name == "history.clear") {
    const json* range = member(command, "range");
    if (!range || !range->is_string()) return std::unexpected(bad("missing \"range\""));
    history_cmd::Clear c;
    c.range_text = range->get<std::string>();
    if (c.range_text == "hour") c.range = HistoryRange::Hour;
    else if (c.range_text == "day") c.range = HistoryRange::Day;
    else if (c.range_text == "week") c.range = HistoryRange::Week;
    else if (c.range_text == "all") c.range = HistoryRange::All;
    else return std::unexpected(bad("unknown range " + c.range_text));
    auto site = optional_bool(command, "site_data");
    if (!site) return std::unexpected(site.error());
    auto history = optional_bool(command, "history");
    if (!history) return std::unexpected(history.error());
    c.site_data = site->value_or(false);
    c.history = history->value_or(true);
    return c;
  }
  return std::unexpected(bad("unknown command " + name));
}

void HistoryPanel::handle_history_command(const json& command) {
  recorder_.post_history_job();
  auto decoded = decode_history_command(command);
  if (!decoded) {
    print_line("ignored history command: " + decoded.error().to_string());
    return;
  }
  if (auto* s = std::get_if<history_cmd::Search>(&*decoded)) return search(std::move(*s));
  if (auto* d = std::get_if<history_cmd::DeleteUrl>(&*decoded)) return delete_url(*d);
  clear(std::get<history_cmd::Clear>(std::move(*decoded)));
}

void HistoryPanel::search(history_cmd::Search s) {
  std::string q(text::trim_white_space(s.q));
  // A visit id means nothing without the millisecond it belongs to.
  if (q.size() > kMaxHistoryQueryBytes || (s.before_ms && *s.before_ms < 1) || (s.before_id && !s.before_ms)) {
    print_line("ignored history.search: invalid arguments");
    return;
  }
  const store::ProfileStore* db = host_.store();
  json req = req_json(s.req);
  if (db == nullptr) {
    host_.post_to_chrome(store::unavailable_history_results(&req));
    return;
  }
  store::HistoryPageRequest request;
  request.before_ms = s.before_ms;
  request.before_id = s.before_id;
  request.query = std::move(q);
  request.limit = settle_history_limit(s.limit);
  request.include_page_text = host_.setting_enabled("content_search") && host_.setting_enabled("history_enabled");
  store::query_history_page_job(*db, std::move(request),
                                [weak = weak_from_this(), req](store::ContextRef, base::Result<store::HistoryPage> page) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->host_.post_to_chrome(store::history_results_message(page, &req));
                                });
}

void HistoryPanel::delete_url(const history_cmd::DeleteUrl& d) {
  if (d.url.size() > kMaxHistoryUrlBytes || !url::is_http_url(d.url)) {
    print_line("ignored history.delete_url: invalid URL");
    return;
  }
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) return;
  store::delete_history_url_job(*db, d.url);
  store::spawn_db_truncate_thread(*db);
}

void HistoryPanel::clear(history_cmd::Clear c) {
  recorder_.clear_recent_visits();
  host_.forget_recent_titles();
  if (!c.site_data) return clear_history_part(c, false);
  host_.clear_all_browsing_data([weak = weak_from_this(), c](base::Status done) {
    auto self = weak.lock();
    if (!self) return;
    if (!done) {
      print_line("clearing site data failed: " + done.error().to_string());
      self->host_.post_to_chrome(chrome::post_toast(kClearSiteDataFailed, chrome::kToastError));
    }
    self->clear_history_part(c, done.has_value());
  });
}

void HistoryPanel::clear_history_part(const history_cmd::Clear& c, bool site_data_cleared) {
  json message = {{"type", "history.cleared"}, {"range", c.range_text}, {"site_data", site_data_cleared},
                  {"history", c.history}};
  if (!c.history) {
    host_.post_to_chrome(message);
    return;
  }
  host_.clear_website_data();
  std::optional<int64_t> cutoff;
  if (auto span = history_range_span(c.range)) cutoff = host_.now_ms() - *span;
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) {
    host_.post_to_chrome(chrome::post_toast(kHistoryUnavailable, chrome::kToastError));
    return;
  }
  store::clear_history_job(*db, cutoff, std::move(message),
                           [weak = weak_from_this()](store::ContextRef, store::HistoryCleared cleared) {
                             if (auto self = weak.lock()) self->on_history_cleared(std::move(cleared));
                           });
}

void HistoryPanel::on_history_cleared(store::HistoryCleared cleared) {
  if (!cleared.outcome) {
    store::report_clear_history_failure(cleared.outcome.error());
    host_.post_to_chrome(chrome::post_toast(store::kClearHistoryFailedNotice, chrome::kToastError));
    return;
  }
  if (cleared.all) host_.forget_site_rules_and_corrections();
  host_.post_to_chrome(cleared.reply);
}

}  // namespace quorvel::library
