#include "continuity/validate.h"

#include <cmath>
#include <string>
#include <unordered_set>

#include "base/utf8.h"
#include "continuity/privacy.h"
#include "continuity/records.h"
#include "continuity/utf8.h"

namespace quorvel::continuity {

using base::fail;

namespace {

// At least one character that is not white space.
bool has_non_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (!base::is_unicode_white_space(utf8::next(text, at))) return true;
  return false;
}

}  // namespace

base::Status validate_payload(const Handoff& h) {
  if (auto r = decode_identity(h.instance_id); !r) return fail(r.error());
  if (h.version != 1) return fail(std::string(kInvalidPages));
  if (h.tabs.size() < kMinPages || h.tabs.size() > kMaxPages) return fail(std::string(kInvalidPages));
  if (!has_non_space(h.instance_name) || utf8::count_chars(h.instance_name) > kMaxInstanceNameChars ||
      utf8::has_control(h.instance_name))
    return fail(std::string(kInvalidPages));

  std::unordered_set<std::string_view> seen;
  seen.reserve(h.tabs.size());
  for (const Page& p : h.tabs) {
    if (auto r = decode_identity(p.tab_id); !r) return fail(r.error());
    if (!seen.insert(p.tab_id).second) return fail(std::string(kInvalidPageMetadata));
    if (utf8::count_chars(p.title) > kMaxTitleChars || utf8::has_control(p.title))
      return fail(std::string(kInvalidPageMetadata));
    if (p.group && (utf8::count_chars(*p.group) > kMaxGroupChars || utf8::has_control(*p.group)))
      return fail(std::string(kInvalidPageMetadata));
    if (p.scroll_fraction) {
      double f = *p.scroll_fraction;
      if (!std::isfinite(f) || f < 0.0 || f > 1.0) return fail(std::string(kInvalidPageMetadata));
    }
    if (auto r = privacy::validate_url(p.url); !r) return fail(r.error());
  }
  if (h.selected_tab && !seen.contains(*h.selected_tab)) return fail(std::string(kSelectedPageMissing));
  if (handoff_to_json_text(h).size() > kMaxPayloadBytes) return fail(std::string(kTooManyPageDetails));
  return {};
}

}  // namespace quorvel::continuity
