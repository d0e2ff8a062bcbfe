// Opening a downloaded file with the desktop's default application and showing it in its folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace quorvel::library {

class FileLauncher {
 public:
  virtual ~FileLauncher() = default;
  // Starts the default application for the file; not waited for.
  virtual base::Status open_file(const std::string& path) = 0;
  // Shows the file selected in the file manager (FileManager1.ShowItems on the session bus), else opens
  // its folder. Asynchronous, as a file manager can take seconds to start: `done` runs later on the
  // calling thread's main context (never before this returns) with the outcome.
  using RevealDone = std::move_only_function<void(base::Status)>;
  virtual void reveal_file(const std::string& path, RevealDone done) = 0;
};

// The desktop's launcher through GIO and D-Bus.
std::unique_ptr<FileLauncher> make_desktop_launcher();

}  // namespace quorvel::library
