// Whether a site counts as hidden by the AI filter: the test the library and the knowledge assistant use
// to leave AI-built sites out of the pages they list and read. Pure hash lookups, main thread only.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "app/settings.h"
#include "verdict/correction_index.h"
#include "verdict/site_verdict.h"

namespace quorvel::verdict {

// What the test reads of an instance.
struct HiddenSiteInputs {
  const app::Settings& settings;
  const VerdictMemory& memory;
  const SiteRuleHosts& site_rules;
  const CorrectionIndex& corrections;
  const std::unordered_set<std::string>& revealed_serp_hosts;
};

// Whether one remembered verdict hides its site: a content verdict by the content thresholds (0.85 at
// "likely", 0.60 at "possible", never at "evidence"; a declared one always), a site verdict when it is
// likely AI on strong evidence, else by the filter level.
bool hide_by_verdict(bool block_ai_content, app::AiFilterLevel level, const SiteVerdict& verdict);

// The first rule that applies decides: the filter off, no host, a host revealed on a search page, a host
// corrected as not AI-built or on the always_show list are not hidden; a host corrected as AI-built is;
// otherwise its remembered host verdict, the verdict of this exact address, or the host-only verdict of a
// known service or builder host, through hide_by_verdict.
bool is_hidden_ai_site(const HiddenSiteInputs& in, std::string_view url);

}  // namespace quorvel::verdict
