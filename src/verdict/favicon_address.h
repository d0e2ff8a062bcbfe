// Inline page icons ("data:" addresses): decoding, recognising the image type from the bytes, and the clean
// base64 address a tab keeps. The type written in the address is never trusted; an icon is only ever shown
// as an <img> source in the chrome, so an SVG icon cannot run script. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::verdict {

inline constexpr std::size_t kMaxIconBytes = 65'536;         // decoded payload
inline constexpr std::size_t kMaxIconAddressBytes = 32'768;  // rebuilt "data:" address

// The payload of a "data:" address, given everything after "data:". Base64 (media part ending ";base64",
// any case) after removing blanks, with canonical padding; otherwise percent-decoded, a "%" without two
// hexadecimal digits kept as it is. Nothing without a comma or on a base64 error.
std::optional<std::string> decode_data_address(std::string_view after_data);

// "image/png", "image/x-icon", "image/gif", "image/jpeg", "image/webp" or "image/svg+xml" by the payload's
// leading bytes; nothing for anything else.
std::optional<std::string_view> sniff_icon_type(std::string_view bytes);

// An inline icon's payload with the type its bytes show.
struct InlineIcon {
  std::string_view type;
  std::string bytes;
};
// The icon of an inline `href` ("data:..."): nothing when it is not a "data:" address, does not decode,
// holds more than kMaxIconBytes or is no known image.
std::optional<InlineIcon> decode_inline_icon(std::string_view href);
// "data:{type};base64,{bytes in standard base64 with padding}"; nothing past kMaxIconAddressBytes.
std::optional<std::string> icon_address(const InlineIcon& icon);
// Both steps: the icon address a tab keeps for an inline `href`.
std::optional<std::string> inline_icon_address(std::string_view href);

}  // namespace quorvel::verdict
