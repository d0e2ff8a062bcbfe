// The browser's one PNG codec: any PNG decoded to 8-bit RGBA, and RGBA encoded with fast compression and
// adaptive per-row filters, or, for page captures, with one filter on several threads. Errors carry libpng's
// own text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace quorvel::image {

struct Rgba8 {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

base::Result<Rgba8> decode_png(std::span<const uint8_t> bytes);
base::Result<std::vector<uint8_t>> encode_png(const Rgba8& image);

// A page capture's PNG, made for speed: RGB when every pixel is opaque (RGBA otherwise), each row filtered
// against the one above, bands of rows deflated at the fastest level on threads of their own and joined
// into one stream. Decodes to the same pixels as encode_png's output.
base::Result<std::vector<uint8_t>> encode_png_fast(const Rgba8& image);

// The same encoding fed rows top to bottom as they become ready, so that a stitched image is encoded while
// its later parts are still being taken; the bytes equal those of encode_png.
class PngRowEncoder {
 public:
  PngRowEncoder(int width, int height);
  ~PngRowEncoder();
  PngRowEncoder(const PngRowEncoder&) = delete;
  PngRowEncoder& operator=(const PngRowEncoder&) = delete;
  // The next `count` rows, each width * 4 bytes.
  base::Status write_rows(const uint8_t* rows, int count);
  // The PNG, once every row was written.
  base::Result<std::vector<uint8_t>> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The size in a PNG's header: the signature, "IHDR" at offset 12, big-endian width and height at 16 and 20.
struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<PngSize> png_header_size(std::span<const uint8_t> bytes);

// `source` scaled to width x height (each at least 1), every target pixel the average of the source area it
// covers.
Rgba8 resize_area_average(const Rgba8& source, int width, int height);

}  // namespace quorvel::image
