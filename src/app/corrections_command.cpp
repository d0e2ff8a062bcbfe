#include "app/corrections_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/folders.h"
#include "app/tool_args.h"
#include "store/corrections.h"

namespace quorvel::app {

namespace {

constexpr std::size_t kOutputBufferBytes = 8192;

// Writes through a buffer of kOutputBufferBytes to a file descriptor.
class BufferedOutput {
 public:
  BufferedOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) { buffer_.reserve(kOutputBufferBytes); }

  base::Status write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kOutputBufferBytes) {
      if (auto ok = flush(); !ok) return ok;
    }
    if (bytes.size() >= kOutputBufferBytes) return write_all(bytes);
    buffer_.append(bytes);
    return {};
  }

  base::Status flush() {
    auto ok = write_all(buffer_);
    buffer_.clear();
    return ok;
  }

 private:
  base::Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(base::Error("writing " + name_, {base::errno_text(errno)}));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  int fd_;
  std::string name_;
  std::string buffer_;
};

}  // namespace

base::Status run_corrections_command(std::span<const std::string> args) {
  auto options = parse_tool_args(args, {"--out"});
  if (!options) return std::unexpected(options.error());

  int fd = STDOUT_FILENO;
  std::string name = "standard output";
  if (auto out = options->find("--out"); out != options->end()) {
    name = out->second;
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return base::fail(base::Error("creating " + name, {base::errno_text(errno)}));
  }
  BufferedOutput output(fd, name);
  auto lines = store::export_corrections_jsonl(
      current_profile_dir(), [&output](std::string_view bytes) { return output.write(bytes); });
  auto flushed = output.flush();
  if (fd != STDOUT_FILENO) ::close(fd);
  if (!lines) return std::unexpected(lines.error());
  if (!flushed) return flushed;
  std::string done = "exported " + std::to_string(*lines) + " correction(s)\n";
  std::fputs(done.c_str(), stderr);
  return {};
}

}  // namespace quorvel::app
