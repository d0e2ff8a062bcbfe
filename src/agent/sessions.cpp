/*
 * Keeps the table of assistant sessions and checks the data that enters it. Identities and
 * controller records arrive as JSON and are turned into checked values or an error text. A session
 * is found by its identity's connection string; begin() raises its busy count and end() lowers it,
 * so the two calls must be paired. The busy count and the last activity time together decide when
 * a session expires, both when begin() prunes the table and when the listing is built.
 */
#include "agent/sessions.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "url/url.h"

namespace quorvel::agent {
namespace {

// A number held as a signed integer is accepted when it is not negative; a negative, fractional or
// non-numeric value counts as no tab, not as an error.
std::optional<uint64_t> tab_number(const base::json& args, std::string_view name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  int64_t v = it->get<int64_t>();
  return v >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(v)) : std::nullopt;
}

// A member of the wrong type reads as absent, so callers fall back to their default instead of
// failing.
std::optional<std::string> string_member(const base::json& args, std::string_view name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The control characters listed here are already gone when clean_text() asks, since it drops them
// before trimming.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Control characters dropped, the first 120 characters kept, white space trimmed at both ends.
std::string clean_text(std::string_view s) {
  std::vector<char32_t> kept;
  // The limit counts kept code points, not bytes, and applies before trimming: 5 leading spaces
  // followed by 130 letters keep 120 characters and end as 115 letters.
  for (std::size_t pos = 0; pos < s.size() && kept.size() < kMaxControllerTextChars;) {
    auto ch = base::decode_utf8(s, pos);
    // Advancing by at least one byte keeps the loop from standing still if the decoder reports a
    // length of 0.
    pos += std::max<std::size_t>(1, ch.len);
    if (ch.cp < 32 || (ch.cp >= 127 && ch.cp <= 159)) continue;
    kept.push_back(ch.cp);
  }
  std::size_t begin = 0, end = kept.size();
  while (begin < end && is_white_space(kept[begin])) ++begin;
  while (end > begin && is_white_space(kept[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) base::append_utf8(out, kept[i]);
  return out;
}

// An absent value becomes an explicit null, so the member is present in the listing either way.
base::json opt_json(const std::optional<base::json>& v) { return v ? *v : base::json(nullptr); }
base::json opt_tab(const std::optional<uint64_t>& v) { return v ? base::json(*v) : base::json(nullptr); }

}  // namespace

// Absent optional members are written as null, which identity_from_json() reads back as absent.
base::json Identity::to_json() const {
  return base::json{{"connection", connection},
                    {"provider", provider},
                    {"session_id", session_id ? base::json(*session_id) : base::json(nullptr)},
                    {"title", title},
                    {"url", url ? base::json(*url) : base::json(nullptr)}};
}

std::expected<Identity, std::string> identity_from_json(const base::json& value) {
  // The order matters twice: it is the order of the array form, and the first three names are the
  // required members while the last two are optional.
  static constexpr const char* kNames[] = {"connection", "provider", "title", "session_id", "url"};
  std::array<const base::json*, 5> members{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      auto it = value.find(kNames[i]);
      members[i] = it == value.end() ? nullptr : &*it;
    }
  } else if (value.is_array() && value.size() == 5) {
    // The array form needs all five places; an absent session_id or url is given there as null.
    for (std::size_t i = 0; i < 5; ++i) members[i] = &value[i];
  } else {
    return std::unexpected("invalid type: expected struct Identity");
  }
  Identity id;
  std::string* required[] = {&id.connection, &id.provider, &id.title};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!members[i]) return std::unexpected(std::string("missing field `") + kNames[i] + "`");
    if (!members[i]->is_string()) return std::unexpected(std::string("invalid type for `") + kNames[i] + "`: expected a string");
    *required[i] = members[i]->get<std::string>();
  }
  std::optional<std::string>* optional[] = {&id.session_id, &id.url};
  for (std::size_t i = 3; i < 5; ++i) {
    if (!members[i] || members[i]->is_null()) continue;
    if (!members[i]->is_string()) return std::unexpected(std::string("invalid type for `") + kNames[i] + "`: expected a string");
    *optional[i - 3] = members[i]->get<std::string>();
  }
  return id;
}

bool is_https_session_link(std::string_view text) {
  if (text.size() > kMaxSessionLinkBytes) return false;
  auto u = url::Url::parse(text);
  if (!u || u->has_credentials()) return false;
  if (u->scheme() == "https") return u->has_host() && !u->host_serialized().empty();
  if (u->scheme() != "codex" || u->host_serialized() != "threads") return false;
  if (!u->search().empty() || !u->hash().empty()) return false;
  std::string path = u->pathname();
  if (path.size() < 2 || path[0] != '/') return false;
  return std::all_of(path.begin() + 1, path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Gives the error text, or none when the identity is acceptable. Limits are in bytes, so accented
// letters use up more than one each. An empty provider is allowed, an empty connection or title is
// not.
std::optional<std::string> validate_identity(const Identity& id) {
  if (id.connection.empty() || id.connection.size() > kMaxConnectionBytes || id.title.empty() ||
      id.title.size() > kMaxTitleBytes || id.provider.size() > kMaxProviderBytes ||
      (id.session_id && id.session_id->size() > kMaxSessionIdBytes)) {
    return "Session identity is missing or too long.";
  }
  if (id.url && !is_https_session_link(*id.url)) return "Session link must be an HTTPS URL or a Codex thread link.";
  return std::nullopt;
}

std::expected<base::json, std::string> controller_json(const base::json& input) {
  base::json result = base::json::object();
  if (input.is_object()) {
    for (const char* name : {"client", "model", "provider", "transport"}) {
      auto it = input.find(name);
      if (it == input.end() || it->is_null()) continue;
      if (!it->is_string()) return std::unexpected(std::string("Controller ") + name + " must be a string.");
      std::string text = clean_text(it->get<std::string>());
      if (!text.empty()) result[name] = std::move(text);
    }
  }
  // Input that is not an object also ends here, because nothing was copied into the result. A
  // client that is null or blank after cleaning counts as missing too.
  if (!result.contains("client")) return std::unexpected("Controller client name is required.");
  auto usage_it = input.find("usage");
  if (usage_it != input.end() && !usage_it->is_null()) {
    if (!usage_it->is_object()) return std::unexpected("Controller usage must be an object.");
    base::json usage = base::json::object();
    for (const char* name : {"input_tokens", "output_tokens", "total_tokens", "requests"}) {
      auto it = usage_it->find(name);
      // Unlike the text members above, a count given as null is not skipped: it fails the integer
      // test below.
      if (it == usage_it->end()) continue;
      bool ok = it->is_number_unsigned() ? it->get<uint64_t>() <= kMaxSafeInteger
                                         : it->is_number_integer() && it->get<int64_t>() >= 0;
      if (!ok) return std::unexpected(std::string("Controller usage ") + name + " must be a nonnegative safe integer.");
      usage[name] = it->get<uint64_t>();
    }
    // A total sent by the client is kept as it is, even if it differs from the sum. Without one,
    // 1200 input and 300 output tokens give 1500; with just one of the two, no total is made up.
    if (!usage.contains("total_tokens") && usage.contains("input_tokens") && usage.contains("output_tokens")) {
      uint64_t a = usage["input_tokens"], b = usage["output_tokens"];
      if (a + b > kMaxSafeInteger) return std::unexpected("Controller usage total_tokens exceeds the safe integer limit.");
      usage["total_tokens"] = a + b;
    }
    if (auto it = usage_it->find("cost_usd"); it != usage_it->end()) {
      if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0) {
        return std::unexpected("Controller usage cost_usd must be a nonnegative finite number.");
      }
      usage["cost_usd"] = it->get<double>();
    }
    // A usage object with none of the known members leaves no trace in the result.
    if (!usage.empty()) result["usage"] = std::move(usage);
  }
  return result;
}

// Returns an error text, or none once the session is recorded. The identity is checked before the
// table is touched, so a refused call neither prunes nor changes any session.
std::optional<std::string> SessionTable::begin(const BeginInput& input, int64_t now) {
  std::string operation = string_member(input.args, "operation").value_or("request");
  std::optional<uint64_t> tab = tab_number(input.args, "tab");
  if (!tab) tab = input.default_tab;
  std::optional<std::string> request = string_member(input.args, "request");
  if (auto error = validate_identity(input.identity)) return error;
  std::optional<SessionRequest> made;
  if (request) made = SessionRequest{tab, *request, operation, input.controller};
  // A session with running work stays however old it is; an idle one goes once exactly 600,000 ms
  // have passed since its last activity.
  std::erase_if(sessions_, [now](const AgentSession& s) { return s.busy == 0 && now - s.last_activity >= kSessionIdleMs; });
  for (auto& s : sessions_) {
    if (s.identity.connection != input.identity.connection) continue;
    s.identity = input.identity;
    s.operation = operation;
    // A call without a controller keeps the one known from before, whereas the tab is overwritten
    // even by none.
    if (input.controller) s.controller = input.controller;
    s.tab = tab;
    // Counts calls, not request names: a call without a "request" raises it too, so it can exceed
    // the size of the requests list.
    ++s.busy;
    if (made) {
      // The request keeps its own copy, so a later change of the session's controller does not
      // alter it.
      if (!made->controller) made->controller = s.controller;
      s.requests.push_back(std::move(*made));
    }
    s.last_activity = now;
    return std::nullopt;
  }
  // Known sessions are updated in place above, so the front is the one created first, not the one
  // least recently active.
  if (sessions_.size() >= kMaxSessions) sessions_.pop_front();
  AgentSession s;
  s.tab = tab;
  s.identity = input.identity;
  s.operation = operation;
  if (made) s.requests.push_back(std::move(*made));
  s.last_activity = now;
  s.controller = input.controller;
  s.busy = 1;
  sessions_.push_back(std::move(s));
  return std::nullopt;
}

// Closes what begin() opened, or drops the session with all its requests on "session.disconnect".
// An unknown connection is ignored.
void SessionTable::end(std::string_view op, std::string_view connection, const base::json& args, int64_t now) {
  if (op == "session.disconnect") {
    std::erase_if(sessions_, [&](const AgentSession& s) { return s.identity.connection == connection; });
    return;
  }
  std::optional<uint64_t> tab = tab_number(args, "tab");
  std::optional<std::string> request = string_member(args, "request");
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const AgentSession& s) { return s.identity.connection == connection; });
  if (it == sessions_.end()) return;
  if (request) {
    auto r = std::find_if(it->requests.begin(), it->requests.end(),
                          [&](const SessionRequest& q) { return q.request == *request; });
    // An unknown request name leaves the busy count alone, so ending the same request twice lowers
    // it once.
    if (r == it->requests.end()) return;
    // The session takes over the ended request's details, so that once idle it is listed with the
    // work that finished last. They are copied before the erase, which invalidates the iterator.
    it->tab = r->tab;
    it->operation = r->operation;
    it->controller = r->controller;
    it->requests.erase(r);
  }
  // The count is unsigned; without the test, a surplus end would wrap it to a huge number and the
  // session would never expire.
  if (it->busy > 0) --it->busy;
  // A tab named in the ending call wins over the one the request began with.
  if (tab) it->tab = tab;
  it->last_activity = now;
}

// Lists the most recently created session first, with one item per named request, or a single item
// for a session that has none.
base::json SessionTable::sessions_json(int64_t now) const {
  base::json items = base::json::array();
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    const AgentSession& s = *it;
    // Same test as in begin(), repeated because this const method cannot prune: an expired session
    // is hidden here until the next accepted begin() removes it.
    if (s.busy == 0 && now - s.last_activity >= kSessionIdleMs) continue;
    if (!s.requests.empty()) {
      for (const auto& r : s.requests) {
        items.push_back(base::json{{"identity", s.identity.to_json()},
                                   {"operation", r.operation},
                                   {"tab", opt_tab(r.tab)},
                                   {"controller", opt_json(r.controller)},
                                   {"busy", true},
                                   {"age_seconds", 0}});
      }
      continue;
    }
    // Reached with no named request, yet the session may still be busy through calls that gave no
    // name. Age is in whole seconds, so 90,500 ms gives 90, and it is never below 0.
    items.push_back(base::json{{"identity", s.identity.to_json()},
                               {"operation", s.operation},
                               {"tab", opt_tab(s.tab)},
                               {"controller", opt_json(s.controller)},
                               {"busy", s.busy > 0},
                               {"age_seconds", std::max<int64_t>(0, (now - s.last_activity) / 1000)}});
  }
  return items;
}

// Relies on the busy count instead of the requests lists, so calls without a request name are
// included.
bool SessionTable::any_busy() const {
  return std::any_of(sessions_.begin(), sessions_.end(), [](const AgentSession& s) { return s.busy > 0; });
}

}  // namespace quorvel::agent
