#include "verdict/board_item.h"

#include "analysis/fusion/host_classes.h"
#include "chrome/sensitive.h"
#include "text/utf8.h"
#include "url/url.h"

namespace quorvel::verdict {
namespace {

constexpr std::string_view kCannotSave = "This page cannot be saved to the board.";
constexpr std::string_view kOpenPublicPage = "Open a public page first.";
constexpr std::string_view kWaitChecking = "Wait for this page to finish checking.";
constexpr std::string_view kPageChanged = "The page changed. Save from its current read.";
constexpr std::string_view kFindingChanged = "This finding changed. Save from its current read.";
constexpr std::string_view kUnknownItem = "Unknown board item.";

std::string cut(std::string_view text) { return std::string(text::first_chars(text, kMaxBoardTextChars)); }

std::optional<uint64_t> whole(const base::json& command, std::string_view key) {
  auto it = command.find(key);
  if (it == command.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  int64_t v = it->get<int64_t>();
  return v < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(v));
}

std::optional<std::string> text_field(const base::json& command, std::string_view key) {
  auto it = command.find(key);
  if (it == command.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The address without its query and fragment (neither can hold a '?' or '#' before them once serialised).
std::string without_query(std::string_view address) {
  return std::string(address.substr(0, address.find_first_of("?#")));
}

std::string board_host(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::string_view level_name(uint8_t level) {
  return level == 0 ? "likely_ai" : level == 1 ? "possibly_ai" : "unlikely_ai";
}

}  // namespace

std::vector<const analysis::EvidenceItem*> board_findings(const analysis::ProvenanceReport& report) {
  std::vector<const analysis::EvidenceItem*> out;
  auto add = [&](const analysis::EvidenceList& list) {
    for (const auto& item : list) out.push_back(&item);
  };
  add(report.ai_content.signals);
  if (report.spoof.level != 0) add(report.spoof.signals);
  add(report.signals);
  if (report.slop.level != 0) add(report.slop.signals);
  return out;
}

std::variant<base::json, std::string> build_board_item(const BoardTab& tab, const base::json& command, int64_t now_ms) {
  if (tab.is_private || tab.loading || tab.page == nullptr) return std::string(kCannotSave);
  auto parsed = url::Url::parse(tab.url);
  if (!parsed) return parsed.error().to_string();
  if ((parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host_serialized().empty() ||
      !parsed->username_view().empty() || !parsed->password_view().empty() || chrome::is_sensitive_url(tab.url) ||
      analysis::signed_in_page_note(tab.url).has_value())
    return std::string(kOpenPublicPage);
  const PageVerdict& page = *tab.page;
  if (!page.report || !tab.fused) return std::string(kWaitChecking);
  const analysis::ProvenanceReport& report = *page.report;
  const auto& spoof = report.spoof;
  if (page.skip_reason != kSkipReasonNone || report.sign_in ||
      spoof.password_fields + spoof.one_time_code_fields + spoof.card_fields + spoof.seed_fields != 0)
    return std::string(kCannotSave);

  const std::string url = without_query(tab.url);
  if (whole(command, "tab") != tab.id || whole(command, "seq") != tab.seq || page.report_scan_token != tab.seq ||
      whole(command, "nav") != tab.nav || report.url != tab.url || page.document_url != tab.url ||
      text_field(command, "url") != url)
    return std::string(kPageChanged);

  const auto findings = board_findings(report);
  const analysis::FusedVerdict& fused = *tab.fused;
  base::json item = base::json::object();
  item["url"] = url;
  item["host"] = board_host(parsed->host_serialized());
  item["score"] = fused.score;
  item["verdict"] = level_name(fused.level);
  item["verdict_label"] = cut(fused.label);
  item["platform"] = fused.builder ? base::json(*fused.builder) : base::json(nullptr);
  item["title"] = cut(tab.title);
  item["saved_ms"] = now_ms;
  item["saved"] = now_ms;

  const auto kind = text_field(command, "kind");
  if (kind == "page") {
    base::json top = base::json::array();
    for (const auto* f : findings) {
      if (top.size() == kBoardTopFindings) break;
      if (f->weight > 0) top.push_back({{"label", cut(f->label)}, {"weight", f->weight}});
    }
    item["id"] = "p|" + url;
    item["kind"] = "page";
    item["top"] = std::move(top);
    return item;
  }
  if (kind == "finding") {
    auto index = whole(command, "signal");
    if (!index || *index >= findings.size()) return std::string(kFindingChanged);
    const analysis::EvidenceItem& f = *findings[*index];
    std::string evidence = cut(f.detail);
    item["id"] = "f|" + url + "|" + f.label + "|" + evidence;
    item["kind"] = "finding";
    item["label"] = cut(f.label);
    item["category"] = analysis::category_json_name(f.category);
    item["category_label"] = std::string(f.category_name);
    item["evidence"] = std::move(evidence);
    item["weight"] = f.weight;
    return item;
  }
  return std::string(kUnknownItem);
}

}  // namespace quorvel::verdict
