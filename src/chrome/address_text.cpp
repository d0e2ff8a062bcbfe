#include "chrome/address_text.h"

#include "base/utf8.h"
#include "text/unicode.h"
#include "url/percent_encoding.h"

namespace quorvel::chrome {

namespace {

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = base::decode_utf8(s, i);
    if (base::is_unicode_white_space(c.cp)) return true;
    i += c.len;
  }
  return false;
}

bool host_like(std::string_view t) {
  if (t.find('.') != std::string_view::npos) return true;
  if (t.size() <= 8) return false;
  return t.starts_with("localhost");
}

std::string search_address(std::string_view query, app::SearchEngine engine,
                           const std::optional<std::string>& custom_search_url) {
  std::string encoded = form_urlencode(query);
  if (custom_search_url && app::check_custom_search_url(*custom_search_url)) {
    std::string out = *custom_search_url;
    constexpr std::string_view kMarker = "{query}";
    out.replace(out.find(kMarker), kMarker.size(), encoded);
    return out;
  }
  switch (engine) {
    case app::SearchEngine::Google: return "https://" + std::string(kGoogleHost) + "/search?q=" + encoded;
    case app::SearchEngine::Bing: return "https://" + std::string(kBingHost) + "/search?q=" + encoded;
    case app::SearchEngine::DuckDuckGo: break;
  }
  return "https://" + std::string(kDuckDuckGoHost) + "/?q=" + encoded;
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '+';
    } else if (url::in_encode_set(c, url::EncodeSet::kFormUrlencoded)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string address_or_search(std::string_view text, app::SearchEngine engine,
                              const std::optional<std::string>& custom_search_url) {
  std::string_view t = text::trim_white_space(text);
  if (t.starts_with("http://") || t.starts_with("https://")) return std::string(t);
  if (t.empty() || has_white_space(t) || !host_like(t) || t.find("://") != std::string_view::npos)
    return search_address(t, engine, custom_search_url);
  bool plain_http = t.size() > 8 && (t.starts_with("localhost") || t.starts_with("127.0.0.1"));
  return (plain_http ? "http://" : "https://") + std::string(t);
}

}  // namespace quorvel::chrome
