#include "main/corrections_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/folders.h"
#include "main/tool_args.h"
#include "base/files.h"
#include "store/corrections.h"

namespace quorvel::main {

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
  base::BufferedFdWriter output(fd, name);
  auto lines = store::export_corrections_jsonl(
      app::current_profile_dir(), [&output](std::string_view bytes) { return output.write(bytes); });
  auto flushed = output.flush();
  if (fd != STDOUT_FILENO) ::close(fd);
  if (!lines) return std::unexpected(lines.error());
  if (!flushed) return flushed;
  std::string done = "exported " + std::to_string(*lines) + " correction(s)\n";
  std::fputs(done.c_str(), stderr);
  return {};
}

}  // namespace quorvel::main
