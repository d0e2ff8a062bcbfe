#include "verdict/favicon_address.h"

#include <sodium.h>

#include <vector>

#include "base/strings.h"

namespace quorvel::verdict {
namespace {

constexpr std::string_view kBase64Suffix = ";base64";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!is_blank(c)) compact.push_back(c);
  }
  std::string out(compact.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // The original variant demands the padding; libsodium also refuses non-zero bits left over at the end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), compact.data(), compact.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != compact.data() + compact.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::optional<std::string> decode_data_address(std::string_view after_data) {
  auto comma = after_data.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string media = base::ascii_lower(after_data.substr(0, comma));
  std::string_view body = after_data.substr(comma + 1);
  if (media.ends_with(kBase64Suffix)) return decode_base64(body);
  return percent_decode(body);
}

std::optional<std::string_view> sniff_icon_type(std::string_view b) {
  const std::size_t n = b.size();
  if (n >= 8 && b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (n < 4) {
    if (b == std::string_view("\xff\xd8\xff", 3)) return "image/jpeg";
    return std::nullopt;
  }
  if (b.starts_with(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  if (n >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return "image/gif";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (n >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  std::string_view rest = b;
  if (rest.starts_with("\xef\xbb\xbf")) rest.remove_prefix(3);
  while (!rest.empty() && (rest.front() == 0x09 || rest.front() == 0x0a || rest.front() == 0x0c ||
                           rest.front() == 0x0d || rest.front() == 0x20))
    rest.remove_prefix(1);
  if (rest.starts_with("<svg") || rest.starts_with("<?xml")) return "image/svg+xml";
  return std::nullopt;
}

std::optional<InlineIcon> decode_inline_icon(std::string_view href) {
  if (href.size() < 5 || !href.starts_with("data:")) return std::nullopt;
  auto payload = decode_data_address(href.substr(5));
  if (!payload || payload->size() > kMaxIconBytes) return std::nullopt;
  auto type = sniff_icon_type(*payload);
  if (!type) return std::nullopt;
  return InlineIcon{*type, std::move(*payload)};
}

std::optional<std::string> icon_address(const InlineIcon& icon) {
  std::string address = "data:";
  address += icon.type;
  address += ";base64,";
  address += encode_base64(icon.bytes);
  if (address.size() > kMaxIconAddressBytes) return std::nullopt;
  return address;
}

std::optional<std::string> inline_icon_address(std::string_view href) {
  auto icon = decode_inline_icon(href);
  return icon ? icon_address(*icon) : std::nullopt;
}

}  // namespace quorvel::verdict
