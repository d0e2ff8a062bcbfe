// Which of the files a page loads are its own and which its content only shows. Scripts, style sheets,
// icons and social images are the page's own wherever they live. A picture, video or frame inside the
// page's content (the image in a forum comment, an embedded player) is the page's own only when it comes
// from the page's own site; from anywhere else it says who made the content, not who made the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "html/document.h"
#include "url/url.h"

namespace quorvel::analysis {

// The site of a host for the own-site test: its registrable domain, or the host itself when it has none
// (an IP address, a single label, a public suffix). Trailing dots are dropped and ASCII letters lower-cased.
std::string host_site(std::string_view host);

// The address under which a loaded file is compared: the URL's text without its query and fragment (as the
// page scan lists loaded resources).
std::string file_key(const url::Url& u);

// True for the elements whose file belongs to the page's content: img, source, video, audio, track, iframe,
// embed, object and image inputs.
bool shows_content_file(const html::Document& doc, html::NodeId n);

// The builder a file's address names by its host or path: a builder hosting suffix, a domain a builder
// owns, a host or path of the fingerprint rows, an upload storage path or a runtime script.
std::optional<std::string_view> builder_of_file(const url::Url& u);

// The content files of one page that are not its own, keyed by file_key, and the builders its own host and
// own files name. A content file counts as the page's own when it is on the page's own site, or when it is
// a file of a builder that the page's host or its own files already name (the pictures of a site hosted by
// a builder, or of one whose scripts and icons come from it, live on that builder's storage).
struct ContentFiles {
  std::optional<std::string> page_site;
  std::unordered_set<std::string> foreign;
  std::unordered_set<std::string_view> page_builders;

  bool on_own_site(std::string_view host) const { return page_site && host_site(host) == *page_site; }
  // True when a loaded file is one the page's content shows and that is not the page's own.
  bool is_foreign(const url::Url& u) const { return foreign.contains(file_key(u)); }
  bool names_builder(std::string_view builder) const { return page_builders.contains(builder); }
};

// Reads every content element's addresses (src, srcset candidates, poster, data), resolved against the
// page URL, quoted markup included since a picture inside a code sample loads too; the page's own files
// (script, loading link, social image elements outside quoted markup, and the resources that are no content
// file of another site) give the page's builders. Bounded by the capped document and the resource list.
ContentFiles collect_content_files(const html::Document& doc, const url::Url* page_url,
                                   const std::vector<std::string>& resources, const std::vector<bool>& quoted);

}  // namespace quorvel::analysis
