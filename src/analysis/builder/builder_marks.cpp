// Further builder marks: files from the domains builders own, their runtime scripts and upload folders, and
// the fixed badge boxes they inject.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/builder/evidence_families.h"
#include "analysis/core/builder_data.h"
#include "analysis/core/builder_hosting.h"
#include "analysis/core/text_helpers.h"
#include "analysis/facts/importmap.h"
#include "analysis/facts/own_files.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "text/unicode.h"

namespace quorvel::analysis {

namespace {

constexpr int32_t kRuntimeScriptWeight = 50;  // as the builders' other runtime-script rows
constexpr int32_t kStoragePathWeight = 50;  // as the upload-folder row of the fingerprint table
constexpr int32_t kBadgeBoxWeight = 50;       // as the badge rows
constexpr int32_t kTemplateScriptWeight = 50; // as the runtime-script rows
constexpr int32_t kTemplateFontsWeight = 50;  // a template's whole font bundle, kept as it came
constexpr int32_t kImportmapPackageWeight = 35;  // as the builder's own CDN in an import map: not enough alone
// The builder whose no-build template loads a TypeScript entry beside an import map.
constexpr std::string_view kTypeScriptEntryBuilder = "Google AI Studio";
constexpr std::string_view kWebFontHost = "fonts.googleapis.com";
constexpr std::size_t kMaxFontFamilies = 200;
constexpr std::size_t kBadgeAncestorLevels = 4;
constexpr std::size_t kMaxBoxElements = 5000;
constexpr std::size_t kBoxTextChars = 200;
constexpr std::size_t kDetailChars = 120;
constexpr std::size_t kCommentChars = 400;  // the builders' comments are found in a comment's opening words

struct Asset {
  std::string href;
  std::string host;  // normalised
  std::string path;  // ASCII-lower-cased
  bool script = false;
  bool loaded = false;  // from the loaded-resource list: what the page fetched, whatever asked for it
  bool social = false;  // a social image tag's: an address the page names, which it may only link to
  html::NodeId element = html::kNoNode;  // the element that names the file
};

// The author, site-name, social and generator tags whose content can name the page's maker.
constexpr std::string_view kMakerMetaKeys[] = {"og:url",       "og:image",        "og:site_name", "og:author",
                                               "twitter:site", "twitter:creator", "author",       "generator",
                                               "application-name"};
constexpr std::size_t kMaxMetaListed = 4;
constexpr int32_t kSocialMetaWeight = 45;     // as the builder meta rows
constexpr int32_t kPreviewImageWeight = 45;   // as the builder's social image row
constexpr int32_t kAnalyticsKeyWeight = 50;   // as the template-script rows
constexpr int32_t kPageGlobalWeight = 50;     // as the runtime-global rows of the fingerprint table
constexpr int32_t kThemePropertiesWeight = 45;  // a template's whole default theme, as its font bundle less 5
constexpr int32_t kTaggerAttributeWeight = 50;  // as the Dyad tagger row of the fingerprint table
constexpr std::size_t kMaxStyleBytes = 1 << 20;  // the style elements read for a theme's properties
constexpr std::size_t kMinBuilderPictures = 3;    // pictures from a builder's servers that are the page's own
constexpr std::size_t kLogoAncestorLevels = 6;    // how far up a logo's header or navigation may be

bool is_host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// The builder whose hosting, owned domain or own site `host` (normalised) is on.
std::optional<std::string_view> builder_of_host(std::string_view host) {
  if (const BuilderHostRow* row = builder_for_host(host)) return row->builder;
  if (const BuilderDomainRow* row = builder_owned_domain_for_host(host)) return row->builder;
  for (const BuilderSite& site : builder_sites())
    if (host_on_domain(host, site.domain)) return site.builder;
  for (const BuilderNameRow& row : builder_home_sites())
    if (host_on_domain(host, row.text)) return row.builder;
  return std::nullopt;
}

// A builder hosting host written inside `path` ("...--id.lovable.app-1700.png"): the file is a capture of
// that builder's preview deployment.
const BuilderHostRow* hosting_host_inside(std::string_view path) {
  for (const BuilderHostRow& row : builder_host_rows()) {
    for (std::size_t at = path.find(row.suffix); at != std::string_view::npos; at = path.find(row.suffix, at + 1)) {
      std::size_t end = at + row.suffix.size();
      bool label_before = at > 0 && is_host_char(path[at - 1]);
      bool host_ends = end == path.size() || !(std::isalnum(static_cast<unsigned char>(path[end])) || path[end] == '.');
      if (label_before && host_ends) return &row;
    }
  }
  return nullptr;
}

std::vector<std::string_view> split_on(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t end = s.find(separator, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::optional<std::string_view> builder_named_by_phrase(std::string_view text_lc) {
  for (const BuilderNameRow& row : badge_phrases())
    if (find_word(text_lc, row.text)) return row.builder;
  return std::nullopt;
}

std::optional<std::string_view> builder_of_badge_image_host(std::string_view host) {
  if (const BuilderDomainRow* row = builder_owned_domain_for_host(host)) return row->builder;
  for (const BuilderNameRow& row : badge_image_hosts())
    if (host_on_domain(host, row.text)) return row.builder;
  return std::nullopt;
}

// Position fixed by a utility class or an inline style.
bool is_fixed_box(const html::Document& doc, html::NodeId n) {
  if (auto cls = doc.attribute(n, "class"); cls && text::has_white_space_word(*cls, "fixed")) return true;
  if (auto style = doc.attribute(n, "style")) {
    std::string compact;
    for (char c : text::ascii_lower(*style))
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') compact += c;
    if (compact.find("position:fixed") != std::string::npos) return true;
  }
  return false;
}

bool in_fixed_box(const html::Document& doc, html::NodeId n) {
  for (std::size_t level = 0; level <= kBadgeAncestorLevels && n != html::kNoNode && doc.is_element(n); ++level) {
    if (is_fixed_box(doc, n)) return true;
    n = doc.parent(n);
  }
  return false;
}

// The start of the text below `root`, at most about `max_bytes` long, leaving out script and style content:
// bounded so that nested fixed boxes never make the walk quadratic.
std::string bounded_text(const html::Document& doc, html::NodeId root, std::size_t max_bytes) {
  std::string out;
  const html::NodeId end = doc.subtree_end(root);
  for (html::NodeId n = root + 1; n < end && out.size() < max_bytes; ++n) {
    if (doc.is_element(n) && (doc.is_named(n, "script") || doc.is_named(n, "style"))) {
      n = doc.subtree_end(n) - 1;
      continue;
    }
    if (doc.is_text(n)) {
      out += doc.text(n);
      out += ' ';
    }
  }
  return out;
}

// A template's placeholder comment ("<!-- figma:title -->"): the whole comment is `prefix` and one name of
// letters, digits, '-' and '_'.
bool is_placeholder_comment(std::string_view text_lc, std::string_view prefix) {
  if (!text_lc.starts_with(prefix) || text_lc.size() == prefix.size()) return false;
  return std::all_of(text_lc.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text_lc.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

class BuilderMarks {
 public:
  explicit BuilderMarks(const FamilyContext& ctx)
      : ctx_(ctx), f_(ctx.facts), doc_(ctx.facts.document), page_url_(f_.page_url ? &*f_.page_url : nullptr) {}

  void run() {
    collect_assets();
    owned_domain_asset();
    runtime_script();
    storage_path();
    badge_box();
    template_script();
    template_fonts();
    importmap_typescript_entry();
    importmap_version_ranges();
    importmap_package();
    template_comment();
    maker_meta();
    preview_image();
    analytics_key();
    page_global();
    theme_properties();
    tagger_attributes();
    powered_by_link();
  }

 private:
  // `element` is the element that names the file, kNoNode for a loaded resource or an import map module.
  void add(std::string_view address, bool script, html::NodeId element = html::kNoNode, bool loaded = false) {
    auto u = resolve_http_url(page_url_, address);
    if (!u) return;
    // Only what the page loads as its own says who built it, not a picture its content shows.
    if (element != html::kNoNode ? !f_.loads_as_own(element, *u) : !f_.resource_is_own(*u)) return;
    const bool social = element != html::kNoNode && doc_.is_named(element, "meta");
    assets_.push_back(Asset{u->href(), normalize_host(u->hostname()), text::ascii_lower(u->pathname()), script, loaded,
                            social, element});
  }

  void collect_assets() {
    static const html::Selector kLoaded = html::Selector::must(
        "script[src], img[src], source[src], link[href], meta[property='og:image'], meta[name='twitter:image'], "
        "meta[property='twitter:image']");
    kLoaded.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      bool link = doc_.is_named(n, "link");
      if (link && !link_loads_file(doc_, n)) return true;
      auto address = doc_.attribute(n, "src");
      if (!address) address = doc_.attribute(n, "href");
      if (!address) address = doc_.attribute(n, "content");
      bool script = doc_.is_named(n, "script") ||
                    (link && text::ascii_lower(doc_.attribute(n, "rel").value_or("")).find("modulepreload") !=
                                 std::string::npos);
      if (address) add(text::trim_white_space(*address), script, n);
      return true;
    });
    for (const std::string& address : importmap_addresses(f_)) add(address, true);
    for (const std::string& r : ctx_.input.resources)
      if (!r.starts_with("js:") && !r.starts_with("css:")) add(r, false, html::kNoNode, true);
  }

  void push(std::string_view id, std::string label, std::string detail, int32_t weight, std::string_view builder) {
    push_evidence(ctx_.list, id, EvidenceCategory::builder_fingerprint, std::move(label),
                  truncate_chars(detail, kDetailChars), weight, builder);
  }

  void owned_domain_asset() {
    for (const Asset& a : assets_) {
      // A social image is often a picture of the builder that a post about it hot-links from the builder's
      // press folder; the page's icons, scripts and pictures are what it loads of its own.
      if (a.social) continue;
      const BuilderDomainRow* row = builder_owned_domain_for_host(a.host);
      // The builder's own site loads its own files.
      if (!row || (f_.page_host && host_on_domain(normalize_host(*f_.page_host), row->domain))) continue;
      push("builder_asset_host", base::fill_placeholders(base::ui_text("Loads files from {0}'s own servers"), {row->builder}),
           fmt::format("{} is on {}", a.host, row->domain), row->weight, row->builder);
      return;
    }
    builder_pictures();
  }

  // Inside an article: what a post shows, such as the screenshots of a review of a builder.
  bool in_article(html::NodeId n) const {
    for (html::NodeId a = doc_.parent(n); a != html::kNoNode && doc_.is_element(a); a = doc_.parent(a))
      if (doc_.is_named(a, "article")) return true;
    return false;
  }

  // Inside an article or the page's main content or an aside: what the content shows.
  bool in_content(html::NodeId n) const {
    for (html::NodeId a = doc_.parent(n); a != html::kNoNode && doc_.is_element(a); a = doc_.parent(a))
      if (doc_.is_named(a, "article") || doc_.is_named(a, "main") || doc_.is_named(a, "aside")) return true;
    return false;
  }

  // A picture that is the page's own logo: in the page's own header or navigation, not in an article or the
  // main content (where a picture of a builder's logo is what the content is about).
  bool is_logo(html::NodeId n) const {
    bool in_header = false;
    std::size_t level = 0;
    for (html::NodeId a = doc_.parent(n); a != html::kNoNode && doc_.is_element(a); a = doc_.parent(a), ++level) {
      if (doc_.is_named(a, "article") || doc_.is_named(a, "main") || doc_.is_named(a, "aside")) return false;
      if (level < kLogoAncestorLevels && (doc_.is_named(a, "header") || doc_.is_named(a, "nav"))) in_header = true;
    }
    return in_header;
  }

  // The pictures of the page itself, served by a builder's own servers: a builder that finds or makes the
  // pictures of the apps it builds serves them all, its users' logos among them. One such picture in a
  // page's content is a picture the content shows; several, or its logo, are the page's own.
  void builder_pictures() {
    static const html::Selector kPictures = html::Selector::must("img[src], source[src]");
    std::vector<std::pair<const BuilderDomainRow*, std::size_t>> counts;
    kPictures.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      auto u = resolve_http_url(page_url_, text::trim_white_space(*doc_.attribute(n, "src")));
      if (!u) return true;
      std::string host = normalize_host(u->hostname());
      const BuilderDomainRow* row = builder_owned_domain_for_host(host);
      if (!row || (f_.page_host && host_on_domain(normalize_host(*f_.page_host), row->domain)) || in_article(n))
        return true;
      auto it = std::ranges::find_if(counts, [&](const auto& c) { return c.first == row; });
      if (it == counts.end()) {
        counts.emplace_back(row, 0);
        it = counts.end() - 1;
      }
      bool logo = is_logo(n);
      if (++it->second < kMinBuilderPictures && !logo) return true;
      push("builder_asset_host", base::fill_placeholders(base::ui_text("Loads files from {0}'s own servers"), {row->builder}),
           logo ? std::string(row->domain)
                : fmt::format("\"{}\" x{}", row->domain, it->second),
           row->weight, row->builder);
      return false;
    });
  }

  void runtime_script() {
    for (const Asset& a : assets_) {
      // A runtime the page added at run time shows only in the loaded resources.
      if (!a.script && !a.loaded) continue;
      for (const BuilderRuntimeRow& row : builder_runtime_scripts()) {
        if (a.host == row.host && a.path.starts_with(row.path_prefix)) {
          push("builder_runtime_script", base::fill_placeholders(base::ui_text("{0} runtime script ({1})"), {row.builder, std::string(row.host) + std::string(row.path_prefix)}),
               a.href, kRuntimeScriptWeight, row.builder);
          return;
        }
      }
    }
  }

  void storage_path() {
    for (const Asset& a : assets_) {
      for (const BuilderStorageRow& row : builder_storage_paths()) {
        bool host_ok = row.host_suffix.empty() || a.host == row.host_suffix ||
                       ("." + a.host).ends_with(row.host_suffix);
        if (host_ok && a.path.find(row.path) != std::string::npos) {
          push("builder_storage_path", base::fill_placeholders(base::ui_text("Files uploaded through {0} ({1})"), {row.builder, row.path}),
               a.href, kStoragePathWeight, row.builder);
          return;
        }
      }
    }
  }

  // A badge image, a badge element or a fixed box whose text is a badge.
  void badge_box() {
    static const html::Selector kImages = html::Selector::must("img");
    std::optional<std::string> found;
    std::string_view builder;
    kImages.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n) || !in_fixed_box(doc_, n)) return true;
      std::optional<std::string_view> named;
      if (auto src = doc_.attribute(n, "src"))
        if (auto u = resolve_http_url(page_url_, *src)) named = builder_of_badge_image_host(normalize_host(u->hostname()));
      if (!named) named = builder_named_by_phrase(text::to_lower_full(doc_.attribute(n, "alt").value_or("")));
      if (!named) return true;
      builder = *named;
      found = std::string(doc_.attribute(n, "src").value_or(""));
      return false;
    });
    if (!found) {
      static const html::Selector kStyled = html::Selector::must("[class], [style]");
      std::size_t seen = 0;
      kStyled.for_each_match(doc_, [&](html::NodeId n) {
        if (seen++ >= kMaxBoxElements) return false;
        if (f_.is_quoted(n)) return true;
        if (auto cls = doc_.attribute(n, "class")) {
          for (std::size_t at = 0;;) {
            const std::string_view token = text::next_white_space_piece(*cls, at);
            if (token.empty()) break;
            for (const BuilderNameRow& row : badge_classes()) {
              if (token == row.text) {
                builder = row.builder;
                found = fmt::format("class=\"{}\"", row.text);
                return false;
              }
            }
          }
        }
        if (!is_fixed_box(doc_, n)) return true;
        std::string text_lc = text::to_lower_full(truncate_chars(bounded_text(doc_, n, kBoxTextChars * 4), kBoxTextChars));
        if (auto named = builder_named_by_phrase(text_lc)) {
          builder = *named;
          found = fmt::format("\"{}\"", text::trim_white_space(text_lc));
          return false;
        }
        return true;
      });
    }
    if (found) push("builder_badge_box", base::fill_placeholders(base::ui_text("{0} badge pinned to the page"), {builder}), std::move(*found),
                    kBadgeBoxWeight, builder);
  }

  // A script tag of the builder's template: its runtime by id, or a tag whose address the build fills in.
  void template_script() {
    static const html::Selector kScripts = html::Selector::must("script[id], script[src]");
    kScripts.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      std::string id = std::string(text::trim_white_space(doc_.attribute(n, "id").value_or("")));
      std::string src = text::ascii_lower(text::trim_white_space(doc_.attribute(n, "src").value_or("")));
      for (const BuilderNameRow& row : builder_template_scripts()) {
        bool by_id = row.text.starts_with("id:") && !id.empty() && id == row.text.substr(3);
        bool by_src = row.text.starts_with("src:") && src.starts_with(row.text.substr(4));
        if (!by_id && !by_src) continue;
        push("builder_template_script", base::fill_placeholders(base::ui_text("{0} template script"), {row.builder}),
             by_id ? fmt::format("<script id=\"{}\">", id) : fmt::format("<script src=\"{}\">", src),
             kTemplateScriptWeight, row.builder);
        return false;
      }
      return true;
    });
  }

  // The family names a web-font stylesheet address asks for, in order, lower-cased, '+' for spaces.
  static std::vector<std::string> font_families(const url::Url& u) {
    std::vector<std::string> out;
    std::string query = u.search();
    if (query.starts_with("?")) query.erase(0, 1);
    for (std::string_view pair : split_on(query, '&')) {
      if (out.size() >= kMaxFontFamilies) break;
      if (!pair.starts_with("family=")) continue;
      std::string_view value = pair.substr(7);
      value = value.substr(0, value.find(':'));
      std::string name;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value.substr(i).starts_with("%20")) {
          name += '+';
          i += 2;
        } else {
          name += value[i];
        }
      }
      out.push_back(text::ascii_lower(name));
    }
    return out;
  }

  // A builder template's whole font bundle in one stylesheet link.
  void template_fonts() {
    static const html::Selector kLinks = html::Selector::must("link[href]");
    kLinks.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n) || !link_loads_file(doc_, n)) return true;
      auto u = resolve_http_url(page_url_, text::trim_white_space(*doc_.attribute(n, "href")));
      if (!u || normalize_host(u->hostname()) != kWebFontHost) return true;
      std::vector<std::string> families = font_families(*u);
      for (const BuilderFontRow& row : builder_template_fonts()) {
        std::vector<std::string_view> wanted = split_on(row.families, '|');
        if (families.size() < row.min_families || families.size() < wanted.size()) continue;
        if (!std::equal(wanted.begin(), wanted.end(), families.begin())) continue;
        push("builder_template_fonts", base::fill_placeholders(base::ui_text("{0} template's font bundle"), {row.builder}),
             fmt::format("{}: {} ({})", kWebFontHost, row.families, families.size()),
             kTemplateFontsWeight, row.builder);
        return false;
      }
      return true;
    });
  }

  // A package the builder's template has the browser load through the page's import map, beside the
  // template's entry, or beside its build where the map also keeps the template's version ranges: a
  // hand-written demo of the same package maps it too, and a hand-made Vite app loads its bundle beside it.
  void importmap_package() {
    if (!template_entry_ && !(template_build_ && template_ranges_)) return;
    for (const std::string& specifier : importmap_specifiers(f_)) {
      for (const BuilderNameRow& row : builder_importmap_packages()) {
        if (specifier != row.text) continue;
        push("builder_importmap_package", base::fill_placeholders(base::ui_text("{0} template package in the import map"), {row.builder}),
             fmt::format("<script type=\"importmap\"> \"{}\"", specifier), kImportmapPackageWeight, row.builder);
        return;
      }
    }
  }

  // AI Studio's no-build template maps its packages in an import map and loads its TypeScript entry
  // ("index.tsx") as a module, which only the builder's own preview compiles in the browser; a Vite
  // project's TypeScript entry comes with no import map (Vite bundles its packages). Newer exports of the
  // template leave the entry out altogether, as the builder's preview adds it: an import map that no module
  // script of the page uses, beside the template's empty mount point. Built for publishing, the app keeps
  // the same import map and loads the bundle the build made of its entry ("/assets/index-….js") instead:
  // that is no entry of the template, but the map's packages and ranges then count as beside one.
  void importmap_typescript_entry() {
    if (importmap_specifiers(f_).empty()) return;
    static const html::Selector kModules = html::Selector::must("script[type]");
    std::optional<std::string> entry;
    bool any_module = false, bundle = false;
    kModules.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      std::string type = text::ascii_lower(text::trim_white_space(doc_.attribute(n, "type").value_or("")));
      if (type != "module" && type != "module-shim") return true;
      any_module = true;
      std::string src = text::ascii_lower(text::trim_white_space(doc_.attribute(n, "src").value_or("")));
      std::string_view path = std::string_view(src).substr(0, src.find_first_of("?#"));
      if (type == "module" && path.ends_with(".js") &&
          (contains(path, "/assets/index-") || contains(path, "/assets/index.")))
        bundle = true;
      if (type != "module" || (!path.ends_with(".tsx") && !path.ends_with(".ts"))) return true;
      entry = fmt::format("<script type=\"module\" src=\"{}\">", src);
      return false;
    });
    if (!entry && bundle) template_build_ = true;
    if (!entry && (any_module || !has_empty_mount_point())) return;
    template_entry_ = true;
    push("builder_importmap_entry", base::fill_placeholders(base::ui_text("{0} template entry beside an import map"), {kTypeScriptEntryBuilder}),
         entry ? *entry : std::string(base::ui_text("an import map and no module script")), kImportmapPackageWeight,
         kTypeScriptEntryBuilder);
  }

  // A comment of the builder's starter page, left in place.
  void template_comment() {
    for (html::NodeId n = 0; n < doc_.size(); ++n) {
      if (doc_.kind(n) != html::NodeKind::comment || f_.is_quoted(n)) continue;
      std::string text_lc;
      for (std::string_view word : text::split_white_space(doc_.text(n).substr(0, kCommentChars))) {
        if (!text_lc.empty()) text_lc += ' ';
        text_lc += text::ascii_lower(word);
      }
      for (const BuilderNameRow& row : builder_template_comments()) {
        if (row.text.ends_with(':') ? !is_placeholder_comment(text_lc, row.text) : text_lc.find(row.text) == std::string::npos)
          continue;
        push("builder_template_comment", base::fill_placeholders(base::ui_text("{0} template comment"), {row.builder}),
             fmt::format("<!-- {} -->", truncate_chars(text_lc, kDetailChars - 10)), kTemplateScriptWeight,
             row.builder);
        return;
      }
    }
  }

  // The builder an author, social or generator tag names: by a name or handle of the builder's template,
  // or by an address (or bare host name) on the builder's hosting, its own domains or its own site. The
  // builder's own site naming itself is no mark.
  std::optional<std::string_view> builder_named_by_meta(std::string_view key, std::string_view content) const {
    std::string lc = text::to_lower_full(content);
    std::string_view name = lc;
    while (name.starts_with('@')) name.remove_prefix(1);
    for (const BuilderNameRow& row : builder_meta_names())
      if (name == row.text) return row.builder;
    auto u = url::Url::parse(content);
    if (!u && lc.find_first_of(" /\t") == std::string::npos && lc.find('.') != std::string::npos)
      u = url::Url::parse("https://" + lc);
    if (!u || (u->protocol() != "http:" && u->protocol() != "https:")) return std::nullopt;
    std::string host = normalize_host(u->hostname());
    // A social image from a builder's press or upload servers is hot-linked as often as it is the
    // template's: the asset rules judge the page's own files.
    if (key == "og:image" && builder_owned_domain_for_host(host) && !builder_for_host(host)) return std::nullopt;
    auto builder = builder_of_host(host);
    if (builder && f_.page_host && !builder_for_host(host)) {
      std::string page_host = normalize_host(*f_.page_host);
      if (host_site(page_host) == host_site(host)) return std::nullopt;
    }
    return builder;
  }

  // Every author, site-name, social and generator tag is read; one finding lists those that name a builder.
  void maker_meta() {
    static const html::Selector kMeta = html::Selector::must("meta[content]");
    std::optional<std::string_view> builder;
    std::string detail;
    std::size_t listed = 0;
    kMeta.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      auto key_attr = doc_.attribute(n, "property");
      if (!key_attr || text::trim_white_space(*key_attr).empty()) key_attr = doc_.attribute(n, "name");
      std::string key = text::ascii_lower(text::trim_white_space(key_attr.value_or("")));
      if (std::ranges::find(kMakerMetaKeys, key) == std::end(kMakerMetaKeys)) return true;
      std::string_view content = text::trim_white_space(*doc_.attribute(n, "content"));
      auto named = builder_named_by_meta(key, content);
      if (!named || (builder && *named != *builder)) return true;
      builder = *named;
      if (listed++ < kMaxMetaListed)
        detail += fmt::format("{}{}=\"{}\"", detail.empty() ? "" : "; ", key, truncate_chars(content, kDetailChars));
      return true;
    });
    if (builder)
      push("builder_maker_meta", base::fill_placeholders(base::ui_text("Author and social tags name {0}"), {*builder}), std::move(detail),
           kSocialMetaWeight, *builder);
  }

  // A capture of a preview deployment as the page's social image or its own picture; a screenshot inside
  // an article or the main content is what a post about a builder shows.
  void preview_image() {
    for (const Asset& a : assets_) {
      if (a.script || (a.element != html::kNoNode && !a.social && in_content(a.element))) continue;
      if (const BuilderHostRow* row = hosting_host_inside(a.path)) {
        push("builder_preview_image", base::fill_placeholders(base::ui_text("Picture of a {0} preview deployment"), {row->builder}), a.href,
             kPreviewImageWeight, row->builder);
        return;
      }
    }
  }

  // The analytics key of a builder's template, left in an inline script.
  void analytics_key() {
    static const html::Selector kScripts = html::Selector::must("script");
    kScripts.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n) || doc_.attribute(n, "src")) return true;
      std::string body = doc_.text_content(n);
      for (const BuilderNameRow& row : builder_analytics_keys()) {
        if (body.find(row.text) == std::string::npos) continue;
        push("builder_analytics_key", base::fill_placeholders(base::ui_text("{0} template's analytics key"), {row.builder}),
             fmt::format("Found \"{}\" in page source", row.text), kAnalyticsKeyWeight, row.builder);
        return false;
      }
      return true;
    });
  }

  bool has_marker(std::string_view prefix, std::string_view name) const {
    for (const std::string& r : ctx_.input.resources)
      if (r.size() == prefix.size() + name.size() && r.starts_with(prefix) &&
          text::ascii_iequals(std::string_view(r).substr(prefix.size()), name))
        return true;
    return false;
  }

  // The body of an inline script that assigns window.`name` (not a comparison).
  bool inline_script_assigns(std::string_view name) const {
    static const html::Selector kScripts = html::Selector::must("script");
    const std::string needle = fmt::format("window.{}", name);
    bool found = false;
    kScripts.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n) || doc_.attribute(n, "src")) return true;
      std::string body = doc_.text_content(n);
      for (std::size_t at = body.find(needle); at != std::string::npos; at = body.find(needle, at + 1)) {
        std::size_t i = at + needle.size();
        if (i < body.size() && (std::isalnum(static_cast<unsigned char>(body[i])) || body[i] == '_' || body[i] == '$'))
          continue;
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
        if (i < body.size() && body[i] == '=' && (i + 1 == body.size() || body[i + 1] != '=')) {
          found = true;
          return false;
        }
      }
      return true;
    });
    return found;
  }

  // A global the builder's runtime defines on window: reported by the page scan's globals probe, or set by
  // an inline script of the page.
  void page_global() {
    for (const BuilderNameRow& row : builder_page_globals()) {
      bool reported = has_marker("js:", row.text);
      if (!reported && !inline_script_assigns(row.text)) continue;
      push("builder_page_global", base::fill_placeholders(base::ui_text("{0} runtime global ({1})"), {row.builder, row.text}),
           reported ? fmt::format("Page defines {}", row.text) : fmt::format("Page defines window.{}", row.text),
           kPageGlobalWeight, row.builder);
      return;
    }
  }

  // The style elements' text, lower-cased, for the declarations of a theme.
  std::string style_text_lc() const {
    static const html::Selector kStyles = html::Selector::must("style");
    std::string out;
    kStyles.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      doc_.append_text_content(n, out);
      out += '\n';
      return out.size() < kMaxStyleBytes;
    });
    return text::ascii_lower(out);
  }

  // `style_lc` declares the custom property `name` ("--name:", white space before the colon allowed).
  static bool declares(std::string_view style_lc, std::string_view name) {
    for (std::size_t at = style_lc.find(name); at != std::string_view::npos; at = style_lc.find(name, at + 1)) {
      std::size_t i = at + name.size();
      while (i < style_lc.size() && (style_lc[i] == ' ' || style_lc[i] == '\t' || style_lc[i] == '\n')) ++i;
      bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(style_lc[at - 1])) || style_lc[at - 1] == '-');
      if (starts && i < style_lc.size() && style_lc[i] == ':') return true;
    }
    return false;
  }

  // The default theme of a builder's template: every custom property of its rows, on the root element's
  // computed style (the page scan's "css:" markers, whatever style sheet set them) or in a style element.
  void theme_properties() {
    std::optional<std::string> style_lc;
    auto rows = builder_theme_properties();
    for (std::size_t first = 0; first < rows.size();) {
      std::string_view builder = rows[first].builder;
      std::size_t end = first;
      while (end < rows.size() && rows[end].builder == builder) ++end;
      bool computed = true, styled = true;
      std::string names;
      for (std::size_t i = first; i < end; ++i) {
        computed = computed && has_marker("css:", rows[i].text);
        if (!computed && styled) {
          if (!style_lc) style_lc = style_text_lc();
          styled = declares(*style_lc, rows[i].text);
        }
        names += fmt::format("{}{}", names.empty() ? "" : ", ", rows[i].text);
      }
      if (computed || styled) {
        push("builder_theme_properties", base::fill_placeholders(base::ui_text("{0} template's default theme"), {builder}),
             fmt::format("{} {}", names, computed ? "on the root element's style" : "in a style element"),
             kThemePropertiesWeight, builder);
        return;
      }
      first = end;
    }
  }

  // Attributes a builder's tagger writes on the elements it renders, or its template on its forms.
  void tagger_attributes() {
    for (const BuilderNameRow& row : builder_tagger_attributes()) {
      auto selector = html::Selector::parse(row.text);
      if (!selector) continue;
      std::size_t marked = 0;
      selector->for_each_match(doc_, [&](html::NodeId n) {
        if (!f_.is_quoted(n)) ++marked;
        return true;
      });
      if (marked == 0 || (row.text.starts_with('[') && !tagger_marks_page(f_, *selector, row.builder))) continue;
      const std::string_view builder = heir_of(row.builder);
      push("builder_tagger_attributes", base::fill_placeholders(base::ui_text("{0} attributes on the page's elements ({1})"), {builder, row.text}),
           fmt::format("\"{}\" x{}", row.text, marked), kTaggerAttributeWeight, builder);
      return;
    }
  }

  // A link to a builder's own site whose text is the builder's badge ("Powered by ..."), wherever it stands.
  void powered_by_link() {
    static const html::Selector kLinks = html::Selector::must("a[href]");
    kLinks.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      auto u = resolve_http_url(page_url_, text::trim_white_space(*doc_.attribute(n, "href")));
      if (!u) return true;
      std::string host = normalize_host(u->hostname());
      // The builder's own site, among the markup text's seven and the further ones.
      std::optional<BuilderSite> site;
      for (const BuilderSite& row : builder_sites())
        if (!site && host_on_domain(host, row.domain)) site = row;
      for (const BuilderNameRow& row : builder_home_sites())
        if (!site && host_on_domain(host, row.text)) site = BuilderSite{row.text, row.builder};
      // The builder's own site links to itself.
      if (!site || (f_.page_host && host_on_domain(normalize_host(*f_.page_host), site->domain))) return true;
      std::string text_lc = text::to_lower_full(truncate_chars(bounded_text(doc_, n, kBoxTextChars * 4), kBoxTextChars));
      auto named = builder_named_by_phrase(text_lc);
      if (!named || *named != site->builder) return true;
      push("builder_badge_link", base::fill_placeholders(base::ui_text("{0} badge link"), {site->builder}),
           fmt::format("{}: \"{}\"", host, text::trim_white_space(text_lc)), kBadgeBoxWeight,
           site->builder);
      return false;
    });
  }

  // A builder that keeps another's marks in the apps it makes: Rocket, DhiWise's builder, keeps DhiWise's mount
  // point. Beside a mark of the heir the shared mark names the heir, not the builder it came from.
  std::string_view heir_of(std::string_view builder) const {
    static constexpr std::pair<std::string_view, std::string_view> kHeirs[] = {{"DhiWise", "Rocket"}};
    for (const auto& [from, heir] : kHeirs) {
      if (builder != from) continue;
      for (const EvidenceItem& item : ctx_.list)
        if (item.builder == heir) return heir;
    }
    return builder;
  }

  bool has_empty_mount_point() const {
    static const html::Selector kRoot = html::Selector::must("div#root");
    bool found = false;
    kRoot.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n) || doc_.subtree_end(n) != n + 1) return true;
      found = true;
      return false;
    });
    return found;
  }

  // The same template writes its package.json ranges into the import map's addresses, mapping a package both
  // as "name" and as the prefix "name/" with a caret range ("react@^19.2.0"); maps written by hand or by a
  // CDN's generator pin versions, or range them too, so the ranges count beside the template's entry (or its
  // build) only.
  void importmap_version_ranges() {
    if (!template_entry_ && !template_build_) return;
    std::vector<ImportMapping> mappings = importmap_mappings(f_);
    auto ranged = [](std::string_view address) { return address.find("@^") != std::string_view::npos; };
    for (const ImportMapping& prefix : mappings) {
      if (prefix.specifier.size() < 2 || !prefix.specifier.ends_with('/') || !ranged(prefix.address)) continue;
      std::string_view name = std::string_view(prefix.specifier).substr(0, prefix.specifier.size() - 1);
      for (const ImportMapping& whole : mappings) {
        if (whole.specifier != name || !ranged(whole.address)) continue;
        push("builder_importmap_ranges", base::fill_placeholders(base::ui_text("{0} template's version ranges in the import map"), {kTypeScriptEntryBuilder}),
             fmt::format("\"{}\" and \"{}\" mapped to {}", whole.specifier, prefix.specifier, whole.address),
             kImportmapPackageWeight, kTypeScriptEntryBuilder);
        template_ranges_ = true;
        return;
      }
    }
  }

  const FamilyContext& ctx_;
  const PageFacts& f_;
  const html::Document& doc_;
  const url::Url* page_url_;
  std::vector<Asset> assets_;
  bool template_entry_ = false;  // the AI Studio template's entry beside its import map
  bool template_build_ = false;  // a built bundle beside the import map, and no template entry
  bool template_ranges_ = false;  // the template's version ranges in the import map
};

}  // namespace

void push_builder_mark_evidence(const FamilyContext& ctx) { BuilderMarks(ctx).run(); }

}  // namespace quorvel::analysis
