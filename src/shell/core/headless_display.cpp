#include "shell/core/headless_display.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/folders.h"
#include "base/files.h"
#include "base/random.h"
#include "platform/x_display_slot.h"

namespace quorvel::shell {
namespace {

constexpr int kStartTimeoutMs = 15'000;
constexpr int kStartAttempts = 5;

base::Error failed(std::string why) { return base::Error("Headless mode could not start its display: " + why); }

// The private folder the cookie lives in: the profile's "run" folder, else the user's runtime folder.
base::Result<std::filesystem::path> cookie_folder() {
  std::filesystem::path dir;
  if (auto profile = app::current_profile_dir()) {
    dir = *profile / "run";
  } else {
    dir = std::filesystem::path(g_get_user_runtime_dir()) / "quorvel";
  }
  if (auto made = base::make_private_dir(dir); !made) return base::fail(made.error());
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return base::fail(base::Error(dir.string() + " is not a private folder of this user"));
  return dir;
}

void append_field(std::string& out, std::string_view bytes) {
  out.push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
  out.push_back(static_cast<char>(bytes.size() & 0xff));
  out.append(bytes);
}

// Writes a new Xauthority file (0600, under a fresh name) holding one MIT-MAGIC-COOKIE-1 entry for display
// `number` on any host, with 16 random bytes; gives its path.
base::Result<std::string> write_cookie_file(const std::filesystem::path& dir, int number) {
  auto cookie = base::random_bytes(16);
  if (!cookie) return base::fail(cookie.error());
  std::string entry;
  entry.push_back(static_cast<char>(0xff));  // FamilyWild: whatever host name the client uses
  entry.push_back(static_cast<char>(0xff));
  append_field(entry, "");
  append_field(entry, std::to_string(number));
  append_field(entry, "MIT-MAGIC-COOKIE-1");
  append_field(entry, std::string_view(reinterpret_cast<const char*>(cookie->data()), cookie->size()));
  std::string path = (dir / "display-XXXXXX").string();
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return base::fail(failed(std::string("the cookie file could not be made: ") + std::strerror(errno)));
  bool ok = fchmod(fd, 0600) == 0;
  for (std::size_t off = 0; ok && off < entry.size();) {
    ssize_t n = write(fd, entry.data() + off, entry.size() - off);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) off += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  int err = errno;
  close(fd);
  if (!ok) {
    unlink(path.c_str());
    return base::fail(failed(std::string("the cookie file could not be written: ") + std::strerror(err)));
  }
  return path;
}

// The last line the server wrote to `log` (its standard error), as the reason it gave for ending.
std::string last_words(int log) {
  constexpr off_t kTail = 4096;
  const off_t size = lseek(log, 0, SEEK_END);
  if (size <= 0) return {};
  const off_t from = size > kTail ? size - kTail : 0;
  std::string text(static_cast<std::size_t>(size - from), '\0');
  const ssize_t n = pread(log, text.data(), text.size(), from);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (auto cut = text.rfind('\n'); cut != std::string::npos) text.erase(0, cut + 1);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

// Starts Xvfb on the reserved number; the server inherits the slot's lock and holds it for its life. Gives
// the server's pid, or an error when it ended (or said nothing) before accepting clients, with the last
// line it wrote.
base::Result<pid_t> start_server(const std::string& program, const platform::XDisplaySlot& slot,
                                 const std::string& cookie_file) {
  // The server's standard error goes to a file in memory, read only when it fails to start: a pipe left
  // unread would stop a server that has more to say, and one closed would end it.
  int log = memfd_create("xvfb-log", MFD_CLOEXEC);
  if (log < 0) return base::fail(failed(std::strerror(errno)));
  struct Log {
    int fd;
    ~Log() { close(fd); }
  } log_guard{log};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::fail(failed(std::strerror(errno)));
  std::string fd_text = std::to_string(fds[1]);
  std::string display = slot.name();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    return base::fail(failed(std::strerror(err)));
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The server ends with the browser, also when it crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    fcntl(fds[1], F_SETFD, 0);
    fcntl(slot.lock_fd(), F_SETFD, 0);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    }
    dup2(log, STDERR_FILENO);
    const char* argv[] = {program.c_str(), display.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0",
                          kHeadlessScreen, "-auth", cookie_file.c_str(), "-nolisten", "tcp", "-nolisten", "local",
                          nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes the display number, then a newline, once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  bool timed_out = false;
  while (number.find('\n') == std::string::npos) {
    int ready = poll(&p, 1, kStartTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    timed_out = ready == 0;
    if (ready <= 0) break;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number != std::to_string(slot.number()) + "\n") {
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string why = "Xvfb did not report display " + slot.name();
    if (std::string said = last_words(log); !said.empty()) {
      why += ": " + said;
    } else if (timed_out) {
      why += " within " + std::to_string(kStartTimeoutMs / 1000) + " s";
    } else if (WIFEXITED(status)) {
      why += ": it exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      why += std::string(": it ended on ") + strsignal(WTERMSIG(status));
    }
    return base::fail(failed(why));
  }
  // The cookie already keeps other users out; an owner-only socket file refuses them before they can try.
  const std::string socket_file = "/tmp/.X11-unix/X" + std::to_string(slot.number());
  struct stat st;
  if (lstat(socket_file.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
    (void)chmod(socket_file.c_str(), 0600);
  return pid;
}

}  // namespace

base::Result<HeadlessDisplay> HeadlessDisplay::start() {
  gchar* found = g_find_program_in_path("Xvfb");
  if (!found) return base::fail(failed("Xvfb is not installed"));
  std::string program = found;
  g_free(found);

  // A number can be taken by a server that reserves none (another program's), which Xvfb then refuses:
  // the next number is tried.
  auto folder = cookie_folder();
  if (!folder) return base::fail(failed(folder.error().message));
  base::Error last = failed("Xvfb did not report a display");
  int after = platform::kFirstPrivateDisplay - 1;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    auto slot = platform::XDisplaySlot::reserve_after(after);
    if (!slot) return base::fail(failed(slot.error().message));
    after = slot->number();
    auto cookie = write_cookie_file(*folder, slot->number());
    if (!cookie) return base::fail(cookie.error());
    auto pid = start_server(program, *slot, *cookie);
    if (!pid) {
      unlink(cookie->c_str());
      last = pid.error();
      continue;
    }
    HeadlessDisplay display(*pid, slot->name(), *cookie);
    setenv("DISPLAY", display.name_.c_str(), 1);
    setenv("XAUTHORITY", display.cookie_file_.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    // Xvfb has no GPU: GL there is Mesa's software rasteriser, which draws every frame of the window and of
    // each page on all cores. Plain software drawing costs a fraction of that (unless the caller chose).
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    return display;
  }
  return base::fail(last);
}

HeadlessDisplay::~HeadlessDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!cookie_file_.empty()) {
    unlink(cookie_file_.c_str());
    // The folder goes too once nothing else is in it (another headless browser of the profile may still
    // keep its cookie there), so a profile is left as it was found.
    (void)rmdir(std::filesystem::path(cookie_file_).parent_path().c_str());
  }
}

}  // namespace quorvel::shell
