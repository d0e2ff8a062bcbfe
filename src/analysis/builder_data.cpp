/*
 * Builds four constant tables from the row lists in the .inc files and hands them out as spans;
 * the arrays have static storage, so the spans and pointers to their rows stay valid for the whole
 * run.
 */
#include "analysis/builder_data.h"

namespace quorvel::analysis {

namespace {

constexpr BuilderHostRow kBuilderHosts[] = {
#include "analysis/data/builder_hosts.inc"
};

constexpr FingerprintRow kFingerprints[] = {
#include "analysis/data/fingerprints.inc"
};

constexpr BuilderSite kBuilderSites[] = {
#include "analysis/data/builder_sites.inc"
};

constexpr std::string_view kSharedHosts[] = {
#include "analysis/data/shared_hosts.inc"
};

}  // namespace

std::span<const BuilderHostRow> builder_host_rows() { return kBuilderHosts; }
std::span<const FingerprintRow> fingerprint_rows() { return kFingerprints; }
std::span<const BuilderSite> builder_sites() { return kBuilderSites; }
std::span<const std::string_view> shared_host_suffixes() { return kSharedHosts; }

}  // namespace quorvel::analysis
