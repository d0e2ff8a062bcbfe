// The page-host, asset-host and server-header evidence.
#include <algorithm>

#include <fmt/format.h>

#include "analysis/builder/evidence_families.h"
#include "analysis/core/builder_data.h"
#include "analysis/core/builder_hosting.h"
#include "analysis/core/text_helpers.h"
#include "analysis/facts/importmap.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "text/unicode.h"

namespace quorvel::analysis {

namespace {

// A header value longer than this is shown cut, with "…".
constexpr std::size_t kHeaderValueChars = 80;

// The needle is compared with a lower-cased header value, so it must be written in lower case. The
// header name may be in any case, but it is shown to the reader as spelled here.
struct HeaderRule {
  std::string_view header;
  std::string_view needle;
  std::string_view builder;
  int32_t weight;
};

// Row order is priority: if a response satisfies two rows, the earlier one is reported, whatever
// the order of the headers.
constexpr HeaderRule kHeaderRules[] = {
    {"x-powered-by", kBoltSiteDomain, "Bolt", 50},
    {"x-generator", "hostinger horizons", "Hostinger Horizons", 45},
    {"x-super-powered-by", "gamma", "Gamma", 45},
};

}  // namespace

// With no page address, the address the page gives for itself (its canonical link, else its og:url) tells
// where it is published. The page could claim any address, so a builder host found there counts less.
static void push_declared_host_evidence(const FamilyContext& ctx) {
  const html::Document& doc = ctx.facts.document;
  // Stays empty until a source supplies an address. A canonical link that is found but does not
  // parse ends the function; og:url is tried only when there was no canonical link.
  std::optional<std::string_view> address;
  static const html::Selector kCanonical = html::Selector::must("link[rel][href]");
  kCanonical.for_each_match(doc, [&](html::NodeId n) {
    if (ctx.facts.is_quoted(n)) return true;
    // rel holds a list of tokens, so rel="alternate canonical" counts as well. The selector
    // requires href, which is why its value can be read without a check.
    for (std::string_view token : text::split_white_space(doc.attribute(n, "rel").value_or("")))
      if (text::ascii_iequals(token, "canonical")) address = text::trim_white_space(*doc.attribute(n, "href"));
    return !address;
  });
  static const html::Selector kOgUrl = html::Selector::must("meta[property='og:url']");
  if (!address) address = meta_content(doc, kOgUrl);
  if (!address) return;
  auto u = parse_absolute_http_url(*address);
  if (!u) return;
  std::string host = normalize_host(u->hostname());
  const BuilderHostRow* row = builder_for_host(host);
  if (!row) return;
  // Ten points below the row's own weight but not under 10: a row of 50 gives 40, and one of 15
  // gives 10.
  push_evidence(ctx.list, "declared_builder_host", EvidenceCategory::hosting,
                base::fill_placeholders(base::ui_text("Page gives its address on {0} hosting"), {row->builder}),
                fmt::format("{} ends with {}", host, row->suffix), std::max(row->weight - 10, 10), row->builder);
}

// Adds at most one finding. A known page host rules out the declared address, and a builder's host
// is tried before the shared suffixes, so a host on both lists is reported as the builder's.
void push_page_host_evidence(const FamilyContext& ctx) {
  if (!ctx.facts.page_host) {
    push_declared_host_evidence(ctx);
    return;
  }
  const std::string& host = *ctx.facts.page_host;
  if (const BuilderHostRow* row = builder_for_host(host)) {
    push_evidence(ctx.list, "host_builder", EvidenceCategory::hosting, base::fill_placeholders(base::ui_text("Hosted on {0}"), {row->builder}),
                  fmt::format("{} ends with {}", host, row->suffix), row->weight, row->builder);
    return;
  }
  // The added dot lets a suffix that starts with a dot match the bare domain too: for the host
  // "x.y" the text ".x.y" ends with ".x.y".
  std::string dotted = "." + host;
  for (std::string_view suffix : shared_host_suffixes()) {
    if (std::string_view(dotted).ends_with(suffix)) {
      push_evidence(ctx.list, "host_generic", EvidenceCategory::hosting, std::string(base::ui_text("Shared deployment domain")),
                    fmt::format("{} ends with {}; hosting alone does not establish AI construction", host, suffix),
                    0);
      return;
    }
  }
}

void push_asset_host_evidence(const FamilyContext& ctx) {
  const PageFacts& f = ctx.facts;
  // Files from a builder add nothing when the page itself is hosted by one, which
  // push_page_host_evidence already reports.
  if (f.page_host && builder_for_host(*f.page_host)) return;
  const html::Document& doc = f.document;

  // Filled by the first source that gives a match, in this order: elements, import map, social
  // image, then the resource list. Each later source is tried only while this is empty, so one
  // finding at most comes out.
  std::optional<BuilderHostMatch> match;
  static const html::Selector kLoaded = html::Selector::must("script[src], img[src], source[src], link[href]");
  kLoaded.for_each_match(doc, [&](html::NodeId n) {
    if (f.is_quoted(n)) return true;
    // A link element can merely name another address, so only those that link_loads_file accepts
    // may supply a match.
    if (doc.is_named(n, "link") && !link_loads_file(doc, n)) return true;
    auto address = doc.attribute(n, "src");
    if (!address) address = doc.attribute(n, "href");
    if (address) match = builder_from_url(*address);
    // A picture of the content counts only from the page's own site.
    if (match)
      if (auto u = url::Url::parse(*address); u && !f.loads_as_own(n, *u)) match.reset();
    // A match that was reset above leaves this true, so the scan goes on to later elements and
    // does not end at a picture from elsewhere.
    return !match;
  });
  if (!match) {
    // Modules loaded through an import map count with the elements.
    for (const std::string& address : importmap_addresses(f))
      if ((match = builder_from_url(address))) break;
  }
  if (!match) {
    static const html::Selector kSocial =
        html::Selector::must("meta[property='og:image'], meta[name='twitter:image']");
    if (auto image = meta_content(doc, kSocial)) match = builder_from_url(*image);
  }
  if (!match) {
    for (const std::string& r : ctx.input.resources) {
      if (r.starts_with("js:")) continue;
      // The ownership test applies only to addresses that parse; one that does not still goes to
      // builder_from_url.
      if (auto u = url::Url::parse(r); u && !f.resource_is_own(*u)) continue;
      if ((match = builder_from_url(r))) break;
    }
  }
  if (!match) return;
  const BuilderHostRow& row = *match->row;
  // The weight is cut as for a declared address, since loading a file from a builder's hosting
  // says less than being hosted there.
  push_evidence(ctx.list, "asset_builder_host", EvidenceCategory::builder_fingerprint,
                fmt::format("Loads files from {} hosting", row.builder),
                fmt::format("{} ends with {}", match->host, row.suffix), std::max(row.weight - 10, 10), row.builder);
}

// The rules form the outer loop, so every header is tried against the first rule before the second
// is looked at. A header sent several times is checked each time, and the first hit ends the
// function.
void push_header_evidence(const FamilyContext& ctx) {
  for (const HeaderRule& rule : kHeaderRules) {
    for (const auto& [name, value] : ctx.input.headers) {
      if (!text::ascii_iequals(name, rule.header)) continue;
      if (text::to_lower_full(value).find(rule.needle) == std::string::npos) continue;
      push_evidence(ctx.list, "header_builder", EvidenceCategory::builder_fingerprint,
                    fmt::format("Server header names {}", rule.builder),
                    fmt::format("{}: {}", rule.header, truncate_chars(value, kHeaderValueChars)), rule.weight,
                    rule.builder);
      return;
    }
  }
}

}  // namespace quorvel::analysis
