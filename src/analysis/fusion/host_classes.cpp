/*
 * Compares a host or URL with fixed name tables and turns a match into a service name, a note or a
 * verdict. builder_host_verdict asks known_ai_service first and falls back to the builder hosting
 * table, so a host found in both is reported as an AI service. signed_in_page_note goes from the
 * whole host to its first label and then to the first path segment, stopping at the first match.
 * No state is kept between calls.
 */
#include "analysis/fusion/host_classes.h"

#include <string>

#include "analysis/core/builder_hosting.h"
#include "analysis/core/score.h"
#include "analysis/core/text_helpers.h"
#include "base/strings.h"
#include "url/predicates.h"
#include "url/url.h"

namespace quorvel::analysis {

namespace {

struct AiService {
  std::string_view domain;
  std::string_view name;
};
constexpr AiService kAiServices[] = {
    {"chatgpt.com", "ChatGPT"},    {"chat.openai.com", "ChatGPT"}, {"claude.ai", "Claude"},
    {"perplexity.ai", "Perplexity"}, {"midjourney.com", "Midjourney"}, {"suno.com", "Suno"},
    {"runwayml.com", "Runway"},    {"runway.com", "Runway"},
};

// Web app hosts of signed-in personal services.
constexpr std::string_view kSignedInHosts[] = {
    "claude.ai",          "discord.com",         "chatgpt.com",          "app.slack.com",
    "www.notion.so",      "teams.live.com",      "teams.microsoft.com",  "mail.yahoo.com",
    "mail.proton.me",     "www.icloud.com",      "mail.google.com",      "docs.google.com",
    "drive.proton.me",    "www.dropbox.com",     "drive.google.com",     "outlook.live.com",
    "outlook.office.com", "outlook.office365.com", "app.fastmail.com",   "web.whatsapp.com",
    "web.telegram.org",   "photos.google.com",   "onedrive.live.com",    "www.messenger.com",
    "calendar.google.com", "contacts.google.com",
};

constexpr std::string_view kPersonalHostWords[] = {
    "my",      "mail",    "inbox",    "admin",    "portal",   "secure",    "wallet",
    "webmail", "account", "console",  "banking",  "billing",  "patient",   "mychart",
    "accounts", "ebanking", "myaccount", "dashboard", "netbanking", "onlinebanking",
};

constexpr std::string_view kPersonalPathWords[] = {
    "mail",     "inbox",    "admin",    "orders",   "wallet",    "portal",    "account",   "profile",  "billing",
    "banking",  "messages", "accounts", "settings", "checkout",  "myaccount", "dashboard", "my-account",
};

bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  for (std::string_view w : list)
    if (w == word) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> known_ai_service(std::string_view host, SensitiveHostTest is_sensitive_host) {
  const std::string h = normalize_host(host);
  // Runs before the table lookup so that a host the caller marks as sensitive gives none even when
  // it is listed.
  if (is_sensitive_host && is_sensitive_host(h)) return std::nullopt;
  // The returned name views the static table, not the local h, so it stays valid after the call.
  for (const AiService& s : kAiServices)
    if (is_domain_or_subdomain(h, s.domain)) return s.name;
  return std::nullopt;
}

bool is_private_url(std::string_view url) { return url::is_private_url(url); }

std::optional<std::string_view> signed_in_page_note(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed || !parsed->has_host() || parsed->host_serialized().empty()) return std::nullopt;
  const std::string host = normalize_host(parsed->host_serialized());
  if (listed(kSignedInHosts, host)) return kSignedInPageNote;
  // Tests the label before the first dot: "mail.example.org" gives "mail". A host without a dot
  // skips this test.
  if (std::size_t dot = host.find('.'); dot != std::string::npos && listed(kPersonalHostWords, std::string_view(host).substr(0, dot)))
    return kSignedInPageNote;
  std::string_view path = parsed->path_view();
  if (path.starts_with('/')) {
    // Takes the whole first segment: "/account/edit" gives "account", but "/accounting" and
    // "/en/account" do not match. Without a second slash, find returns npos and substr keeps the
    // rest.
    std::string_view segment = path.substr(1);
    segment = segment.substr(0, segment.find('/'));
    if (listed(kPersonalPathWords, base::ascii_lower(segment))) return kSignedInPageNote;
  }
  return std::nullopt;
}

std::optional<HostVerdict> builder_host_verdict(std::string_view host, SensitiveHostTest is_sensitive_host) {
  if (known_ai_service(host, is_sensitive_host)) {
    HostVerdict v;
    v.label = "Known AI service";
    v.kind = "ai_service";
    v.level = 0;
    v.basis = VerdictBasis::indirect;
    v.score = 100;
    return v;
  }
  const BuilderHostRow* row = builder_for_host(host);
  if (!row) return std::nullopt;
  HostVerdict v;
  v.score = weight_to_score(row->weight);
  v.builder = std::string(row->builder);
  v.kind = "builder_host";
  v.basis = VerdictBasis::fingerprint;
  // Scores from 70 give level 0, 40 to 69 level 1, and lower ones level 2; the label below follows
  // from the level.
  v.level = v.score >= 70 ? 0 : v.score >= 40 ? 1 : 2;
  v.label = v.level == 0 ? "Likely AI-built" : v.level == 1 ? "Possibly vibe coded" : "No strong AI signs";
  return v;
}

}  // namespace quorvel::analysis
