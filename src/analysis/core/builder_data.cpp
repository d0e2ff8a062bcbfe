/*
 * Holds the builder tables as constant arrays and exposes them through read-only spans, plus a
 * lookup of the builder domain a host belongs to. Four tables have an .inc file each; the rest are
 * all drawn from one shared file, which is included again for each table under a different
 * selecting macro. Nothing is built at run time and nothing changes afterwards, so callers may
 * keep the spans and row pointers.
 */
#include "analysis/core/builder_data.h"

namespace quorvel::analysis {

namespace {

constexpr BuilderHostRow kBuilderHosts[] = {
#include "analysis/core/data/builder_hosts.inc"
};

constexpr FingerprintRow kFingerprints[] = {
#include "analysis/core/data/fingerprints.inc"
};

constexpr BuilderSite kBuilderSites[] = {
#include "analysis/core/data/builder_sites.inc"
};

constexpr std::string_view kSharedHosts[] = {
#include "analysis/core/data/shared_hosts.inc"
};

#define QUORVEL_BUILDER_DOMAINS
// The macro defined just above selects this table's rows from the shared file. It is undefined
// right after the include so that the next table's include sees only its own macro. A new table
// needs the same define, include, undefine sequence, and its rows must fit the row type's fields
// in order.
constexpr BuilderDomainRow kOwnedDomains[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_DOMAINS

#define QUORVEL_BUILDER_STORAGE
// The rows come from the same file as the table above but fill a different type, so a wrong
// selecting macro would feed in rows meant for other fields.
constexpr BuilderStorageRow kStoragePaths[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_STORAGE

#define QUORVEL_BUILDER_RUNTIME
constexpr BuilderRuntimeRow kRuntimeScripts[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_RUNTIME

#define QUORVEL_BUILDER_TITLES
constexpr BuilderNameRow kTitles[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_TITLES

#define QUORVEL_BADGE_IMAGE_HOSTS
constexpr BuilderNameRow kBadgeImageHosts[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BADGE_IMAGE_HOSTS

#define QUORVEL_BADGE_CLASSES
constexpr BuilderNameRow kBadgeClasses[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BADGE_CLASSES

#define QUORVEL_BADGE_PHRASES
constexpr BuilderNameRow kBadgePhrases[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BADGE_PHRASES

#define QUORVEL_BUILDER_HOME_SITES
constexpr BuilderNameRow kHomeSites[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_HOME_SITES

#define QUORVEL_BUILDER_TEMPLATE_SCRIPTS
constexpr BuilderNameRow kTemplateScripts[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_TEMPLATE_SCRIPTS

#define QUORVEL_BUILDER_IMPORTMAP_PACKAGES
constexpr BuilderNameRow kImportmapPackages[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_IMPORTMAP_PACKAGES

#define QUORVEL_BUILDER_TEMPLATE_FONTS
// These rows carry a count between two texts, unlike the plain text and builder pairs around them.
constexpr BuilderFontRow kTemplateFonts[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_TEMPLATE_FONTS

#define QUORVEL_BUILDER_TEMPLATE_COMMENTS
constexpr BuilderNameRow kTemplateComments[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_TEMPLATE_COMMENTS

#define QUORVEL_BUILDER_META_NAMES
constexpr BuilderNameRow kMetaNames[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_META_NAMES

#define QUORVEL_BUILDER_ANALYTICS_KEYS
constexpr BuilderNameRow kAnalyticsKeys[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_ANALYTICS_KEYS

#define QUORVEL_BUILDER_PAGE_GLOBALS
constexpr BuilderNameRow kPageGlobals[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_PAGE_GLOBALS

#define QUORVEL_BUILDER_THEME_PROPERTIES
constexpr BuilderNameRow kThemeProperties[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_THEME_PROPERTIES

#define QUORVEL_BUILDER_TAGGER_ATTRIBUTES
constexpr BuilderNameRow kTaggerAttributes[] = {
#include "analysis/core/data/builder_marks.inc"
};
#undef QUORVEL_BUILDER_TAGGER_ATTRIBUTES

}  // namespace

// Each span takes its length from its array, so adding a row to the .inc file needs no change
// here.
std::span<const BuilderNameRow> builder_meta_names() { return kMetaNames; }
std::span<const BuilderNameRow> builder_analytics_keys() { return kAnalyticsKeys; }
std::span<const BuilderNameRow> builder_page_globals() { return kPageGlobals; }
std::span<const BuilderNameRow> builder_theme_properties() { return kThemeProperties; }
std::span<const BuilderNameRow> builder_tagger_attributes() { return kTaggerAttributes; }
std::span<const BuilderNameRow> builder_template_comments() { return kTemplateComments; }
std::span<const BuilderNameRow> builder_home_sites() { return kHomeSites; }
std::span<const BuilderNameRow> builder_template_scripts() { return kTemplateScripts; }
std::span<const BuilderFontRow> builder_template_fonts() { return kTemplateFonts; }
std::span<const BuilderNameRow> builder_importmap_packages() { return kImportmapPackages; }
std::span<const BuilderDomainRow> builder_owned_domains() { return kOwnedDomains; }
std::span<const BuilderStorageRow> builder_storage_paths() { return kStoragePaths; }
std::span<const BuilderRuntimeRow> builder_runtime_scripts() { return kRuntimeScripts; }
std::span<const BuilderNameRow> builder_titles() { return kTitles; }
std::span<const BuilderNameRow> badge_image_hosts() { return kBadgeImageHosts; }
std::span<const BuilderNameRow> badge_classes() { return kBadgeClasses; }
std::span<const BuilderNameRow> badge_phrases() { return kBadgePhrases; }

// The character before the suffix must be a dot, so that a longer name with the same ending is
// refused. For "sdk.lovable.dev" on "lovable.dev" the index is 15 - 11 - 1 = 3, which is the dot;
// for "notlovable.dev" it is 2, a "t", so the answer is false. The comparison is case-sensitive,
// hence the need for a normalised host.
bool host_on_domain(std::string_view host, std::string_view domain) {
  if (!host.ends_with(domain)) return false;
  // Equal sizes must be tested first: the subtraction would otherwise wrap below zero and read out
  // of range.
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

// Rows are tried in table order and the first match wins, so a sub-domain with a row of its own
// must stand before its parent domain. The pointer refers to the static table and must not be
// freed.
const BuilderDomainRow* builder_owned_domain_for_host(std::string_view host) {
  for (const BuilderDomainRow& row : kOwnedDomains)
    if (host_on_domain(host, row.domain)) return &row;
  return nullptr;
}

std::span<const BuilderHostRow> builder_host_rows() { return kBuilderHosts; }
std::span<const FingerprintRow> fingerprint_rows() { return kFingerprints; }
std::span<const BuilderSite> builder_sites() { return kBuilderSites; }
std::span<const std::string_view> shared_host_suffixes() { return kSharedHosts; }

}  // namespace quorvel::analysis
