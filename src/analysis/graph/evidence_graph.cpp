/*
 * Turns a page into a small graph: the page is node 0, with edges to its origin, the origins of
 * its resources, its forms and the evidence that names a builder. The page URL and the base URL
 * are settled first because later steps resolve links against them. GraphBuilder merges duplicates
 * and enforces the size caps; going over a cap drops the item and marks the graph truncated
 * instead of failing. The totals are kept apart from the nodes, so they may exceed what the graph
 * shows.
 */
#include "analysis/graph/evidence_graph.h"

#include <map>
#include <set>
#include <utility>

#include "analysis/graph/construction_stats.h"
#include "analysis/graph/source_trail.h"
#include "html/selector.h"
#include "url/origin.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

namespace {

// Writes straight into the PageGraph it refers to, which must outlive it. The index maps kind and
// label to a position in nodes, so nodes must be added here and never removed or reordered. The
// same label under two kinds makes two nodes.
class GraphBuilder {
 public:
  explicit GraphBuilder(PageGraph& g) : g_(g) {}

  // The node's position: found, added, or nothing when the node cap is reached.
  std::optional<uint64_t> node(std::string_view kind, std::string label) {
    // The key takes a copy of the label because the original is moved into the node below.
    auto key = std::make_pair(std::string(kind), label);
    // Looked up before the cap test, so existing nodes are still found once the graph is full.
    if (auto it = index_.find(key); it != index_.end()) return it->second;
    if (g_.nodes.size() >= kGraphNodeCap) {
      g_.truncated = true;
      return std::nullopt;
    }
    const uint64_t pos = g_.nodes.size();
    g_.nodes.push_back(GraphNode{kind, std::move(label)});
    index_.emplace(std::move(key), pos);
    return pos;
  }

  void edge(uint64_t from, uint64_t to, std::string_view relation) {
    // Duplicates are dropped before the cap test, so repeating a known edge in a full graph does
    // not mark it truncated.
    for (const GraphEdge& e : g_.edges)
      if (e.from == from && e.to == to && e.relation == relation) return;
    if (g_.edges.size() >= kGraphEdgeCap) {
      g_.truncated = true;
      return;
    }
    g_.edges.push_back(GraphEdge{from, to, relation});
  }

 private:
  PageGraph& g_;
  std::map<std::pair<std::string, std::string>, uint64_t> index_;
};

std::optional<url::Url> resolve(std::string_view text, const url::Url* base) {
  auto r = url::Url::parse(text, base);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::optional<std::string> url_http_origin(const url::Url& u) {
  // Other schemes, such as data or mailto, give none, and the callers below then skip the link.
  if (!(u.scheme() == "http" || u.scheme() == "https") || !u.has_host() || u.host_serialized().empty())
    return std::nullopt;
  return url::origin_of(u).serialize();
}

PageGraph build_evidence_graph(const PageInput& input, const Document& doc, const EvidenceList& list) {
  PageGraph g;
  // 1. Source trail and construction statistics.
  g.source_trail = build_source_trail(input.url, doc);
  g.construction = construction_statistics(doc);

  // 2. The frame, with the page as node 0.
  g.version = kPageGraphVersion;
  g.resources_observed = !input.resources.empty();
  g.headers_observed = !input.headers.empty();
  // A document read with markup left out holds only part of the page's links and forms.
  g.truncated = doc.stats().cut();
  GraphBuilder b(g);
  // Must be the first node added, since the edges below name the page by the literal 0.
  b.node("page", "Current page");

  // 3 and 4. The page origin and the base URL.
  std::optional<url::Url> page = resolve(input.url, nullptr);
  std::optional<std::string> page_origin = page ? url_http_origin(*page) : std::nullopt;
  std::optional<url::Url> base = page;
  if (page) {
    static const html::Selector base_sel = html::Selector::must("base[href]");
    if (NodeId n = base_sel.select_first(doc); n != html::kNoNode) {
      auto r = resolve(doc.attribute(n, "href").value_or(""), &*page);
      // A base that does not resolve to an http or https address is ignored, and the page URL
      // stays the base.
      if (r && url_http_origin(*r)) base = std::move(r);
    }
  }

  // 5. Served by the page origin.
  if (page_origin)
    if (auto o = b.node("origin", *page_origin)) b.edge(0, *o, "served_by");

  // 6. Resources: the snapshot's list, then the elements that point at files.
  std::set<std::string> origins;
  std::size_t examined = 0;
  auto resource = [&](std::string_view text, std::string_view relation) {
    // Tested before counting, so the cap is exceeded only by a further resource. Links that fail
    // to resolve use up the allowance too.
    if (examined == kGraphResourceCap) {
      g.truncated = true;
      return false;
    }
    ++examined;
    auto u = resolve(text, base ? &*base : nullptr);
    if (!u) return true;
    auto origin = url_http_origin(*u);
    if (!origin) return true;
    // Recorded before the node is requested, so the host totals stay right when the node cap
    // refuses it.
    origins.insert(*origin);
    if (auto n = b.node("resource_origin", *origin)) b.edge(0, *n, relation);
    return true;
  };
  bool more = true;
  for (const std::string& r : input.resources) {
    if (!(more = resource(r, "loads_from"))) break;
  }
  // Skipped once the snapshot's list has spent the shared allowance.
  if (more) {
    static const html::Selector files = html::Selector::must("script[src], link[href], img[src], iframe[src]");
    files.for_each_match(doc, [&](NodeId n) {
      auto src = doc.attribute(n, "src");
      return resource(src ? *src : doc.attribute(n, "href").value_or(""), "references");
    });
  }
  g.resource_hosts = origins.size();
  // Without a page origin, every resource origin counts as cross-origin.
  for (const std::string& o : origins)
    if (!page_origin || o != *page_origin) ++g.cross_origin_resource_hosts;

  // 7. Forms and where they submit.
  static const html::Selector forms = html::Selector::must("form");
  std::size_t number = 0;
  forms.for_each_match(doc, [&](NodeId n) {
    if (++number > kGraphFormCap) {
      g.truncated = true;
      return false;
    }
    ++g.forms;
    auto form_node = b.node("form", "Form " + std::to_string(number));
    if (form_node) b.edge(0, *form_node, "contains");
    auto action = doc.attribute(n, "action");
    std::optional<url::Url> target;
    if (!action || action->empty()) {
      // An empty or missing action submits to the page itself, so it resolves against the page URL
      // and not the base; a base on another host does not make such a form cross-origin.
      if (page) target = resolve("", &*page);
    } else if (base) {
      target = resolve(*action, &*base);
    }
    if (!target) return true;
    auto origin = url_http_origin(*target);
    if (!origin) return true;
    if (!page_origin || *origin != *page_origin) ++g.cross_origin_forms;
    // Uses the same kind as the page origin, so a same-origin form links to that existing node.
    auto origin_node = b.node("origin", *origin);
    if (form_node && origin_node) b.edge(*form_node, *origin_node, "submits_to");
    return true;
  });

  // 8. Builder-naming evidence.
  for (std::size_t i = 0; i < list.size() && i < kGraphEvidenceCap; ++i) {
    const EvidenceItem& item = list[i];
    if (!item.builder) continue;
    ++g.builder_evidence;
    auto builder = b.node("builder", std::string(*item.builder));
    auto evidence = b.node("builder_evidence", std::string(item.id));
    // Both edges need the evidence node; if it was refused, the item remains in the total alone.
    if (!evidence) continue;
    b.edge(0, *evidence, "has_evidence");
    if (builder) b.edge(*evidence, *builder, "indicates_builder");
  }
  return g;
}

}  // namespace quorvel::analysis
