/*
 * Brings a base64 PNG screenshot within a pixel box and a byte budget. The limits are read first,
 * then the text length and the size in the PNG header are checked, so an oversized picture is
 * refused before its pixels are decoded. A picture already within its limits goes back with its
 * original text. Any other is decoded, averaged down to the box and re-encoded at falling sizes
 * until the bytes fit or the attempts run out.
 */
#include "agent/images.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/base64.h"
#include "image/png.h"

namespace quorvel::agent {
namespace {

// For a 1600 by 1600 start the sides tried are 1600, 1200, 900, 675, 506, 379, 284 and 213.
constexpr int kEncodeAttempts = 8;

// An integer member within [min, max]; absent or null gives the default.
std::expected<int64_t, std::string> bounded(const base::json& args, const char* key, int64_t fallback, int64_t min,
                                            int64_t max) {
  const auto error = [&] { return std::unexpected(fmt::format("{} must be {} to {}", key, min, max)); };
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_number_integer()) return error();
  // Unsigned values are compared as unsigned, since one above the int64_t maximum could turn
  // negative in a signed read. The casts of the bounds need min and max to be non-negative.
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v < static_cast<uint64_t>(min) || v > static_cast<uint64_t>(max)) return error();
    return static_cast<int64_t>(v);
  }
  const int64_t v = it->get<int64_t>();
  if (v < min || v > max) return error();
  return v;
}

// The largest size of the aspect ratio inside the box; never larger than the image.
std::pair<int, int> fit_into(int width, int height, int64_t box_width, int64_t box_height) {
  // The tighter side decides: 3200 by 1800 in a 1600 by 1600 box gives ratios 0.5 and 0.889, so
  // the result is 1600 by 900. The 1.0 keeps a small image from growing.
  const double ratio = std::min({1.0, static_cast<double>(box_width) / width, static_cast<double>(box_height) / height});
  // A very thin image would round to zero: 10000 by 2 at ratio 0.16 gives a height of 0.32, raised
  // to 1.
  return {std::max(1, static_cast<int>(std::lround(width * ratio))), std::max(1, static_cast<int>(std::lround(height * ratio)))};
}

}  // namespace

CommandResult fit_screenshot(const base::json& answer, const base::json& args) {
  auto max_width = bounded(args, "max_width", 1600, 256, 8192);
  if (!max_width) return std::unexpected(max_width.error());
  auto max_height = bounded(args, "max_height", 1600, 256, 8192);
  if (!max_height) return std::unexpected(max_height.error());
  auto max_bytes = bounded(args, "max_bytes", 2097152, 65536, 8388608);
  if (!max_bytes) return std::unexpected(max_bytes.error());

  const base::json* data = answer.is_object() && answer.contains("data") ? &answer["data"] : nullptr;
  if (!data || !data->is_string()) return std::unexpected(std::string("The engine returned no PNG"));
  const std::string& text = data->get_ref<const std::string&>();
  if (text.size() > kMaxScreenshotBase64) {
    return std::unexpected(std::string("Screenshot exceeds the encoded input budget; capture a viewport instead"));
  }
  auto bytes = base::base64_decode(text);
  if (!bytes) return std::unexpected(std::string("Invalid screenshot encoding"));
  auto size = image::png_header_size(*bytes);
  if (!size) return std::unexpected(std::string("Invalid PNG screenshot"));
  // Widened before multiplying, so that two large header values cannot wrap in 32 bits.
  const uint64_t pixels = uint64_t{size->width} * size->height;
  if (size->width == 0 || size->height == 0 || pixels > kMaxScreenshotPixels) {
    return std::unexpected(std::string("Screenshot pixel budget exceeded; capture a viewport instead"));
  }
  if (bytes->size() <= static_cast<uint64_t>(*max_bytes) && size->width <= *max_width && size->height <= *max_height) {
    return base::json{{"bytes", bytes->size()}, {"data", text},          {"format", "png"},
                      {"height", size->height}, {"scaled", false},      {"width", size->width}};
  }

  auto decoded = image::decode_png(*bytes);
  if (!decoded) return std::unexpected(decoded.error().message);
  // Copied out now because the decoded image may be moved from below, and the answer still reports
  // its first size.
  const int original_width = decoded->width, original_height = decoded->height;
  // An image inside its box that is only over the byte budget is never enlarged: each attempt shrinks.
  auto [width, height] = fit_into(original_width, original_height, *max_width, *max_height);
  image::Rgba8 current = (width == original_width && height == original_height)
                             ? std::move(*decoded)
                             : image::resize_area_average(*decoded, width, height);
  for (int attempt = 0; attempt < kEncodeAttempts; ++attempt) {
    if (static_cast<uint64_t>(current.width) * static_cast<uint64_t>(current.height) > kMaxScreenshotPixels) {
      return std::unexpected(std::string("Screenshot pixel budget exceeded; capture a viewport instead"));
    }
    auto png = image::encode_png(current);
    if (!png) return std::unexpected(png.error().message);
    if (png->size() <= static_cast<uint64_t>(*max_bytes)) {
      // "scaled" is true here even when the first attempt kept the size and only the encoding
      // changed.
      return base::json{{"bytes", png->size()},         {"data", base::base64_encode(*png)},
                        {"format", "png"},              {"height", current.height},
                        {"original_height", original_height}, {"original_width", original_width},
                        {"scaled", true},               {"width", current.width}};
    }
    // Three quarters of each side leaves about 56% of the pixels. Multiplying before dividing
    // keeps the integer fraction, and a side of 1 stays 1.
    auto [next_width, next_height] = fit_into(current.width, current.height, std::max(1, 3 * current.width / 4),
                                              std::max(1, 3 * current.height / 4));
    current = image::resize_area_average(current, next_width, next_height);
  }
  return std::unexpected(std::string("Screenshot could not fit its byte budget"));
}

}  // namespace quorvel::agent
