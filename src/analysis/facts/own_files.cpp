/*
 * Sorts the files a page loads into its own and those its content merely shows, using the builders
 * that their addresses name. The work runs in a fixed order: the page's host, its content
 * elements, its scripts, links and social images, then the resource list. These steps gather
 * builder names, while content files from other sites wait in a list. Only when the names are
 * complete is that list judged, because a builder found late can still make an earlier picture the
 * page's own.
 */
#include "analysis/facts/own_files.h"

#include <vector>

#include "analysis/core/builder_data.h"
#include "analysis/core/builder_hosting.h"
#include "analysis/core/fingerprint_kind.h"
#include "analysis/core/text_helpers.h"
#include "html/selector.h"
#include "text/unicode.h"
#include "url/site.h"

namespace quorvel::analysis {

namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The image candidate addresses of a srcset attribute, as the HTML standard's srcset parser splits them:
// an address runs to the next white space, trailing commas end it, and a candidate's descriptors run to
// the next comma outside parentheses.
// https://html.spec.whatwg.org/multipage/images.html#parsing-a-srcset-attribute
std::vector<std::string_view> srcset_addresses(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (is_html_space(s[i]) || s[i] == ',')) ++i;
    // Only separators were left, as in "a.png 1x, ", so there is no further candidate.
    if (i == s.size()) break;
    std::size_t start = i;
    while (i < s.size() && !is_html_space(s[i])) ++i;
    std::string_view address = s.substr(start, i - start);
    // "a.png, b.png 2x" gives "a.png," here: the comma ends the candidate, so no descriptors are
    // skipped. Commas inside an address, as in a data: URL, stay part of it.
    if (address.ends_with(',')) {
      while (address.ends_with(',')) address.remove_suffix(1);
    } else {
      // Skips descriptors up to the separating comma, which the outer loop then steps over.
      // Counting parentheses keeps a comma within them from starting a false candidate.
      int depth = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        else if (s[i] == ')' && depth > 0) --depth;
        else if (s[i] == ',' && depth == 0) break;
      }
    }
    if (!address.empty()) out.push_back(address);
  }
  return out;
}

}  // namespace

std::string host_site(std::string_view host) {
  std::string h = normalize_host(host);
  if (auto domain = url::registrable_domain(h)) return *domain;
  return h;
}

std::string file_key(const url::Url& u) {
  std::string_view href = u.href();
  return std::string(href.substr(0, href.find_first_of("?#")));
}

bool shows_content_file(const html::Document& doc, html::NodeId n) {
  if (!doc.is_element(n) || doc.ns(n) != html::Namespace::html) return false;
  std::string_view name = doc.local_name(n);
  // An input without a type reads as the empty string and so does not count.
  if (name == "input") return text::ascii_iequals(doc.attribute(n, "type").value_or(""), "image");
  for (std::string_view content : {"img", "source", "video", "audio", "track", "iframe", "embed", "object"})
    if (name == content) return true;
  return false;
}

// The tables are tried from host rows to runtime scripts and the first match wins, so the order of
// the lookups and of the rows decides when an address fits several. Host and path are normalized
// first because the needles are compared as they stand.
std::optional<std::string_view> builder_of_file(const url::Url& u) {
  const std::string host = normalize_host(u.hostname());
  const std::string path = text::ascii_lower(u.pathname());
  if (host.empty()) return std::nullopt;
  if (const BuilderHostRow* row = builder_for_host(host)) return row->builder;
  if (const BuilderDomainRow* row = builder_owned_domain_for_host(host)) return row->builder;
  for (const FingerprintRow& row : fingerprint_rows()) {
    std::string_view n = row.needle;
    switch (classify_fingerprint(n)) {
      case FingerprintKind::path:
        // A needle ending in a slash is a directory and may occur anywhere in the path; without
        // one it must equal the whole path.
        if (n.ends_with('/') ? contains(path, n) : path == n) return row.builder;
        break;
      case FingerprintKind::file_name:
        // The match must start at a path segment: "app.js" fits "/x/app.js" but not "/x/myapp.js".
        // The size test comes first so that the index before the needle cannot underflow.
        if (path.ends_with(n) && (path.size() == n.size() || path[path.size() - n.size() - 1] == '/'))
          return row.builder;
        break;
      case FingerprintKind::host: {
        // A needle such as "example.com/a" is split at its first slash: the host must be equal and
        // the path must begin with "/a". Without a slash the host alone decides.
        std::size_t slash = n.find('/');
        if (host == n.substr(0, slash) && (slash == std::string_view::npos || path.starts_with(n.substr(slash))))
          return row.builder;
        break;
      }
      default:
        break;
    }
  }
  for (const BuilderStorageRow& row : builder_storage_paths()) {
    // The added dot lets a suffix written ".example.com" match the bare host "example.com" as well
    // as its subdomains. An empty suffix leaves the decision to the path.
    bool host_ok = row.host_suffix.empty() || host == row.host_suffix || ("." + host).ends_with(row.host_suffix);
    if (host_ok && contains(path, row.path)) return row.builder;
  }
  for (const BuilderRuntimeRow& row : builder_runtime_scripts())
    if (host == row.host && path.starts_with(row.path_prefix)) return row.builder;
  return std::nullopt;
}

ContentFiles collect_content_files(const html::Document& doc, const url::Url* page_url,
                                   const std::vector<std::string>& resources, const std::vector<bool>& quoted) {
  ContentFiles files;
  // Nodes beyond the end of the vector count as unquoted, so a short or empty vector is accepted.
  auto is_quoted = [&](html::NodeId n) { return n < quoted.size() && quoted[n]; };
  auto name_builder = [&](const url::Url& u) {
    if (auto builder = builder_of_file(u)) files.page_builders.insert(*builder);
  };
  // Without a page URL that has a host, page_site stays empty, on_own_site() is false for any
  // host, and every resolved content address goes to the waiting list.
  if (page_url && page_url->has_host()) {
    files.page_site = host_site(page_url->hostname());
    if (const BuilderHostRow* row = builder_for_host(normalize_host(page_url->hostname())))
      files.page_builders.insert(row->builder);
  }

  // Content files: those on the page's own site are its own; the others wait for the page's builders.
  std::vector<url::Url> others;
  std::unordered_set<std::string> other_keys;
  // Own-site files may name a builder at once, unless quoted. Files from elsewhere are queued once
  // per file_key, quoted or not, so addresses that differ only in query or fragment share one
  // entry.
  auto add_content = [&](html::NodeId n, std::string_view address) {
    auto u = resolve_http_url(page_url, text::trim_white_space(address));
    if (!u) return;
    if (files.on_own_site(u->hostname())) {
      if (!is_quoted(n)) name_builder(*u);
    } else if (other_keys.insert(file_key(*u)).second) {
      others.push_back(std::move(*u));
    }
  };
  for (html::NodeId n = 0; n < doc.size(); ++n) {
    if (!shows_content_file(doc, n)) continue;
    for (std::string_view name : {"src", "poster", "data"})
      if (auto v = doc.attribute(n, name)) add_content(n, *v);
    if (auto srcset = doc.attribute(n, "srcset"))
      for (std::string_view address : srcset_addresses(*srcset)) add_content(n, address);
  }

  // The page's own files: scripts, loading links and social images, and the loaded resources that are not
  // content files.
  static const html::Selector kOwn = html::Selector::must(
      "script[src], link[href], meta[property='og:image'], meta[name='twitter:image'], "
      "meta[property='twitter:image']");
  kOwn.for_each_match(doc, [&](html::NodeId n) {
    if (is_quoted(n)) return true;
    if (doc.is_named(n, "link") && !link_loads_file(doc, n)) return true;
    // The fallbacks follow the selector: scripts carry src, links href and meta elements content.
    auto address = doc.attribute(n, "src");
    if (!address) address = doc.attribute(n, "href");
    if (!address) address = doc.attribute(n, "content");
    if (address)
      if (auto u = resolve_http_url(page_url, text::trim_white_space(*address))) name_builder(*u);
    return true;
  });
  for (const std::string& r : resources) {
    auto u = resolve_http_url(page_url, r);
    // Files already queued from content are left out. Otherwise an embedded picture that also
    // appears among the resources would name its own builder and so pass as the page's own.
    if (u && !other_keys.contains(file_key(*u))) name_builder(*u);
  }

  // This must stay last, since names_builder() reads the set that the steps above fill. A picture
  // on a builder's storage is foreign unless the page's host or own files named that same builder;
  // one that names no builder is always foreign.
  for (const url::Url& u : others) {
    auto builder = builder_of_file(u);
    if (!builder || !files.names_builder(*builder)) files.foreign.insert(file_key(u));
  }
  return files;
}

}  // namespace quorvel::analysis
