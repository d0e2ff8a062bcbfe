#include "verdict/page_key.h"

#include "base/siphash.h"

namespace quorvel::verdict {

uint64_t page_key_hash(std::string_view a, std::string_view b, std::string_view c, uint8_t n) {
  base::SipHasher13 h;
  h.write(a).write_u8(0xFF).write(b).write_u8(0xFF).write(c).write_u8(0xFF).write_u8(n);
  return h.finish();
}

uint64_t snapshot_content_key(std::string_view url, std::string_view html, std::string_view text, bool sign_in) {
  return page_key_hash(url, html, text, sign_in ? 1 : 0);
}

std::optional<uint64_t> deliver_scan_outcome(const PageReport& report) {
  const auto* snapshot = std::get_if<PageSnapshot>(&report);
  if (!snapshot) return std::nullopt;
  uint64_t key = snapshot_content_key(snapshot->url, snapshot->html, snapshot->text, snapshot->sign_in);
  // What the page drew is read as its name too: the same markup drawn with another name (a rule a style
  // sheet added, a picture swapped) is another page to judge.
  if (!snapshot->rendered.empty()) {
    base::SipHasher13 h;
    h.write_u64_le(key);
    for (const analysis::RenderedText& r : snapshot->rendered)
      h.write(r.text).write_u8(r.logo ? 1 : 0).write(r.link).write_u8(0xFF);
    key = h.finish();
  }
  if (!snapshot->framed) return key;
  // The same page over another framed document is another page to judge.
  const FramedDocument& framed = *snapshot->framed;
  base::SipHasher13 h;
  h.write_u64_le(key).write(framed.url).write_u8(0xFF).write(framed.html).write_u8(0xFF).write(framed.text);
  return h.finish();
}

}  // namespace quorvel::verdict
