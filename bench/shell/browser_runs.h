// What the whole-process browser comparisons share: the peers, the drawing path the browsers start on, and
// the load average each run prints beside its figures.
#pragma once

#include <fstream>
#include <string>

#include "test_support/run_process.h"

namespace quorvel::bench {

// The peers the comparisons start, where Debian installs them: WebKitGTK's own MiniBrowser (the same
// engine) and GNOME Web.
inline constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser";
inline constexpr const char* kEpiphany = "/usr/bin/epiphany-browser";

// GTK's and WebKit's own drawing path as a user starts them (GL where the display has it), or with `cairo`
// the test display's cairo without compositing.
inline void set_drawing_path(test::ProcessOptions& o, bool cairo) {
  if (cairo) {
    o.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    o.env["GSK_RENDERER"] = "cairo";
  } else {
    o.unset_env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE");
    o.unset_env.push_back("GSK_RENDERER");
  }
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace quorvel::bench
