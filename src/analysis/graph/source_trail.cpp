/*
 * Counts the links that lead from a page's article text and citations to other sites, grouped by
 * site. build_source_trail fixes the page's site and base address, then takes the matching
 * elements one by one. link_context judges each by its ancestors, and url_site reduces the target
 * to the name it is grouped under. Caps on links, ancestors and sites bound the work, and hitting
 * one marks the trail as truncated.
 */
#include "analysis/graph/source_trail.h"

#include <map>

#include "html/selector.h"
#include "text/unicode.h"
#include "url/site.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

namespace {

// Compares whole tokens, case-sensitively: "banner main" holds "main", while "mainly" and "Main"
// do not.
bool has_ascii_token(std::string_view value, std::string_view token) {
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < value.size()) {
    while (i < value.size() && space(value[i])) ++i;
    std::size_t start = i;
    while (i < value.size() && !space(value[i])) ++i;
    if (i > start && value.substr(start, i - start) == token) return true;
  }
  return false;
}

bool attr_has_token(const Document& doc, NodeId n, std::string_view attr, std::string_view token) {
  auto v = doc.attribute(n, attr);
  return v && has_ascii_token(*v, token);
}

struct ContextResult {
  bool skip = false;
  bool truncated = false;
  bool article = false;
  bool citation = false;
};

// Walks from the link itself up to the root. A skipping element at any level wins over article or
// citation marks found below it, so a link in a nav inside an article is left out.
ContextResult link_context(const Document& doc, NodeId link) {
  static constexpr std::string_view kSkipped[] = {"nav", "pre", "form", "code", "aside", "header", "footer", "template"};
  ContextResult r;
  // A quotation's cite address is a citation by itself and needs no article around it.
  r.citation = doc.is_named(link, "blockquote") || doc.is_named(link, "q");
  std::size_t visited = 0;
  for (NodeId e = link; e != html::kNoNode && doc.is_element(e); e = doc.parent(e)) {
    // With 64 elements looked at and another above, a nav or hidden ancestor could still follow,
    // so the link is dropped rather than counted on partial knowledge.
    if (visited == kTrailContextCap) {
      r.truncated = r.skip = true;
      return r;
    }
    ++visited;
    std::string_view name = doc.local_name(e);
    for (std::string_view s : kSkipped) {
      if (name == s) {
        r.skip = true;
        return r;
      }
    }
    if (doc.has_attribute(e, "hidden") || doc.attribute(e, "aria-hidden") == "true") {
      r.skip = true;
      return r;
    }
    if (name == "main" || name == "article" || attr_has_token(doc, e, "role", "main")) r.article = true;
    if (name == "cite" || attr_has_token(doc, e, "itemprop", "citation") ||
        attr_has_token(doc, e, "role", "doc-biblioref") || attr_has_token(doc, e, "role", "doc-bibliography") ||
        attr_has_token(doc, e, "role", "doc-biblioentry"))
      r.citation = true;
  }
  if (!r.article && !r.citation) r.skip = true;
  return r;
}

}  // namespace

std::optional<std::string> url_site(const url::Url& u) {
  if (!(u.scheme() == "http" || u.scheme() == "https") || !u.has_host()) return std::nullopt;
  std::string_view host = u.host_serialized();
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  if (auto d = url::registrable_domain(host)) return d;
  return std::string(host);
}

SourceTrail build_source_trail(std::string_view page_url_text, const Document& doc) {
  SourceTrail trail;
  auto page = url::Url::parse(page_url_text);
  if (!page) return trail;
  const std::optional<std::string> page_site = url_site(*page);
  if (!page_site) return trail;

  url::Url base = *page;
  static const html::Selector base_sel = html::Selector::must("base[href]");
  if (NodeId b = base_sel.select_first(doc); b != html::kNoNode) {
    // The base address may itself be relative, so it is resolved against the page; one without an
    // http or https site is ignored and the page's URL stays the base.
    auto resolved = url::Url::parse(doc.attribute(b, "href").value_or(""), &*page);
    if (resolved && url_site(*resolved)) base = std::move(*resolved);
  }

  static const html::Selector links = html::Selector::must("a[href], blockquote[cite], q[cite]");
  std::map<std::string, TrailSite> sites;
  std::size_t matched = 0;
  links.for_each_match(doc, [&](NodeId n) {
    // Every match uses up the cap, including those skipped below; the 513th ends the walk.
    if (matched == kTrailLinkCap) {
      trail.truncated = true;
      return false;
    }
    ++matched;
    const bool quote = doc.is_named(n, "blockquote") || doc.is_named(n, "q");
    std::string_view address = text::trim_white_space(doc.attribute(n, quote ? "cite" : "href").value_or(""));
    // Tested before resolving: with a base element, "#notes" would resolve against that base and
    // could pass for a link to another page.
    if (address.empty() || address.front() == '#') return true;
    const ContextResult ctx = link_context(doc, n);
    if (ctx.truncated) trail.truncated = true;
    if (ctx.skip) return true;
    auto target = url::Url::parse(address, &base);
    if (!target) return true;
    auto site = url_site(*target);
    if (!site) return true;
    // Fragments are ignored, so a full address of this page with "#top" added is no link either.
    if (target->href_without_fragment() == page->href_without_fragment()) return true;
    if (*site == *page_site) {
      ++trail.same_site_links;
      return true;
    }
    auto it = sites.find(*site);
    if (it == sites.end()) {
      // Once 64 sites are known, a link to a new one is dropped from the totals too, but the walk
      // goes on because known sites can still gain links.
      if (sites.size() >= kTrailSiteCap) {
        trail.truncated = true;
        return true;
      }
      it = sites.emplace(*site, TrailSite{*site, 0, 0}).first;
    }
    // Citation takes precedence: a cite element inside an article adds to citation_links only, so
    // no link is counted twice.
    if (ctx.citation) {
      ++it->second.citation_links;
      ++trail.citation_links;
    } else {
      ++it->second.article_links;
      ++trail.article_links;
    }
    return true;
  });
  for (auto& [name, entry] : sites) trail.sites.push_back(std::move(entry));
  return trail;
}

}  // namespace quorvel::analysis
