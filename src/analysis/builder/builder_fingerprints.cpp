// The builder fingerprints: marks AI app builders leave in the sites they generate.
#include "analysis/core/fingerprint_kind.h"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "analysis/builder/evidence_families.h"
#include "analysis/core/builder_data.h"
#include "analysis/core/text_helpers.h"
#include "analysis/facts/importmap.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "text/unicode.h"

namespace quorvel::analysis {

namespace {

// An address the page loads as its own. The URL keeps its original spelling for comparison with
// the resource list, while host and path are folded once here, so table needles compared with them
// must be lower-case.
struct AssetAddress {
  url::Url url;
  std::string host;  // trailing dots removed, ASCII-lower-cased
  std::string path;  // ASCII-lower-cased
};

struct BuilderLink {
  std::string_view builder;
  std::string text_lc;
};

// `name` must equal the whole trimmed, lower-cased generator content, so "codex" matches but
// "codex 2" does not. `display` goes into the label and also serves as the evidence's builder.
struct GeneratorAgent {
  std::string_view name;
  std::string_view display;
};

constexpr GeneratorAgent kGeneratorAgents[] = {
    {"claude code", "Claude Code"},   {"openai codex", "OpenAI Codex"}, {"codex", "OpenAI Codex"},
    {"cursor agent", "Cursor Agent"}, {"replit agent", "Replit Agent"}, {"cline", "Cline"},
    {"roo code", "Roo Code"},         {"aider", "Aider"},
};

// Unlike an agent name, `word` may stand anywhere in the generator content as long as it is
// word-bounded, and each word brings its own weight.
struct GeneratorWord {
  std::string_view word;
  std::string_view builder;
  int32_t weight;
};

// Table order decides, not the order in the tag: for "bolt and v0" the v0 row is tried first and
// wins.
constexpr GeneratorWord kGeneratorWords[] = {
    {"lovable", "Lovable", 55},  {"gpt engineer", "Lovable", 55}, {"v0", "v0", 50},
    {"bolt", "Bolt", 50},        {"durable", "Durable", 45},      {"10web", "10Web AI", 35},
    {"hostinger horizons", "Hostinger Horizons", 45},
};

// Looked for as plain substrings, without word bounds, and only after the agent and builder words
// have found nothing.
constexpr std::string_view kGeneratorCmsWords[] = {"wordpress", "drupal",    "joomla",     "hugo",    "jekyll",
                                                   "ghost",     "mediawiki", "docusaurus", "eleventy"};

// `expected` is compared with the whole content, ignoring ASCII case. Two rows may share a
// selector to accept different values.
struct BuilderMetaRow {
  std::string_view selector;
  std::string_view expected;
  std::string_view builder;
  std::string_view label;
};

constexpr BuilderMetaRow kBuilderMetaRows[] = {
    {"meta[name=author]", "lovable", "Lovable", base::ui_text("Lovable default author tag")},
    {"meta[name='twitter:site']", "@lovable", "Lovable", base::ui_text("Lovable default Twitter card")},
    {"meta[name=apple-mobile-web-app-title]", "base44", "Base44", base::ui_text("Base44 default app title")},
    // Lovable's starter index.html names its Twitter account so.
    {"meta[name='twitter:site']", "@lovable_dev", "Lovable", base::ui_text("Lovable default Twitter card")},
    // Emergent's React template index.html.
    {"meta[name=description]", "a product of emergent.sh", "Emergent", base::ui_text("Emergent default meta description")},
    // Lovable's starter index.html repeats its default description for social cards.
    {"meta[property='og:description']", "lovable generated project", "Lovable", base::ui_text("Lovable default social description")},
};

// Where a page names its own address; one on a builder's own site is the builder's template default.
constexpr std::string_view kSelfAddressSelectors[] = {"link[rel=canonical][href]", "meta[property='og:url']",
                                                      "meta[name='twitter:url']"};

// The marked subtrees of a component tagger's attribute hold at least 1/3 of the body's elements.
constexpr std::size_t kTaggedShareDenominator = 3;

// The HTML page counts both as the open page and as a link target; the JSON file counts only as a
// link target.
constexpr std::string_view kTrustPage = "/.well-known/trust.html";
constexpr std::string_view kTrustJson = "/.well-known/trust.json";

// application/x-www-form-urlencoded percent-decoding of one name or value.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A bare '+' means a space in this encoding, while a literal plus arrives as "%2B" and is
    // decoded by the branch below.
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && base::ascii_hex_value(s[i + 1]) >= 0 &&
               base::ascii_hex_value(s[i + 2]) >= 0) {
      // For "%72id" the digits give 7 * 16 + 2 = 114, which is 'r', so the name reads "rid".
      // Skipping two here and one in the loop header passes the whole escape.
      out += static_cast<char>(base::ascii_hex_value(s[i + 1]) * 16 + base::ascii_hex_value(s[i + 2]));
      i += 2;
    } else {
      // A malformed or cut-off escape, such as "%zz" or a final "%7", is kept as written.
      out += s[i];
    }
  }
  return out;
}

// True when the form-encoded query has a pair whose decoded name is "rid".
bool first_rid_pair(std::string_view query) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs come from "a&&b" or a leading '&'.
    if (pair.empty()) continue;
    // Without a '=' the whole pair is the name, so "rid" alone counts as much as "rid=5". The
    // value is never looked at.
    if (form_decode(pair.substr(0, pair.find('='))) == "rid") return true;
  }
  return false;
}

// Returns a view into the caller's string, which must stay alive and unchanged while the view is
// used. A string of slashes alone becomes empty.
std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// One scan of one page. The collectors fill the asset, link and flag members, and the checks then
// read those members and append evidence to the context's list. It holds references into the
// context, which must outlive it, and is meant to run once: a second run would collect and report
// everything again.
class FingerprintScan {
 public:
  explicit FingerprintScan(const FamilyContext& ctx)
      : ctx_(ctx), f_(ctx.facts), doc_(ctx.facts.document), page_url_(ctx.facts.page_url ? &*ctx.facts.page_url : nullptr) {}

  // The order matters. match_rows needs the assets, the builder links and the referral flag;
  // lovable_cloud needs the assets and page links; trust_center needs the page links. Moved ahead
  // of its collector, a check would quietly find nothing.
  void run() {
    collect_assets();
    collect_builder_links();
    match_rows();
    collect_page_links();
    lovable_cloud();
    trust_center();
    builder_meta();
    generator();
    declared_ai_built();
    og_lovable();
    wordpress();
  }

 private:
  // Pass no builder for evidence that should not point to one, such as the CMS counter-signals.
  void push(std::string_view id, std::string label, std::string detail, int32_t weight,
            std::optional<std::string_view> builder, EvidenceCategory category = EvidenceCategory::builder_fingerprint) {
    push_evidence(ctx_.list, id, category, std::move(label), std::move(detail), weight, builder);
  }

  // Host and path are worked out before `u` is moved into the list, since a moved-from URL could
  // no longer give them.
  void add_asset(url::Url u) {
    std::string host = normalize_host(u.hostname());
    std::string path = text::ascii_lower(u.pathname());
    assets_.push_back(AssetAddress{std::move(u), std::move(host), std::move(path)});
  }

  // Gathers addresses from the loaded resources, the markup and the import map. One file may enter
  // the list several times, which is harmless because the checks only ask whether some asset
  // matches.
  void collect_assets() {
    // A picture that the content shows from another site was loaded too, but is not the page's own.
    for (const std::string& r : ctx_.input.resources)
      if (auto u = resolve_http_url(page_url_, r); u && f_.resource_is_own(*u)) add_asset(std::move(*u));
    static const html::Selector kAssets = html::Selector::must(
        "script[src], img[src], source[src], link[href], meta[property='og:image'], meta[name='twitter:image']");
    kAssets.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      if (doc_.is_named(n, "link") && !link_loads_file(doc_, n)) return true;
      // Picks the attribute the selector asked for: src for script, img and source, href for link,
      // content for the social image tags.
      auto address = doc_.attribute(n, "src");
      if (!address) address = doc_.attribute(n, "href");
      if (!address) address = doc_.attribute(n, "content");
      if (address)
        if (auto u = resolve_http_url(page_url_, *address); u && f_.loads_as_own(n, *u)) add_asset(std::move(*u));
      return true;
    });
    // Modules loaded through an import map are loaded files like any src.
    for (const std::string& address : importmap_addresses(f_))
      if (auto u = resolve_http_url(page_url_, address)) add_asset(std::move(*u));
    // Decides how findings are worded. Only when a kept asset's full address equals an entry of
    // the resource list may match_rows say "Page loaded"; otherwise it says the needle was found
    // in the source.
    if (!ctx_.input.resources.empty()) {
      std::unordered_set<std::string_view> entries(ctx_.input.resources.begin(), ctx_.input.resources.end());
      for (const AssetAddress& a : assets_) {
        if (entries.contains(a.url.href())) {
          resources_observed_ = true;
          break;
        }
      }
    }
  }

  // Fills the links used by the badge rows and sets the Bolt referral flag. Only absolute
  // addresses are considered, so a page's relative links never count.
  void collect_builder_links() {
    static const html::Selector kLinks = html::Selector::must("a[href]");
    kLinks.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      auto u = parse_absolute_http_url(doc_.attribute(n, "href").value_or(""));
      if (!u) return true;
      std::string text_lc = text::to_lower_full(doc_.text_content(n));
      // The referral address alone is not enough: the link must lead to the site's root with a
      // "rid" pair and its text must hold one of the badge phrases.
      if (u->hostname() == kBoltSiteDomain && u->pathname() == "/" && u->query() && first_rid_pair(*u->query())) {
        for (std::string_view badge : {"made with bolt", "built with bolt", "made in bolt"})
          if (find_word(text_lc, badge)) bolt_referral_badge_ = true;
      }
      std::string host = normalize_host(u->hostname());
      std::string_view bare = strip_www(host);
      for (const BuilderSite& site : builder_sites()) {
        if (site.domain == bare) {
          builder_links_.push_back(BuilderLink{site.builder, std::move(text_lc)});
          // Leaving the loop is required, as the text has just been moved into the list and a
          // second match would store an emptied string.
          break;
        }
      }
      return true;
    });
  }

  // Tests one table row by the kind its needle was classified as. Host, path and file-name rows
  // read the collected assets; the others read the markup, the builder links or the raw resource
  // entries.
  bool row_matches(const FingerprintRow& row, FingerprintKind kind) {
    std::string_view n = row.needle;
    switch (kind) {
      case FingerprintKind::attribute: {
        auto selector = html::Selector::parse(fmt::format("[{}]", n));
        // A needle that does not make a valid attribute selector is searched for in the markup
        // instead of being dropped.
        if (!selector) return find_word(f_.markup_lc, n).has_value();
        return tagger_marks_page(f_, *selector, row.builder);
      }
      case FingerprintKind::badge:
        for (const BuilderLink& link : builder_links_)
          if (link.builder == row.builder && find_word(link.text_lc, n)) return true;
        return false;
      // Markers are entries of the resource list that are names rather than addresses, so the
      // whole entry is compared, "js:" prefix included.
      case FingerprintKind::marker:
        for (const std::string& r : ctx_.input.resources)
          if (text::ascii_iequals(r, n)) return true;
        return false;
      case FingerprintKind::path:
        for (const AssetAddress& a : assets_) {
          // A needle ending in '/' is a folder and may stand anywhere in the path; any other must
          // be the whole path. So "/gen/" matches "/app/gen/a.js", but "/a.js" does not.
          if (n.ends_with('/') ? a.path.find(n) != std::string::npos : a.path == n) return true;
        }
        return false;
      case FingerprintKind::file_name:
        // Compares the needle with each segment between slashes, folders included:
        // "/assets/app.js" gives "", "assets" and "app.js".
        for (const AssetAddress& a : assets_) {
          std::string_view p = a.path;
          while (true) {
            std::size_t slash = p.find('/');
            if (p.substr(0, slash) == n) return true;
            if (slash == std::string_view::npos) break;
            p.remove_prefix(slash + 1);
          }
        }
        return false;
      case FingerprintKind::host: {
        std::size_t slash = n.find('/');
        if (slash == std::string_view::npos) {
          for (const AssetAddress& a : assets_)
            if (a.host == n) return true;
          return false;
        }
        std::string_view host = n.substr(0, slash);
        // A needle with a slash names a host and a path part: "cdn.example/lib" asks for host
        // "cdn.example" and "/lib" in the path. The slash is put back so that the part starts at a
        // segment.
        std::string path_needle = "/" + std::string(n.substr(slash + 1));
        for (const AssetAddress& a : assets_)
          if (a.host == host && find_word(a.path, path_needle)) return true;
        return false;
      }
      case FingerprintKind::text:
        return find_word(f_.markup_lc, n).has_value();
    }
    return false;
  }

  // Each matching row adds its own evidence, with the needle as its id; there is no stop at the
  // first match.
  void match_rows() {
    const std::string bolt_referral = fmt::format("{}/?rid", kBoltSiteDomain);
    for (const FingerprintRow& row : fingerprint_rows()) {
      FingerprintKind kind = classify_fingerprint(row.needle);
      // The referral row takes the flag set by collect_builder_links, which also checked the
      // link's text, instead of the general test for its kind.
      bool matched = row.needle == bolt_referral ? bolt_referral_badge_ : row_matches(row, kind);
      if (!matched) continue;
      std::string detail;
      if (kind == FingerprintKind::marker) {
        // The "js:" prefix is dropped for display, so "js:foo" is reported as "Page defines FOO".
        std::string_view name = row.needle;
        while (name.starts_with("js:")) name.remove_prefix(3);
        detail = "Page defines " + text::to_upper_full(name);
      } else if (kind == FingerprintKind::text || !resources_observed_) {
        detail = fmt::format("Found \"{}\" in page source", row.needle);
      } else {
        detail = fmt::format("Page loaded \"{}\"", row.needle);
      }
      push(row.needle, std::string(row.label), std::move(detail), row.weight, row.builder);
    }
  }

  // Only what the checks below ask of the page's links is kept: a link index of a big page holds tens of
  // thousands of addresses.
  void collect_page_links() {
    static const html::Selector kLinks = html::Selector::must("a[href], form[action]");
    kLinks.for_each_match(doc_, [&](html::NodeId n) {
      if (f_.is_quoted(n)) return true;
      auto address = doc_.attribute(n, "href");
      if (!address) address = doc_.attribute(n, "action");
      if (!address) return true;
      auto u = resolve_http_url(page_url_, *address);
      if (!u) return true;
      links_to_lovable_oauth_ = links_to_lovable_oauth_ || is_lovable_oauth(*u);
      // Only the first trust center link is kept. The path alone is compared, so the link may lead
      // to any host.
      if (!trust_center_link_) {
        std::string path = u->pathname();
        std::string_view bare = strip_trailing_slashes(path);
        // `bare` is a view into `path`, so both comparisons must come before the move. The stored
        // path keeps its trailing slashes.
        if (bare == kTrustPage || bare == kTrustJson) trust_center_link_ = std::move(path);
      }
      return true;
    });
  }

  static bool is_lovable_oauth(const url::Url& u) {
    return u.hostname() == kLovableSiteDomain && u.pathname().starts_with("/oauth/authorize");
  }

  // Reports up to three separate findings: the sign-in broker, the login button and the use of
  // Sign in with Lovable. The last one names no builder, as a site made elsewhere can offer that
  // login too.
  void lovable_cloud() {
    for (const AssetAddress& a : assets_) {
      if (a.path == "/~oauth/initiate") {
        push("lovable_cloud_broker", std::string(base::ui_text("Lovable Cloud sign-in broker (/~oauth/initiate)")),
             "Page loaded \"/~oauth/initiate\"", 40, "Lovable");
        // One finding is enough even when the broker address was collected more than once.
        break;
      }
    }
    static const html::Selector kAuthButton = html::Selector::must(".lovable-auth-button");
    bool button = false;
    kAuthButton.for_each_match(doc_, [&](html::NodeId n) {
      // A quoted button leaves this false and the walk goes on; the first unquoted one sets it and
      // ends the walk.
      button = !f_.is_quoted(n);
      return !button;
    });
    if (button)
      push("lovable_auth_button", std::string(base::ui_text("Sign in with Lovable button (Lovable Cloud login)")), "button.lovable-auth-button",
           35, "Lovable");

    // The SDK script, the client-id tag and the authorize address are tried in this order, and the
    // first one found becomes the detail, so together they give one finding.
    std::optional<std::string> detail;
    for (const AssetAddress& a : assets_) {
      if (a.host == kLovableSdkHost && find_word(a.path, "/sign-in-with-lovable")) {
        detail = fmt::format("Page loaded \"{}/sign-in-with-lovable\"", kLovableSdkHost);
        break;
      }
    }
    static const html::Selector kSignInMeta = html::Selector::must("meta[name='lovable-signin-client-id']");
    if (!detail && kSignInMeta.select_first(doc_) != html::kNoNode) detail = "meta[name=lovable-signin-client-id]";
    if (!detail) {
      bool oauth = links_to_lovable_oauth_;
      // The authorize address may be an asset instead of a link or form target, which
      // collect_page_links has already checked.
      for (const AssetAddress& a : assets_) oauth = oauth || is_lovable_oauth(a.url);
      if (oauth) detail = fmt::format("{}/oauth/authorize", kLovableSiteDomain);
    }
    if (detail) push("sign_in_with_lovable", std::string(base::ui_text("Uses Sign in with Lovable")), std::move(*detail), 20, std::nullopt);
  }

  // An open trust page that names Lovable weighs 55 and returns, so the weaker link finding of 35
  // is not added to it. If the page does not name Lovable, the link is still considered.
  void trust_center() {
    if (page_url_ && page_url_->pathname() == kTrustPage) {
      bool names = find_word(f_.markup_lc, "lovable").has_value();
      if (!names) {
        // The text is read only when the markup search fails: a name split by tags, as in
        // "Lov<b>able</b>", is whole only in the text content.
        html::NodeId root = doc_.html_element();
        if (root != html::kNoNode) names = find_word(text::to_lower_full(doc_.text_content(root)), "lovable").has_value();
      }
      if (names) {
        push("trust_center_page", std::string(base::ui_text("Lovable Trust Center page")), std::string(base::ui_text("Open page is /.well-known/trust.html and names Lovable")),
             55, "Lovable");
        return;
      }
    }
    if (trust_center_link_)
      push("trust_center_link", std::string(base::ui_text("Links to a Lovable Trust Center")), *trust_center_link_, 35, "Lovable");
  }

  // Gives at most one finding: the known default values are tried first, then the page's stated
  // address.
  void builder_meta() {
    for (const BuilderMetaRow& row : kBuilderMetaRows) {
      auto content = meta_content(doc_, row.selector);
      if (content && text::ascii_iequals(*content, row.expected)) {
        push("builder_meta", std::string(row.label), fmt::format("{} content=\"{}\"", row.selector, *content), 45,
             row.builder);
        return;
      }
    }
    for (std::string_view selector : kSelfAddressSelectors) {
      auto s = html::Selector::parse(selector);
      if (!s) continue;
      html::NodeId n = s->select_first(doc_);
      // Only the first element of each selector is examined; if that one is quoted, the next
      // selector is tried.
      if (n == html::kNoNode || f_.is_quoted(n)) continue;
      auto address = doc_.attribute(n, "href");
      if (!address) address = doc_.attribute(n, "content");
      auto u = parse_absolute_http_url(text::trim_white_space(address.value_or("")));
      if (!u) continue;
      std::string host = normalize_host(u->hostname());
      std::optional<std::string_view> builder;
      for (const BuilderSite& site : builder_sites())
        if (strip_www(host) == site.domain) builder = site.builder;
      for (const BuilderNameRow& site : builder_home_sites())
        if (!builder && strip_www(host) == site.text) builder = site.builder;
      if (builder) {
        push("builder_meta", base::fill_placeholders(base::ui_text("Page gives its address on {0}'s own site"), {*builder}),
             fmt::format("{} = \"{}\"", selector, truncate_chars(*address, 100)), 45, *builder);
        return;
      }
    }
  }

  // Three tiers, and the first hit returns: whole agent names, then builder words, then CMS words.
  // "WordPress 10Web" is therefore reported as 10Web AI with weight 35, and the CMS counter-signal
  // of -20 is not added.
  void generator() {
    static const html::Selector kGenerator = html::Selector::must("head meta[name=generator]");
    auto c = meta_content(doc_, kGenerator);
    if (!c) return;
    std::string lc = text::to_lower_full(*c);
    std::string_view t = text::trim_white_space(lc);
    for (const GeneratorAgent& agent : kGeneratorAgents) {
      if (t == agent.name) {
        push("agent_provenance", base::fill_placeholders(base::ui_text("Publisher names {0} as site generator"), {agent.display}),
             fmt::format("Generator: {} (unverified publisher declaration)", *c), 60,
             agent.display);
        return;
      }
    }
    for (const GeneratorWord& w : kGeneratorWords) {
      // The search goes on past a hit inside a longer word: in "dev01 v0" the hit at 2 is not
      // word-bounded, but the one at 6 is.
      for (std::size_t at = lc.find(w.word); at != std::string::npos; at = lc.find(w.word, at + 1)) {
        if (is_word_bounded(lc, at, w.word.size())) {
          push("generator_ai", base::fill_placeholders(base::ui_text("Generator tag names {0}"), {w.builder}),
               fmt::format("<meta name=\"generator\" content=\"{}\">", *c), w.weight, w.builder);
          return;
        }
      }
    }
    for (std::string_view cms : kGeneratorCmsWords) {
      if (lc.find(cms) != std::string::npos) {
        push("generator_cms", std::string(base::ui_text("Built with a traditional CMS / static site generator")),
             fmt::format("<meta name=\"generator\" content=\"{}\">", *c), -20, std::nullopt,
             EvidenceCategory::counter_signal);
        return;
      }
    }
  }

  // Shares the id "agent_provenance" with the generator check but runs independently, so a page
  // that makes both declarations gets both findings. This one names no builder.
  void declared_ai_built() {
    static const html::Selector kAiBuilt = html::Selector::must("head meta[name='ai-built']");
    auto c = meta_content(doc_, kAiBuilt);
    if (c && text::ascii_iequals(*c, "true"))
      push("agent_provenance", std::string(base::ui_text("Publisher declares an AI-built website")),
           "<meta name=\"ai-built\" content=\"true\"> (unverified publisher declaration)", 60, std::nullopt);
  }

  void og_lovable() {
    static const html::Selector kSocial = html::Selector::must("meta[property='og:image'], meta[name='twitter:image']");
    auto c = meta_content(doc_, kSocial);
    if (!c) return;
    // Parsed without a base, so a relative image address gives nothing. Lower-casing the whole
    // address is harmless because only the host is read from it.
    auto u = url::Url::parse(text::to_lower_full(*c));
    if (!u || !u->has_host()) return;
    std::string host = u->hostname();
    std::string_view bare = strip_www(host);
    if (bare == kGptEngineerAppDomain || bare == kLovableSiteDomain)
      push("og_lovable", std::string(base::ui_text("Social preview image served by Lovable")), std::string(*c), 45, "Lovable");
  }

  // Independent of the generator tag: a page can receive this -15 as well as the generator's -20.
  void wordpress() {
    if (f_.markup_lc.find("wp-content/") != std::string::npos || f_.markup_lc.find("wp-includes/") != std::string::npos)
      push("wordpress", std::string(base::ui_text("WordPress site")), std::string(base::ui_text("wp-content assets in page source")), -15, std::nullopt,
           EvidenceCategory::counter_signal);
  }

  const FamilyContext& ctx_;
  const PageFacts& f_;
  const html::Document& doc_;
  // Points into the context's facts, and is null when the page's address is unknown.
  const url::Url* page_url_;
  std::vector<AssetAddress> assets_;
  std::vector<BuilderLink> builder_links_;
  bool links_to_lovable_oauth_ = false;
  std::optional<std::string> trust_center_link_;  // the first link's path to a trust center
  bool resources_observed_ = false;
  bool bolt_referral_badge_ = false;
};

}  // namespace

// A component tagger marks every element of the page's own components, so the subtrees of the marked
// elements hold most of the body. The same attribute on a few elements of the content (a fragment of a
// generated page pasted into a comment) marks the content, not the page: unless the page's host or own
// files name the tagger's builder, the marked subtrees must hold at least a third of the body's elements.
bool tagger_marks_page(const PageFacts& f, const html::Selector& selector, std::string_view builder) {
  const html::Document& doc = f.document;
  html::NodeId region = doc.body_element();
  // A document without a body is measured from its root instead.
  if (region == html::kNoNode) region = doc.root();
  const html::NodeId region_end = doc.subtree_end(region);
  // Counts elements over a range of node ids, `to` excluded. This works because a subtree occupies
  // consecutive ids.
  auto elements = [&](html::NodeId from, html::NodeId to) {
    std::size_t count = 0;
    for (html::NodeId e = from; e < to; ++e) count += doc.is_element(e) ? 1 : 0;
    return count;
  };
  std::size_t covered = 0;
  html::NodeId covered_end = 0;
  selector.for_each_match(doc, [&](html::NodeId e) {
    // Marks nested in an already counted subtree start before `covered_end` and are skipped, so no
    // element is counted twice. This relies on matches arriving in document order.
    if (f.is_quoted(e) || e < covered_end || !doc.is_inclusive_descendant(e, region)) return true;
    covered_end = doc.subtree_end(e);
    covered += elements(e, covered_end);
    return true;
  });
  // Comes before the look at the page's files: files naming the builder cannot stand in for a
  // missing mark, they only lift the share requirement.
  if (covered == 0) return false;
  if (f.content_files.names_builder(builder)) return true;
  // The body element itself is left out of the total.
  std::size_t total = elements(region == doc.root() ? region : region + 1, region_end);
  // Multiplying avoids rounding: with 30 elements, 10 covered give 30 >= 30 and pass, while 9 give
  // 27 and fail.
  return covered * kTaggedShareDenominator >= total;
}

void collect_builder_fingerprints(const FamilyContext& ctx) { FingerprintScan(ctx).run(); }

}  // namespace quorvel::analysis
