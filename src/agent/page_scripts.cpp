// Page scripts and screenshots on the connection thread: "evaluate" with its result cap, "run_script" with
// its limits and the abort that follows a failed or abandoned round trip, viewport screenshots and the
// full-page capture stitched from viewport tiles, always followed by the restore of the page.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agent/agent_state.h"
#include "agent/dispatch.h"
#include "agent/images.h"
#include "agent/json_args.h"
#include "agent/scripts.h"
#include "agent/service.h"
#include "agent/settle.h"
#include "base/base64.h"
#include "base/instance.h"
#include "base/random.h"
#include "image/png.h"

namespace quorvel::agent {
namespace {

// Counted in UTF-8 characters, not bytes, so a result in a non-Latin script may be several times
// this many bytes and still pass whole.
constexpr std::size_t kMaxEvaluateChars = 400000;
constexpr std::size_t kMaxScriptBytes = 65536;
constexpr std::size_t kMaxScriptArgsBytes = 65536;
// Bounds the scroll-and-shoot rounds of one capture: with one column and a viewport 800 high, 256
// tiles reach 204800 page pixels down.
constexpr int64_t kMaxTiles = 256;
// A page drawn whole in one snapshot when its pixels are at most this many and it is at most this tall;
// taller or larger pages go by viewport tiles.
constexpr uint64_t kMaxDocumentPixels = 32000000;
// Both limits apply to the page size times its pixel ratio. A page 1280 wide meets the pixel limit
// first, at 25000 rows; the height limit decides only for pages narrower than about 1067.
constexpr int64_t kMaxDocumentHeight = 30000;

// Continuation bytes have the form 10xxxxxx, so counting the others counts characters: "é" is C3
// A9 and counts once.
bool is_utf8_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// An integer member within [min, max], or none.
std::optional<int64_t> integer_in(const base::json* v, int64_t min, int64_t max) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Unsigned values are compared as unsigned, because one above the int64_t range would turn
  // negative if read as signed. A negative `min` is raised to 0 for this; `max` must not be
  // negative, or its cast would become a huge limit.
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    return n <= static_cast<uint64_t>(max) && n >= static_cast<uint64_t>(std::max<int64_t>(min, 0))
               ? std::optional(static_cast<int64_t>(n))
               : std::nullopt;
  }
  const int64_t n = v->get<int64_t>();
  return n >= min && n <= max ? std::optional(n) : std::nullopt;
}

// Zero, negative, fractional-below-one and non-finite values all come back as none, so
// capture_full_page can divide by the viewport size it reads here.
std::optional<double> number_at_least_one(const base::json& record, const char* key) {
  const base::json* v = member(record, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) && d >= 1 ? std::optional(d) : std::nullopt;
}

// The main thread's tile answer {"width", "height", "pixels"} as an image within the pixel budget.
std::expected<image::Rgba8, std::string> tile_of(base::json& answer, uint64_t max_pixels = kMaxScreenshotPixels) {
  const base::json* pixels = member(answer, "pixels");
  const base::json* w = member(answer, "width");
  const base::json* h = member(answer, "height");
  if (!pixels || !pixels->is_binary() || !w || !w->is_number_integer() || !h || !h->is_number_integer()) {
    return std::unexpected(std::string("The engine returned no image"));
  }
  const int64_t width = w->get<int64_t>(), height = h->get<int64_t>();
  // The sign tests come first because the casts to unsigned would turn a negative side into a huge
  // one.
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > max_pixels) {
    return std::unexpected(std::string("Screenshot tile pixel budget exceeded."));
  }
  // The buffer is moved out of `answer` rather than copied, so the caller must not read "pixels"
  // from it afterwards.
  auto& bytes = answer["pixels"].get_binary();
  // Four bytes per pixel with no row padding: a 100 by 50 tile must hold exactly 20000 bytes. The
  // row arithmetic in paste_scaled relies on this.
  if (bytes.size() != static_cast<std::size_t>(width * height) * 4) return std::unexpected(std::string("The engine returned no image"));
  return image::Rgba8{static_cast<int>(width), static_cast<int>(height), std::move(static_cast<std::vector<uint8_t>&>(bytes))};
}

// A member of the screenshot's box, as fit_screenshot reads it (which refuses what is out of range).
double box_member(const base::json& args, const char* key, double fallback) {
  const base::json* v = member(args, key);
  return v && v->is_number_integer() && v->get<double>() >= 1 ? v->get<double>() : fallback;
}

// The scale at which a page of `width` by `height` pixels is drawn into its canvas: never above 1, within
// the image box asked for and within the pixel budget, so a page of any height fits by scaling.
double canvas_scale(const base::json& args, double width, double height) {
  double f = 1;
  // The tightest limit wins. With the default box, a 1200 by 4800 page gets min(1, 1.33, 0.33), so
  // about a third, and a canvas of 400 by 1600.
  f = std::min(f, box_member(args, "max_width", 1600) / width);
  f = std::min(f, box_member(args, "max_height", 1600) / height);
  // The scale applies to both sides and so shrinks the area by its square, hence the root.
  f = std::min(f, std::sqrt(static_cast<double>(kMaxScreenshotPixels) / (width * height)));
  return f;
}

// `tile`'s pixels from (sx, sy), `w` by `h` of them, into `canvas` at (dx, dy) of the page's full-size
// pixels, drawn at scale `f`.
void paste_scaled(const image::Rgba8& tile, int64_t sx, int64_t sy, int64_t w, int64_t h, image::Rgba8& canvas, int64_t dx,
                  int64_t dy, double f) {
  // Both edges are rounded from absolute page positions, not from a rounded width, so neighbouring
  // tiles meet without gap or overlap. At a scale of 1/3, tiles 800 wide cover 0 to 267 and 267 to
  // 533; rounding each width alone would give 267 twice and end at 534.
  const int64_t x0 = std::clamp<int64_t>(static_cast<int64_t>(std::lround(static_cast<double>(dx) * f)), 0, canvas.width);
  const int64_t y0 = std::clamp<int64_t>(static_cast<int64_t>(std::lround(static_cast<double>(dy) * f)), 0, canvas.height);
  const int64_t x1 = std::clamp<int64_t>(static_cast<int64_t>(std::lround(static_cast<double>(dx + w) * f)), 0, canvas.width);
  const int64_t y1 = std::clamp<int64_t>(static_cast<int64_t>(std::lround(static_cast<double>(dy + h) * f)), 0, canvas.height);
  // A tile may have nothing left to add, or a strip so thin that both its edges round to the same
  // canvas pixel.
  if (w <= 0 || h <= 0 || x1 <= x0 || y1 <= y0) return;
  // The wanted part is first cropped into an image of its own, because the resize takes a whole
  // image and must not blend in pixels outside the part.
  image::Rgba8 part{static_cast<int>(w), static_cast<int>(h), std::vector<uint8_t>(static_cast<std::size_t>(w * h) * 4)};
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* from = tile.pixels.data() + ((sy + r) * tile.width + sx) * 4;
    std::copy(from, from + w * 4, part.pixels.data() + r * w * 4);
  }
  // At unchanged size the crop is used as it is, which skips the resampling.
  const image::Rgba8 scaled = (x1 - x0 == w && y1 - y0 == h) ? std::move(part)
                                                             : image::resize_area_average(part, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
  for (int64_t r = 0; r < scaled.height; ++r) {
    const uint8_t* from = scaled.pixels.data() + r * scaled.width * 4;
    std::copy(from, from + scaled.width * 4, canvas.pixels.data() + ((y0 + r) * canvas.width + x0) * 4);
  }
}

// Encodes a page canvas on a thread of its own, each band of rows as soon as no later tile can touch it,
// so that the encoding overlaps the capture of the tiles below.
class CanvasEncoder {
 public:
  explicit CanvasEncoder(const image::Rgba8& canvas) : canvas_(canvas), thread_([this] { run(); }) {}
  // Also covers a capture given up halfway: the thread is woken, encodes any rows already handed
  // over, then leaves. The lock is released before the join, since run() needs the mutex to see
  // the flag.
  ~CanvasEncoder() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  CanvasEncoder(const CanvasEncoder&) = delete;
  CanvasEncoder& operator=(const CanvasEncoder&) = delete;

  // Rows above `rows` hold their final pixels.
  void ready(int64_t rows) {
    {
      // The count only grows and stops at the canvas height, so a smaller or too large value from
      // the caller does no harm to the row order.
      std::lock_guard lock(mutex_);
      ready_ = std::max<int64_t>(ready_, std::min<int64_t>(rows, canvas_.height));
    }
    wake_.notify_all();
  }
  base::Result<std::vector<uint8_t>> finish() {
    // Hands over all remaining rows and blocks until the thread delivers the PNG or its error.
    // Call it once at most: the future can be taken from the promise a single time.
    ready(canvas_.height);
    return result_.get_future().get();
  }

 private:
  void run() {
    image::PngRowEncoder encoder(canvas_.width, canvas_.height);
    // Rows below this count have gone to the encoder and are not read again, so a later change to
    // them would not reach the PNG.
    int64_t done = 0;
    while (done < canvas_.height) {
      int64_t upto = 0;
      {
        std::unique_lock lock(mutex_);
        // The mutex is held only to read the counters, so tiles can be pasted while a band is
        // encoded. Pixels written before ready() took the mutex are visible here once `ready_`
        // covers them.
        wake_.wait(lock, [&] { return stopped_ || ready_ > done; });
        // The promise stays unset here. Nobody waits on it, because only the destructor sets
        // `stopped_`.
        if (ready_ <= done) return;  // stopped before the canvas was finished
        upto = ready_;
      }
      const uint8_t* rows = canvas_.pixels.data() + static_cast<std::size_t>(done) * static_cast<std::size_t>(canvas_.width) * 4;
      if (auto written = encoder.write_rows(rows, static_cast<int>(upto - done)); !written) {
        // The error is kept in the promise until finish() asks for it; later calls of ready() then
        // have no effect.
        result_.set_value(base::fail(written.error()));
        return;
      }
      done = upto;
    }
    result_.set_value(encoder.finish());
  }

  // Held by reference and read without the lock: the canvas must outlive this object, and its
  // pixel buffer must not be replaced or resized while the thread runs.
  const image::Rgba8& canvas_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int64_t ready_ = 0;
  bool stopped_ = false;
  std::promise<base::Result<std::vector<uint8_t>>> result_;
  // Must stay the last member. Members are built in declaration order, and the thread starts using
  // the mutex, the counters and the promise as soon as it is constructed.
  std::thread thread_;
};

// Halves away from zero.
int64_t round_half_away(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

base::json cap_evaluate_result(base::json value) {
  // Invalid UTF-8 is replaced while dumping; the default handler would throw on it.
  const std::string text = value.dump(-1, ' ', false, base::json::error_handler_t::replace);
  // There are never more characters than bytes, so a text this short needs no counting.
  if (text.size() <= kMaxEvaluateChars) return value;
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_utf8_lead(text[i])) continue;
    // The cut falls on the first byte of the first character past the limit, so no character is
    // split. The loop then runs on to get the full total: 400001 ASCII characters give a cut at
    // 400000 and a "chars" of 400001.
    if (chars == kMaxEvaluateChars) cut = i;
    ++chars;
  }
  if (chars <= kMaxEvaluateChars) return value;
  return base::json{{"chars", chars},
                    {"json_prefix", text.substr(0, cut)},
                    {"note", fmt::format("The result is {} characters of JSON; only the first {} are shown. Return a "
                                         "smaller value, such as a slice or a count.",
                                         chars, kMaxEvaluateChars)},
                    {"truncated", true}};
}

// `id` must be the one run_script put into the call. The request context is taken away for this
// single round trip and put back afterwards, and the outcome is dropped so that the caller can
// report the script's own error.
void Dispatcher::abort_page_script(const base::json& args, const std::string& id) {
  // The abort runs even though the request that ran the script was cancelled or is overdue.
  std::optional<RequestContext> saved = std::exchange(current_request_context(), std::nullopt);
  (void)ui("script_abort", base::json{{"id", id}, {"tab", member_or_null(args, "tab")}});
  current_request_context() = std::move(saved);
}

CommandResult Dispatcher::run_script(const base::json& args) {
  const std::string id = new_agent_token();
  const base::json* script = member(args, "script");
  if (!script || !script->is_string()) return std::unexpected(std::string("script must be an async JavaScript function body"));
  const std::string& body = script->get_ref<const std::string&>();
  // The limit counts bytes, and a body of nothing but whitespace is refused like an empty one.
  if (body.size() > kMaxScriptBytes || body.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    return std::unexpected(std::string("script must contain 1\u201365536 bytes"));
  }
  int64_t timeout = 30000;
  if (const base::json* t = member(args, "timeout_ms")) {
    // An out-of-range timeout is refused, whereas an out-of-range "max_chars" below is adjusted.
    auto v = integer_in(t, 100, 60000);
    if (!v) return std::unexpected(std::string("timeout_ms must be an integer from 100 to 60000"));
    timeout = *v;
  }
  base::json script_args = member(args, "args") ? args["args"] : base::json::object();
  if (script_args.dump(-1, ' ', false, base::json::error_handler_t::replace).size() > kMaxScriptArgsBytes) {
    return std::unexpected(std::string("Script args exceed 65536 bytes"));
  }
  int64_t max_chars = 40000;
  // A negative or non-integer value leaves the default of 40000; others are pulled into range, so
  // 500 becomes 2000 and 1000000 becomes 400000. Unsigned values are capped before the cast to
  // signed, so that a huge one cannot turn negative.
  if (const base::json* m = member(args, "max_chars"); m && m->is_number_integer() &&
                                                          (m->is_number_unsigned() || m->get<int64_t>() >= 0)) {
    max_chars = m->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(m->get<uint64_t>(), 400000))
                                        : std::clamp<int64_t>(m->get<int64_t>(), 2000, 400000);
    max_chars = std::clamp<int64_t>(max_chars, 2000, 400000);
  }
  const base::json call{{"args", script_args}, {"id", id}, {"max_chars", max_chars}, {"script", body},
                        {"timeout_ms", timeout}};
  // Starts from a copy of the caller's arguments, so members such as "tab" travel along; the
  // timeout set below replaces the caller's with the checked or default one.
  base::json request = args;
  request["expression"] = run_script_expression(call.dump(-1, ' ', false, base::json::error_handler_t::replace),
                                                allow_sensitive_effective(base::current_instance_id()));
  request["_async_script"] = true;
  request["timeout_ms"] = timeout;
  auto answer = ui("browser_script", std::move(request));
  if (!answer) {
    // Done for every kind of error, since a failed answer does not show that the script has
    // stopped in the page.
    abort_page_script(args, id);
    return answer;
  }
  base::json result = as_object_result(std::move(*answer));
  result["tab"] = member_or_null(args, "tab");
  if (is_true(args, "_include_snapshot")) {
    // The script has already run by now, so a failed snapshot is reported beside its result
    // instead of replacing it.
    auto snapshot = run_snapshot(args);
    if (snapshot) result["snapshot"] = std::move(*snapshot);
    else result["snapshot_error"] = snapshot.error();
  }
  return result;
}

CommandResult Dispatcher::run_screenshot(const base::json& args) {
  if (is_true(args, "full_page")) {
    auto page = capture_full_page(args);
    if (!page) return page;
    return fit_screenshot(*page, args);
  }
  auto shot = ui("screenshot", args);
  if (!shot) return shot;
  return fit_screenshot(*shot, args);
}

// Prepares the page, tries one snapshot of the whole document, falls back to scrolling through
// viewport tiles, and restores the page whatever came of it. The returned PNG is already scaled to
// the requested box.
CommandResult Dispatcher::capture_full_page(const base::json& args) {
  // A failure here returns before the page has been touched, so no restore is due. The two lines
  // below set the version 4 and variant bits of a UUID.
  auto random = base::random_bytes(16);
  if (!random) return std::unexpected(random.error().message);
  (*random)[6] = static_cast<uint8_t>(((*random)[6] & 0x0F) | 0x40);
  (*random)[8] = static_cast<uint8_t>(((*random)[8] & 0x3F) | 0x80);
  // One key per capture, passed to the setup, scroll, check and restore steps so that they all
  // refer to the same capture.
  const std::string key = "__quorvel_capture_" + base::hex_encode(*random);
  auto evaluate = [&](std::string_view source, base::json call_args) {
    base::json request = args;
    request["expression"] = call_function_script(source, call_args);
    return ui("browser_script", std::move(request));
  };

  // A lambda, so that each early return inside it still leads to the restore below. Returning from
  // the outer function once the setup has run would skip that.
  auto capture = [&]() -> CommandResult {
    auto setup = evaluate(capture_setup_source(), base::json::array({key}));
    if (!setup) return setup;
    const auto width = number_at_least_one(*setup, "width"), height = number_at_least_one(*setup, "height");
    const auto vw = number_at_least_one(*setup, "vw"), vh = number_at_least_one(*setup, "vh");
    if (!width || !height || !vw || !vh) return std::unexpected(std::string("Page dimensions are unavailable."));
    const double ratio = number_at_least_one(*setup, "ratio").value_or(1);
    // Rounded up so that a partial last tile counts: a page 2000 high in a viewport of 800 takes 3
    // rows.
    const int64_t columns = static_cast<int64_t>(std::ceil(*width / *vw));
    const int64_t rows = static_cast<int64_t>(std::ceil(*height / *vh));
    if (columns == 0 || rows == 0) return std::unexpected(std::string("No capture tiles"));

    // Drawn whole in one snapshot where the engine can: the page at its size, then scaled to its canvas.
    const double dw = std::ceil(*width * ratio), dh = std::ceil(*height * ratio);
    if (dw * dh <= static_cast<double>(kMaxDocumentPixels) && dh <= static_cast<double>(kMaxDocumentHeight)) {
      base::json whole_args = args;
      whole_args["full_page"] = false;
      // A refused snapshot or an unusable image is no error here; control falls through to the
      // tiles.
      if (auto whole = ui("screenshot_document", whole_args)) {
        auto image = tile_of(*whole, kMaxDocumentPixels);
        // Two pixels of rounding are tolerated; any other size means the image does not show the
        // whole page as measured. A 1280 by 2000 page at ratio 1.5 expects 1920 by 3000 and
        // accepts widths from 1918 to 1922.
        if (image && std::abs(image->width - dw) <= 2 && std::abs(image->height - dh) <= 2) {
          const double f = canvas_scale(args, image->width, image->height);
          // A very narrow page could otherwise round to no width at all: 5 by 30000 scaled to a
          // height of 1600 is 0.27 wide.
          const int cw = std::max(1, static_cast<int>(std::lround(image->width * f)));
          const int ch = std::max(1, static_cast<int>(std::lround(image->height * f)));
          const image::Rgba8 canvas = (cw == image->width && ch == image->height) ? std::move(*image)
                                                                                  : image::resize_area_average(*image, cw, ch);
          auto png = image::encode_png_fast(canvas);
          if (!png) return std::unexpected(std::string("The page capture could not be encoded as PNG."));
          return base::json{{"data", base::base64_encode(*png)}, {"format", "png"}};
        }
      }
    }

    // Tested only after the whole-document attempt, which is not bound by the number of tiles.
    if (columns * rows > kMaxTiles) {
      return std::unexpected(fmt::format("Full page exceeds the {}-tile capture limit; use a viewport screenshot.", kMaxTiles));
    }
    image::Rgba8 canvas;
    std::optional<CanvasEncoder> encoder;  // after the canvas: stopped and joined before the canvas goes
    double sx = 0, sy = 0, f = 1;
    base::json tile_args = args;
    tile_args["full_page"] = false;
    for (int64_t row = 0; row < rows; ++row) {
      for (int64_t column = 0; column < columns; ++column) {
        const double x = static_cast<double>(column) * *vw, y = static_cast<double>(row) * *vh;
        auto scrolled = evaluate(capture_scroll_source(), base::json::array({key, row, column, x, y}));
        if (!scrolled) return scrolled;
        const base::json* ax_v = member(*scrolled, "x");
        const base::json* ay_v = member(*scrolled, "y");
        if (!ax_v || !ax_v->is_number() || !ay_v || !ay_v->is_number()) {
          return std::unexpected(std::string("Scroll position unavailable"));
        }
        const double ax = ax_v->get<double>(), ay = ay_v->get<double>();
        // Falling short is normal at the page's end: with a height of 2000 and a viewport of 800,
        // row 2 asks for 1600 and stops at 1200. The wanted strip must still lie in view, and an
        // overshoot of more than 1 would lose content.
        if (!(ax <= x + 1 && ay <= y + 1 && x - ax < *vw && y - ay < *vh)) {
          return std::unexpected(std::string("Page refused the requested scroll position. Use a viewport screenshot."));
        }
        // Tiles come as the engine's pixels: only the stitched page is encoded.
        auto shot = ui("screenshot_tile", tile_args);
        if (!shot) return shot;
        auto tile = tile_of(*shot);
        if (!tile) return std::unexpected(tile.error());
        // Runs after the shot with the position the scroll reported, and the tile is used only if
        // this succeeds.
        auto checked = evaluate(capture_check_source(), base::json::array({key, *ax_v, *ay_v}));
        if (!checked) return checked;
        if (row == 0 && column == 0) {
          // The first tile fixes the image pixels per page unit for the whole capture: a 2560 wide
          // tile of a 1280 wide viewport gives 2. Later tiles are held to the same scale.
          sx = tile->width / *vw;
          sy = tile->height / *vh;
          const double full_w = std::ceil(*width * sx), full_h = std::ceil(*height * sy);
          f = canvas_scale(args, full_w, full_h);
          const auto cw = std::max<int64_t>(1, std::lround(full_w * f)), ch = std::max<int64_t>(1, std::lround(full_h * f));
          // Rounding and the minimum of 1 can lift the product above the budget that canvas_scale
          // aimed for.
          if (static_cast<uint64_t>(cw) * static_cast<uint64_t>(ch) > kMaxScreenshotPixels) {
            return std::unexpected(std::string("Screenshot pixel budget exceeded."));
          }
          canvas = image::Rgba8{static_cast<int>(cw), static_cast<int>(ch),
                                std::vector<uint8_t>(static_cast<std::size_t>(cw * ch) * 4, 0)};
          // Only once the canvas has its final buffer, because the thread reads its size and
          // pixels from here on.
          encoder.emplace(canvas);
        }
        // Skips what earlier tiles already showed. In the example of row 2 at 1200 instead of
        // 1600, with a scale of 1, `src_y` is 400 and the height pasted is min(800 - 400, 2000 -
        // 1600) = 400. The lower bound of 0 absorbs the permitted overshoot.
        const int64_t src_x = std::max<int64_t>(0, round_half_away((x - ax) * sx));
        const int64_t src_y = std::max<int64_t>(0, round_half_away((y - ay) * sy));
        if (tile->width != round_half_away(*vw * sx) || tile->height != round_half_away(*vh * sy) ||
            src_x >= tile->width || src_y >= tile->height) {
          return std::unexpected(std::string("Viewport scale changed during capture. Retry."));
        }
        const int64_t dst_x = round_half_away(x * sx), dst_y = round_half_away(y * sy);
        const int64_t full_w = static_cast<int64_t>(std::ceil(*width * sx)), full_h = static_cast<int64_t>(std::ceil(*height * sy));
        // Clipped both to what the tile has left and to the page's edge, as the last column and
        // row may reach past it.
        const int64_t w = std::min<int64_t>(tile->width - src_x, full_w - dst_x);
        const int64_t h = std::min<int64_t>(tile->height - src_y, full_h - dst_y);
        paste_scaled(*tile, src_x, src_y, w, h, canvas, dst_x, dst_y, f);
      }
      // Later tiles write from the next row's top down only.
      if (row + 1 < rows) encoder->ready(static_cast<int64_t>(std::floor(static_cast<double>(row + 1) * *vh * sy * f)));
    }
    if (!encoder) return std::unexpected(std::string("No capture tiles"));
    auto png = encoder->finish();
    if (!png) return std::unexpected(png.error().message);
    return base::json{{"data", base::base64_encode(*png)}, {"format", "png"}};
  };
  CommandResult result = capture();
  // The restore is posted before its round trip, so it runs even for a cancelled or overdue request.
  base::json restore = args;
  restore["key"] = key;
  // Posting yields no outcome here, so the round trip after it is what tells whether the page came
  // back.
  post_agent_command("screenshot_restore", restore);
  auto restored = ui("screenshot_restore", std::move(restore));
  // A capture error takes precedence over a restore error, while a good capture is given up if the
  // page stays altered, so that the caller learns of it.
  if (result && !restored) {
    return std::unexpected(fmt::format("Capture finished but the page could not be restored: {}", restored.error()));
  }
  return result;
}

}  // namespace quorvel::agent
