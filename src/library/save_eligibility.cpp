#include "library/save_eligibility.h"

#include <array>

#include "analysis/fusion/host_classes.h"
#include "base/strings.h"
#include "chrome/sensitive.h"
#include "text/utf8.h"
#include "url/url.h"

namespace quorvel::library {

namespace {

constexpr std::array<std::string_view, 13> kAccountWords = {"login",    "inbox",    "oauth",    "signin",  "sign-in",
                                                            "account",  "billing",  "private",  "accounts",
                                                            "settings", "checkout", "messages", "authorize"};

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

bool has_account_path_segment(const std::vector<std::string_view>& segments) {
  for (auto segment : segments) {
    if (segment.empty()) continue;
    std::string lowered = base::ascii_lower(segment);
    for (auto word : kAccountWords)
      if (lowered == word) return true;
  }
  return false;
}

std::variant<Eligible, std::string> check_save_eligibility(const PageFacts& tab) {
  if (tab.is_private) return std::string(kPrivateNotSaved);
  auto parsed = url::Url::parse(tab.url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host_serialized().empty())
    return std::string(kOpenPublicPage);
  std::string_view path = parsed->path_view();
  if (!parsed->username_view().empty() || !parsed->password_view().empty() || parsed->query().has_value() ||
      chrome::is_sensitive_url(tab.url) || analysis::signed_in_page_note(tab.url).has_value() ||
      (path.starts_with('/') && has_account_path_segment(path_segments(path))))
    return std::string(kAccountPage);
  if (tab.loading || tab.scan_skipped) return std::string(kWaitReadable);
  if (!tab.report) return std::string(kWaitChecking);
  const PageReport& report = *tab.report;
  if (report.sign_in ||
      report.password_fields + report.one_time_code_fields + report.card_fields + report.seed_phrase_fields != 0)
    return std::string(kSecretFields);
  if (report.report_url != tab.url || report.document_url != tab.url || report.seq != tab.seq)
    return std::string(kPageChangedPreview);
  std::string without_fragment = tab.url.substr(0, tab.url.find('#'));
  base::json object = {{"tab", tab.id},
                       {"seq", tab.seq},
                       {"nav", tab.nav},
                       {"url", without_fragment},
                       {"title", std::string(text::first_chars(report.title, kMaxSavedTitleChars))},
                       {"excerpt", std::string(text::first_chars(report.text, kMaxSavedExcerptChars))}};
  return Eligible{std::move(object), std::move(without_fragment)};
}

std::optional<std::string> save_refusal(const PageFacts& tab) {
  auto result = check_save_eligibility(tab);
  if (auto* refusal = std::get_if<std::string>(&result)) return *refusal;
  return std::nullopt;
}

}  // namespace quorvel::library
