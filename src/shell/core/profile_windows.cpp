/*
 * Opens a named profile by starting this same executable again as a separate process. A command
 * passes the name check, the agent-mode check and a probe of the profile's lock before anything is
 * spawned, and a name that fails the first check is dropped without a toast. The child gets a
 * filtered copy of the environment, and a detached thread collects its exit status.
 */
#include "shell/core/profile_windows.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "app/agent_options.h"
#include "app/folders.h"
#include "app/profile.h"
#include "chrome/helpers.h"
#include "shell/core/chrome_queue.h"

extern char** environ;

namespace quorvel::shell {
namespace {

// The name becomes a folder name and a program argument, so letters, digits and '-' are accepted;
// a '/', '.' or space fails, as does an empty name.
bool valid_profile_name(const std::string& name) {
  if (name.empty() || name.size() > app::kMaxProfileNameBytes) return false;
  return std::ranges::all_of(name, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<std::string> own_executable() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the string is built from the returned length.
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool profile_in_use(const std::filesystem::path& profile_folder) {
  std::filesystem::path lock = profile_folder / app::kProfileLockFileName;
  int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;  // no lock file: never opened, so not open now
  // LOCK_NB makes the probe return at once instead of waiting for the holder. Only EWOULDBLOCK
  // counts as busy; another flock error reads as not in use.
  bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also releases the probe's own lock
  return busy;
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool drop = std::ranges::any_of(kProfileDirVariables, [&](std::string_view name) {
      // The '=' must follow the name directly: "QUORVEL_PROFILE_DIR=/x" is dropped, while
      // "QUORVEL_PROFILE_DIRS=/x" has 'S' at index 19 and stays.
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
    if (!drop) env.emplace_back(entry);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Pointers are taken only once `env` is complete, since a growing vector may move its strings.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  // Nobody waits for the new browser; this reaps it when it ends so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void handle_profile_command(BrowserContext& ctx, const base::json& command) {
  auto it = command.find("name");
  if (it == command.end() || !it->is_string()) return;
  std::string name = it->get<std::string>();
  if (!valid_profile_name(name)) return;
  if (app::agent_options().agent) {
    post_toast(ctx, "Profiles aren't available in this browser mode.", chrome::kToastInfo);
    return;
  }
  // A profile that already runs would make the new process stop on its lock while we said it opened.
  if (auto data = app::default_data_dir()) {
    // The lock is looked up under the lower-case name, so "Work" probes the folder "work". Without
    // a data folder the probe is skipped and the start goes ahead.
    if (profile_in_use(*data / app::kProfilesFolderName / lower_ascii(name))) {
      post_toast(ctx, "This profile is already open in another window.", chrome::kToastInfo);
      return;
    }
  }
  auto exe = own_executable();
  if (!exe || !spawn_detached(*exe, {"--profile", name})) {
    post_toast(ctx, "Couldn't open this profile.", chrome::kToastError);
    return;
  }
  post_toast(ctx, "Opening profile in a separate window.", chrome::kToastInfo);
}

}  // namespace quorvel::shell
