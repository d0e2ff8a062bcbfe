/*
 * Replaces this process with another executable from the same folder. The folder comes from the
 * running executable's own path, so neither the working directory nor PATH plays a part. Output is
 * flushed first, because execv discards whatever is still buffered in the process.
 */
#include "main/hand_over.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/files.h"

namespace quorvel::main {

namespace {

base::Result<std::filesystem::path> sibling_executable(std::string_view name) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return base::fail(base::Error("finding this executable", {ec.message()}));
  return self.parent_path() / name;
}

}  // namespace

base::Result<std::filesystem::path> browser_executable() { return sibling_executable(kBrowserExecutableName); }

base::Status hand_over_to_browser(std::span<const std::string> args) { return hand_over_to(kBrowserExecutableName, args); }

base::Status hand_over_to(std::string_view name, std::span<const std::string> args) {
  auto program = sibling_executable(name);
  if (!program) return std::unexpected(program.error());
  // Nothing written so far may be lost or written twice.
  if (auto flushed = base::flush_stdout(); !flushed) return flushed;
  std::fflush(stderr);
  const std::string path = program->string();
  // The array holds bare pointers into path and args, so both must stay alive and unchanged until
  // execv. The casts only satisfy its signature; execv does not modify the strings.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  // Reached only when execv failed, since on success it does not return.
  const std::string what = name == kBrowserExecutableName ? "starting the browser " : "starting ";
  return base::fail(base::Error(what + path, {base::errno_text(errno)}));
}

}  // namespace quorvel::main
