// The fixed data the builder evidence reads: the builder hosting table, the fingerprint rows, the builders'
// own site domains, the shared deployment domains and the few single hosts the checks name. The values
// live in data/*.inc, one file per kind.
#pragma once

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

std::span<const BuilderHostRow> builder_host_rows();     // 30 rows
std::span<const FingerprintRow> fingerprint_rows();      // 33 rows
std::span<const BuilderSite> builder_sites();            // 7 builders
std::span<const std::string_view> shared_host_suffixes(); // 8 suffixes

// Single hosts named by the checks.
inline constexpr std::string_view kBoltSiteDomain = "bolt.new";
inline constexpr std::string_view kLovableSiteDomain = "lovable.dev";
inline constexpr std::string_view kLovableSdkHost = "sdk.lovable.dev";
inline constexpr std::string_view kGptEngineerAppDomain = "gptengineer.app";
inline constexpr std::string_view kSupabaseProjectDomain = "supabase.co";

}  // namespace quorvel::analysis
