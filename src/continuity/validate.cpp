#include "continuity/validate.h"

#include <cmath>
#include <string>
#include <unordered_set>

#include "base/utf8.h"
#include "continuity/privacy.h"
#include "continuity/records.h"
#include "text/utf8.h"

namespace quorvel::continuity {

using base::fail;

namespace {

// At least one character that is not white space.
bool has_non_space(std::string_view text) {
  bool found = false;
  text::for_each_char(text, [&](char32_t c) { found = found || !base::is_unicode_white_space(c); });
  return found;
}

// U+0000 to U+001F and U+007F to U+009F.
bool has_control(std::string_view text) {
  bool found = false;
  text::for_each_char(text, [&](char32_t c) { found = found || c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
  return found;
}

// A text of at most `limit` characters and no control character.
bool short_plain_text(std::string_view text, std::size_t limit) {
  return text::char_count(text) <= limit && !has_control(text);
}

}  // namespace

base::Status validate_payload(const Handoff& h) {
  if (auto r = decode_identity(h.instance_id); !r) return fail(r.error());
  if (h.version != 1) return fail(std::string(kInvalidPages));
  if (h.tabs.size() < kMinPages || h.tabs.size() > kMaxPages) return fail(std::string(kInvalidPages));
  if (!has_non_space(h.instance_name) || !short_plain_text(h.instance_name, kMaxInstanceNameChars))
    return fail(std::string(kInvalidPages));

  std::unordered_set<std::string_view> seen;
  seen.reserve(h.tabs.size());
  for (const Page& p : h.tabs) {
    if (auto r = decode_identity(p.tab_id); !r) return fail(r.error());
    if (!seen.insert(p.tab_id).second) return fail(std::string(kInvalidPageMetadata));
    if (!short_plain_text(p.title, kMaxTitleChars)) return fail(std::string(kInvalidPageMetadata));
    if (p.group && !short_plain_text(*p.group, kMaxGroupChars)) return fail(std::string(kInvalidPageMetadata));
    if (p.scroll_fraction) {
      double f = *p.scroll_fraction;
      if (!std::isfinite(f) || f < 0.0 || f > 1.0) return fail(std::string(kInvalidPageMetadata));
    }
    auto url = privacy::validate_url(p.url);
    if (!url) return fail(url.error());
    wipe(*url);  // the normalised address is not used; it is a copy of the page's
  }
  if (h.selected_tab && !seen.contains(*h.selected_tab)) return fail(std::string(kSelectedPageMissing));
  if (handoff_json_text_size(h) > kMaxPayloadBytes) return fail(std::string(kTooManyPageDetails));
  return {};
}

}  // namespace quorvel::continuity
