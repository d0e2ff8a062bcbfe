#include "image/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace quorvel::image {
namespace {

struct WriteState {
  std::vector<uint8_t> out;
};

struct ErrorState {
  std::string message;
  jmp_buf jump;
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  state->message = message ? message : "PNG error";
  longjmp(state->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->out.insert(state->out.end(), data, data + length);
}

}  // namespace

base::Result<Rgba8> decode_png(std::span<const uint8_t> bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string message = png.message;
    png_image_free(&png);
    return base::fail(message.empty() ? "The PNG could not be read" : message);
  }
  png.format = PNG_FORMAT_RGBA;
  Rgba8 out;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  out.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return base::fail(message.empty() ? "The PNG could not be decoded" : message);
  }
  png_image_free(&png);
  return out;
}

struct PngRowEncoder::State {
  ErrorState errors;
  WriteState out;
  png_structp png = nullptr;
  png_infop info = nullptr;
  int width = 0;
  int height = 0;
  int rows = 0;
  std::string failure;  // set once libpng failed; nothing more is written

  std::string failed() {
    if (failure.empty()) failure = errors.message.empty() ? "The PNG could not be encoded" : errors.message;
    return failure;
  }
};

PngRowEncoder::PngRowEncoder(int width, int height) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.width = width;
  s.height = height;
  if (width <= 0 || height <= 0) {
    s.failure = "The image has no pixels to encode";
    return;
  }
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.errors, on_error, on_warning);
  if (!s.png) {
    s.failure = "The PNG encoder could not start";
    return;
  }
  s.info = png_create_info_struct(s.png);
  if (!s.info || setjmp(s.errors.jump)) {
    (void)s.failed();
    return;
  }
  png_set_write_fn(s.png, &s.out, on_write, nullptr);
  png_set_compression_level(s.png, 1);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(s.png, s.info);
}

PngRowEncoder::~PngRowEncoder() {
  if (state_->png) png_destroy_write_struct(&state_->png, &state_->info);
}

base::Status PngRowEncoder::write_rows(const uint8_t* rows, int count) {
  State& s = *state_;
  if (!s.failure.empty()) return base::fail(s.failure);
  if (count < 0 || count > s.height - s.rows) return base::fail("More rows than the image holds");
  if (setjmp(s.errors.jump)) return base::fail(s.failed());
  const std::size_t stride = static_cast<std::size_t>(s.width) * 4;
  for (int y = 0; y < count; ++y) png_write_row(s.png, const_cast<png_bytep>(rows + stride * static_cast<std::size_t>(y)));
  s.rows += count;
  return {};
}

base::Result<std::vector<uint8_t>> PngRowEncoder::finish() {
  State& s = *state_;
  if (!s.failure.empty()) return base::fail(s.failure);
  if (s.rows != s.height) return base::fail("The image's rows are not all written");
  if (setjmp(s.errors.jump)) return base::fail(s.failed());
  png_write_end(s.png, nullptr);
  png_destroy_write_struct(&s.png, &s.info);
  s.failure = "The PNG was already finished";
  return std::move(s.out.out);
}

base::Result<std::vector<uint8_t>> encode_png(const Rgba8& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return base::fail("The image has no pixels to encode");
  }
  PngRowEncoder encoder(image.width, image.height);
  if (auto written = encoder.write_rows(image.pixels.data(), image.height); !written) return base::fail(written.error());
  return encoder.finish();
}

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v)};
  out.insert(out.end(), bytes, bytes + 4);
}

void put_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, std::size_t size) {
  put_be32(out, static_cast<uint32_t>(size));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  put_be32(out, static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(size + 4))));
}

// A few hundred thousand pixels a band: fewer are not worth a thread.
constexpr std::size_t kPixelsPerBand = 256 * 1024;
constexpr unsigned kMaxBands = 4;

// One band of rows, filtered and deflated on its own thread; every band but the last ends with a sync flush,
// so the bands join into one stream.
struct Band {
  const Rgba8* image = nullptr;
  bool opaque = true;
  std::size_t first = 0, end = 0;  // rows
  uint8_t* filtered = nullptr;     // where the band's rows go, each behind its filter byte
  bool last = false;
  std::vector<uint8_t> out;
  uLong adler = 0;
  bool ok = false;
};

// Row y of the image in the PNG's channels (RGB drops the alpha of an opaque image).
void take_row(const Band& band, std::size_t y, uint8_t* to) {
  const std::size_t w = static_cast<std::size_t>(band.image->width);
  const uint8_t* from = band.image->pixels.data() + y * w * 4;
  if (!band.opaque) {
    std::memcpy(to, from, w * 4);
    return;
  }
  for (std::size_t x = 0; x < w; ++x) {
    to[x * 3] = from[x * 4];
    to[x * 3 + 1] = from[x * 4 + 1];
    to[x * 3 + 2] = from[x * 4 + 2];
  }
}

void encode_band(Band& band) {
  const std::size_t row_bytes = static_cast<std::size_t>(band.image->width) * (band.opaque ? 3 : 4), stride = row_bytes + 1;
  // Filter 2 ("up"): each byte less the one above it; the image's first row has zeros above.
  std::vector<uint8_t> above(row_bytes, 0), row(row_bytes);
  if (band.first > 0) take_row(band, band.first - 1, above.data());
  for (std::size_t y = band.first; y < band.end; ++y) {
    take_row(band, y, row.data());
    uint8_t* to = band.filtered + (y - band.first) * stride;
    to[0] = 2;
    for (std::size_t i = 0; i < row_bytes; ++i) to[1 + i] = static_cast<uint8_t>(row[i] - above[i]);
    std::swap(above, row);
  }
  const std::size_t size = (band.end - band.first) * stride;
  band.adler = adler32(adler32(0, nullptr, 0), band.filtered, static_cast<uInt>(size));
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  band.out.resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
  z.next_in = band.filtered;
  z.avail_in = static_cast<uInt>(size);
  z.next_out = band.out.data();
  z.avail_out = static_cast<uInt>(band.out.size());
  const int rc = deflate(&z, band.last ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = band.last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
  band.out.resize(band.out.size() - z.avail_out);
  deflateEnd(&z);
}

}  // namespace

base::Result<std::vector<uint8_t>> encode_png_fast(const Rgba8& image) {
  const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != w * h * 4) {
    return base::fail("The image has no pixels to encode");
  }
  bool opaque = true;
  for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4) opaque = image.pixels[i] == 255;
  const std::size_t stride = w * (opaque ? 3 : 4) + 1;
  if (stride * h > UINT32_MAX) return base::fail("The image is too large to encode");
  std::vector<uint8_t> filtered(stride * h);

  const std::size_t wanted = std::max<std::size_t>(1, w * h / kPixelsPerBand);
  const std::size_t count =
      std::min<std::size_t>({wanted, kMaxBands, std::max(1u, std::thread::hardware_concurrency()), h});
  std::vector<Band> bands(count);
  for (std::size_t b = 0; b < count; ++b) {
    Band& band = bands[b];
    band.image = &image;
    band.opaque = opaque;
    band.first = h * b / count;
    band.end = h * (b + 1) / count;
    band.filtered = filtered.data() + band.first * stride;
    band.last = b + 1 == count;
  }
  {
    std::vector<std::jthread> helpers;
    for (std::size_t b = 1; b < count; ++b) helpers.emplace_back([&band = bands[b]] { encode_band(band); });
    encode_band(bands[0]);
  }
  std::vector<uint8_t> stream = {0x78, 0x01};  // deflate, 32 KiB window, fastest level
  uLong adler = 0;
  for (std::size_t b = 0; b < count; ++b) {
    if (!bands[b].ok) return base::fail("The PNG could not be encoded");
    const auto size = static_cast<z_off_t>((bands[b].end - bands[b].first) * stride);
    adler = b == 0 ? bands[0].adler : adler32_combine(adler, bands[b].adler, size);
    stream.insert(stream.end(), bands[b].out.begin(), bands[b].out.end());
  }
  put_be32(stream, static_cast<uint32_t>(adler));

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  std::vector<uint8_t> header;
  put_be32(header, static_cast<uint32_t>(w));
  put_be32(header, static_cast<uint32_t>(h));
  const uint8_t rest[5] = {8, static_cast<uint8_t>(opaque ? 2 : 6), 0, 0, 0};  // 8 bits, RGB or RGBA
  header.insert(header.end(), rest, rest + 5);
  put_chunk(out, "IHDR", header.data(), header.size());
  put_chunk(out, "IDAT", stream.data(), stream.size());
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

std::optional<PngSize> png_header_size(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  return PngSize{be32(16), be32(20)};
}

Rgba8 resize_area_average(const Rgba8& source, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  Rgba8 out{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)};
  const double fx = static_cast<double>(source.width) / width;
  const double fy = static_cast<double>(source.height) / height;
  const std::size_t stride = static_cast<std::size_t>(source.width) * 4;
  for (int ty = 0; ty < height; ++ty) {
    const double y0 = ty * fy, y1 = std::min<double>(source.height, (ty + 1) * fy);
    for (int tx = 0; tx < width; ++tx) {
      const double x0 = tx * fx, x1 = std::min<double>(source.width, (tx + 1) * fx);
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      // Each source pixel counts with the part of it that lies in the target pixel.
      for (int sy = static_cast<int>(y0); sy < static_cast<int>(std::ceil(y1)) && sy < source.height; ++sy) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        if (wy <= 0) continue;
        for (int sx = static_cast<int>(x0); sx < static_cast<int>(std::ceil(x1)) && sx < source.width; ++sx) {
          const double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
          if (wx <= 0) continue;
          const double w = wx * wy;
          const uint8_t* p = source.pixels.data() + stride * static_cast<std::size_t>(sy) + static_cast<std::size_t>(sx) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
          area += w;
        }
      }
      uint8_t* q = out.pixels.data() + (static_cast<std::size_t>(ty) * static_cast<std::size_t>(width) + static_cast<std::size_t>(tx)) * 4;
      for (int c = 0; c < 4; ++c) q[c] = area > 0 ? static_cast<uint8_t>(std::lround(sum[c] / area)) : 0;
    }
  }
  return out;
}

}  // namespace quorvel::image
