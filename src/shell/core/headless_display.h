// The private display of a headless start: an Xvfb server of the browser's own, so its windows are mapped
// and pages render at full speed while nothing appears on the user's screen. GTK and the web processes
// find it through DISPLAY, set before GTK starts.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace quorvel::shell {

inline constexpr const char* kHeadlessScreen = "1280x800x24";
// The page area of a headless browser, which has no chrome to lay one out: the whole screen.
inline constexpr double kHeadlessPageWidth = 1280;
inline constexpr double kHeadlessPageHeight = 800;

class HeadlessDisplay {
 public:
  // Starts Xvfb on a display number reserved for it (platform/x_display_slot.h) and points DISPLAY at it
  // (GDK_BACKEND=x11, no WAYLAND_DISPLAY), drawing in software (GSK_RENDERER=cairo and
  // WEBKIT_DISABLE_COMPOSITING_MODE=1, unless already set).
  // Must run before GTK starts.
  static base::Result<HeadlessDisplay> start();
  HeadlessDisplay(HeadlessDisplay&& other) noexcept
      : pid_(other.pid_), name_(std::move(other.name_)), cookie_file_(std::move(other.cookie_file_)) {
    other.pid_ = -1;
    other.cookie_file_.clear();
  }
  HeadlessDisplay& operator=(HeadlessDisplay&&) = delete;
  // Ends the server and removes its cookie file.
  ~HeadlessDisplay();

  const std::string& name() const { return name_; }  // ":N"
  pid_t pid() const { return pid_; }
  const std::string& cookie_file() const { return cookie_file_; }

 private:
  HeadlessDisplay(pid_t pid, std::string name, std::string cookie_file)
      : pid_(pid), name_(std::move(name)), cookie_file_(std::move(cookie_file)) {}
  pid_t pid_ = -1;
  std::string name_;
  std::string cookie_file_;
};

}  // namespace quorvel::shell
