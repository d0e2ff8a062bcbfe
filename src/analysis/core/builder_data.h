// The fixed data the builder evidence reads: the builder hosting table, the fingerprint rows, the builders'
// own site domains, the shared deployment domains and the few single hosts the checks name. The values
// live in data/*.inc, one file per kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::analysis {

struct BuilderHostRow {
  std::string_view suffix;   // lower case, begins with "."
  std::string_view builder;  // display name
  int32_t weight;
};

struct FingerprintRow {
  std::string_view needle;  // lower case; also the evidence id
  std::string_view builder;
  std::string_view label;
  int32_t weight;
};

struct BuilderSite {
  std::string_view domain;  // without "www."
  std::string_view builder;
};

// A domain a builder owns (site, CDN, storage); a host is on it when it is the domain or a sub-domain.
struct BuilderDomainRow {
  std::string_view domain;
  std::string_view builder;
  int32_t weight;  // the asset-host weight
};

// A builder's storage path: assets on a host ending with host_suffix ("" for any host) whose path
// contains path.
struct BuilderStorageRow {
  std::string_view host_suffix;
  std::string_view path;
  std::string_view builder;
};

// A builder's runtime script: an exact host and a path prefix.
struct BuilderRuntimeRow {
  std::string_view host;
  std::string_view path_prefix;
  std::string_view builder;
};

// A builder's web-font bundle: a stylesheet on the web-font host whose family list begins with `families`
// ('|'-separated, in order) and holds at least `min_families`.
struct BuilderFontRow {
  std::string_view families;
  std::size_t min_families;
  std::string_view builder;
};

// A text (title, class token, badge phrase or host) that names a builder.
struct BuilderNameRow {
  std::string_view text;
  std::string_view builder;
};

std::span<const BuilderHostRow> builder_host_rows();     // 30 rows
std::span<const FingerprintRow> fingerprint_rows();      // 33 rows
std::span<const BuilderSite> builder_sites();            // 7 builders
std::span<const std::string_view> shared_host_suffixes(); // 8 suffixes

// The further builder marks (data/builder_marks.inc).
std::span<const BuilderDomainRow> builder_owned_domains();
std::span<const BuilderStorageRow> builder_storage_paths();
std::span<const BuilderRuntimeRow> builder_runtime_scripts();
std::span<const BuilderNameRow> builder_titles();        // template titles that name the builder
std::span<const BuilderNameRow> badge_image_hosts();     // logo image hosts of badges, beside the owned domains
std::span<const BuilderNameRow> badge_classes();         // class tokens of injected badge elements
std::span<const BuilderNameRow> badge_phrases();         // badge texts in alt text or a fixed box
std::span<const BuilderNameRow> builder_home_sites();    // builders' own sites beyond builder_sites()
std::span<const BuilderNameRow> builder_template_scripts();     // "id:" or "src:" marks of template scripts
std::span<const BuilderFontRow> builder_template_fonts();       // templates' web-font bundles
std::span<const BuilderNameRow> builder_importmap_packages();   // template packages in import maps
std::span<const BuilderNameRow> builder_template_comments();    // comments of builders' starter pages
std::span<const BuilderNameRow> builder_meta_names();   // names and handles in author and social tags
std::span<const BuilderNameRow> builder_analytics_keys();  // templates' analytics project keys
std::span<const BuilderNameRow> builder_page_globals();    // globals builders' runtimes define on window
std::span<const BuilderNameRow> builder_theme_properties();  // templates' own theme custom properties
std::span<const BuilderNameRow> builder_tagger_attributes();  // attributes builders' taggers and forms write

// The owned domain row that `host` (normalised) is on, or nothing.
const BuilderDomainRow* builder_owned_domain_for_host(std::string_view host);
// True when `host` (normalised) equals `domain` or ends with "." + domain.
bool host_on_domain(std::string_view host, std::string_view domain);

// Single hosts named by the checks.
inline constexpr std::string_view kBoltSiteDomain = "bolt.new";
inline constexpr std::string_view kLovableSiteDomain = "lovable.dev";
inline constexpr std::string_view kLovableSdkHost = "sdk.lovable.dev";
inline constexpr std::string_view kGptEngineerAppDomain = "gptengineer.app";
inline constexpr std::string_view kSupabaseProjectDomain = "supabase.co";

}  // namespace quorvel::analysis
