/*
 * Exports the corrections of the current profile as lines of JSON. The store hands its bytes to a
 * buffered writer, which writes to standard output or to a replacing file, and the file is
 * committed last.
 */
#include "main/corrections_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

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
  // An export replaces the file only once it is complete: one that fails keeps the earlier file.
  std::optional<base::ReplacingFile> file;
  if (auto out = options->find("--out"); out != options->end()) {
    name = out->second;
    auto opened = base::ReplacingFile::open(name);
    if (!opened) return base::fail(base::Error("creating " + name, {base::errno_text(opened.error())}));
    file.emplace(std::move(*opened));
    fd = file->fd();
  }
  base::BufferedFdWriter output(fd, name);
  auto lines = store::export_corrections_jsonl(
      app::current_profile_dir(), [&output](std::string_view bytes) { return output.write(bytes); });
  if (!lines) return std::unexpected(lines.error());
  // The flush must come before the commit, or the bytes still in the buffer would be missing from
  // the finished file.
  if (auto flushed = output.flush(); !flushed) return flushed;
  if (file)
    if (auto done = file->commit(); !done) return done;
  // The count goes to standard error because standard output may be carrying the exported lines.
  std::string done = "exported " + std::to_string(*lines) + " correction(s)\n";
  std::fputs(done.c_str(), stderr);
  return {};
}

}  // namespace quorvel::main
