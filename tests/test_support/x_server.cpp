#include "test_support/x_server.h"

#include <csignal>
#include <fstream>

#include "platform/x_display_slot.h"

// Xlib last: its macros (None, Status, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvel::test {

base::Result<XServer> start_x_server(const std::string& screen, std::chrono::milliseconds lifetime) {
  std::string last = "no display number was free";
  int after = platform::kFirstPrivateDisplay - 1;
  // Another program's server may hold a number without reserving it; Xvfb then refuses it and the next
  // number is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto slot = platform::XDisplaySlot::reserve_after(after);
    if (!slot) return base::fail(slot.error());
    after = slot->number();
    ProcessOptions options;
    options.timeout = lifetime;
    options.keep_fds = {slot->lock_fd()};
    // Killed outright, the server would leave its socket file behind.
    options.stop_signal = SIGTERM;
    auto server = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{slot->name(), "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
        options);
    // The server holds the lock from here on.
    slot->release();
    if (server->wait_for_output("\n", std::chrono::seconds(20))) {
      std::string out = server->out_so_far();
      return XServer{std::move(server), ":" + out.substr(0, out.find('\n'))};
    }
    last = "Xvfb did not start: " + server->err_so_far();
  }
  return base::fail(last);
}

namespace {

// A channel of an X pixel scaled to 0-255 by its mask.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return static_cast<uint8_t>(((pixel & mask) >> shift) * 255UL / top);
}

}  // namespace

RootImage capture_root(const std::string& display, const std::filesystem::path& file) {
  RootImage shot;
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return shot;
  ::Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs{};
  XImage* image = nullptr;
  if (XGetWindowAttributes(dpy, root, &attrs) != 0 && attrs.width > 0 && attrs.height > 0)
    image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height), AllPlanes,
                      ZPixmap);
  if (image != nullptr) {
    shot.width = image->width;
    shot.height = image->height;
    shot.rgb.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3);
    uint8_t* out = shot.rgb.data();
    const bool plain32 = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                         image->blue_mask == 0xff && image->byte_order == LSBFirst;
    for (int y = 0; y < shot.height; ++y) {
      if (plain32) {
        // The usual TrueColor layout, read without a call per pixel: B, G, R, pad.
        const auto* row = reinterpret_cast<const uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
        for (int x = 0; x < shot.width; ++x, row += 4) {
          *out++ = row[2];
          *out++ = row[1];
          *out++ = row[0];
        }
        continue;
      }
      for (int x = 0; x < shot.width; ++x) {
        const unsigned long px = XGetPixel(image, x, y);
        *out++ = channel(px, image->red_mask);
        *out++ = channel(px, image->green_mask);
        *out++ = channel(px, image->blue_mask);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  if (shot.width > 0) {
    std::ofstream ppm(file, std::ios::binary | std::ios::trunc);
    ppm << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  }
  return shot;
}

}  // namespace quorvel::test
