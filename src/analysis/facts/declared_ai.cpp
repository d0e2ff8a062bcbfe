#include "analysis/facts/declared_ai.h"

#include "analysis/facts/lenient_json.h"

#include "base/ui_text.h"
#include "html/selector.h"
#include "text/unicode.h"

namespace quorvel::analysis {

using base::json;
using html::Document;
using html::NodeId;

namespace {

constexpr std::string_view kArticleTypes[] = {
    "Article", "WebPage", "NewsArticle", "BlogPosting",
    "http://schema.org/Article", "http://schema.org/WebPage", "http://schema.org/NewsArticle",
    "http://schema.org/BlogPosting",
    "https://schema.org/Article", "https://schema.org/WebPage", "https://schema.org/NewsArticle",
    "https://schema.org/BlogPosting",
};

constexpr std::string_view kAiMetaValues[] = {"ai", "true", "generated", "ai-generated"};

bool is_iptc_term(std::string_view s) {
  s = text::trim_white_space(s);
  return s == kIptcTrainedHttp || s == kIptcTrainedHttps || s == kIptcTrainedShort;
}

bool names_article(const json& type) {
  if (type.is_string()) return is_article_type(type.get_ref<const std::string&>());
  if (!type.is_array()) return false;
  std::size_t seen = 0;
  for (const json& t : type) {
    if (seen++ >= kStructuredDataTypeItems) break;
    if (t.is_string() && is_article_type(t.get_ref<const std::string&>())) return true;
  }
  return false;
}

const std::string* string_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool same_page(const std::string& identity, const url::Url* page_url) {
  if (!page_url) return false;
  auto resolved = url::Url::parse(identity, page_url);
  return resolved && resolved->href_without_fragment() == page_url->href_without_fragment();
}

bool about_current_page(const json& object, const url::Url* page_url, bool top_level) {
  std::vector<const std::string*> identities;
  for (std::string_view key : {"url", "@id", "mainEntityOfPage"})
    if (const std::string* s = string_member(object, key)) identities.push_back(s);
  if (auto it = object.find("mainEntityOfPage"); it != object.end() && it->is_object())
    if (const std::string* s = string_member(*it, "@id")) identities.push_back(s);
  if (identities.empty()) return top_level;
  for (const std::string* id : identities)
    if (same_page(*id, page_url)) return true;
  return false;
}

bool declares_term(const json& object) {
  for (std::string_view key : {"digitalSourceType", "digitalsourcetype"}) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (it->is_string() && is_iptc_term(it->get_ref<const std::string&>())) return true;
    if (it->is_object()) {
      for (std::string_view inner : {"uri", "@id"})
        if (const std::string* s = string_member(*it, inner); s && is_iptc_term(*s)) return true;
    }
  }
  return false;
}

DeclaredAiContent declaration(std::string label, std::string detail) {
  DeclaredAiContent r;
  r.signals.push_back(EvidenceItem{std::move(label), std::move(detail), "declared_ai_content",
                                   EvidenceCategory::ai_style_copy, base::ui_text("AI-written content"), std::nullopt, 100});
  r.label = kDeclaredAiLabel;
  r.level = 2;
  r.score = 100;
  return r;
}

}  // namespace

bool is_article_type(std::string_view type) {
  for (std::string_view t : kArticleTypes)
    if (t == type) return true;
  return false;
}

bool declared_ai_content(const json& value, const url::Url* page_url, bool top_level, std::size_t& visits,
                         std::size_t depth) {
  if (visits == 0 || depth > kStructuredDataMaxDepth) return false;
  --visits;
  if (value.is_array()) {
    std::size_t seen = 0;
    for (const json& item : value) {
      if (seen++ >= kStructuredDataArrayItems) break;
      if (declared_ai_content(item, page_url, false, visits, depth + 1)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  auto type = value.find("@type");
  const bool article = type != value.end() && names_article(*type);
  if (article && about_current_page(value, page_url, top_level) && declares_term(value)) return true;
  if (auto graph = value.find("@graph"); graph != value.end())
    return declared_ai_content(*graph, page_url, false, visits, depth + 1);
  return false;
}

DeclaredAiContent read_declared_ai_content(const Document& doc, const url::Url* page_url) {
  static const html::Selector ai_meta =
      html::Selector::must("meta[name='ai-generated'], meta[name='content-origin'], meta[name='ai-content']");
  static const html::Selector source_meta =
      html::Selector::must("meta[name='digital-source-type'], meta[name='digitalSourceType']");
  static const html::Selector ld = html::Selector::must("script[type='application/ld+json']");

  std::optional<DeclaredAiContent> found;
  ai_meta.for_each_match(doc, [&](NodeId n) {
    std::string value = text::ascii_lower(text::trim_white_space(doc.attribute(n, "content").value_or("")));
    if (value.empty()) return true;
    for (std::string_view v : kAiMetaValues) {
      if (value == v) {
        found = declaration(std::string(base::ui_text("Publisher declares AI-generated content")),
                            std::string(doc.attribute(n, "name").value_or("")) + "=" + value);
        return false;
      }
    }
    return true;
  });
  if (found) return std::move(*found);

  source_meta.for_each_match(doc, [&](NodeId n) {
    std::string_view content = doc.attribute(n, "content").value_or("");
    if (!is_iptc_term(content)) return true;
    found = declaration(std::string(base::ui_text("Publisher declares generative-AI provenance")), "digitalSourceType=" + std::string(content));
    return false;
  });
  if (found) return std::move(*found);

  std::size_t visits = kStructuredDataVisits;
  ld.for_each_match(doc, [&](NodeId n) {
    std::string body = doc.text_content(n);
    if (body.size() > kMaxStructuredDataBytes) return true;
    auto value = base::parse_json(without_trailing_commas(body));
    if (!value) return true;
    if (!declared_ai_content(*value, page_url, true, visits, 0)) return true;
    found = declaration(std::string(base::ui_text("Publisher declares generative-AI provenance")),
                        "Current-page structured data declares IPTC trainedAlgorithmicMedia (unverified publisher "
                        "claim)");
    return false;
  });
  if (found) return std::move(*found);
  return DeclaredAiContent{};
}

}  // namespace quorvel::analysis
