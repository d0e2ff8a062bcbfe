/*
 * Passes web links from one process of the browser to another through files in a private folder.
 * The sender writes a temporary file and renames it to a .url name that sorts by time. In the
 * receiving browser a background thread waits for the folder to change, drains it into a list of
 * checked links and posts that list to the main thread. There each link opens in instance 0, or
 * goes to a newly started browser when this one is headless or runs on another profile. An empty
 * link asks for the window to be shown.
 */
#include "shell/core/incoming_links.h"

#include <dirent.h>
#include <glib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/agent_options.h"
#include "app/folders.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/instance_access.h"

namespace quorvel::shell {
namespace {

std::string sys_error(const std::string& what, int err) { return what + ": " + base::errno_text(err); }

// Decodes one UTF-8 character at `i`; -1 for a broken sequence.
int32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so three bytes. A stray
  // continuation byte gives 0.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A broken sequence moves on by one byte, so a caller's loop still ends.
  if (len == 0 || i + len > s.size()) return ++i, -1;
  // Keeps the payload bits of the lead byte. For E2 80 A8 the mask is 0x0f, leaving 2; the two
  // following bytes add six bits each, giving 0x80 and then 0x2028.
  int32_t cp = len == 1 ? c : c & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return ++i, -1;
    cp = (cp << 6) | (cc & 0x3f);
  }
  i += len;
  return cp;
}

// White space outside ASCII; the caller refuses the ASCII kind with its own test for values below
// 0x21.
bool white_space(int32_t cp) {
  return cp == 0x85 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// Setting bit 0x20 folds case, 'H' (0x48) to 'h' (0x68). This is exact while one side holds just
// letters, as the scheme names here do.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

void report(const std::string& message) { std::fprintf(stderr, "could not receive browser link: %s\n", message.c_str()); }

}  // namespace

bool parse_incoming_link(std::string_view address) {
  if (address.size() > kMaxIncomingLinkBytes) return false;
  for (std::size_t i = 0; i < address.size();) {
    int32_t cp = next_code_point(address, i);
    // The -1 of a broken sequence is below 0x21 too, so this one test also refuses invalid UTF-8.
    if (cp < 0x21 || (cp >= 0x7f && cp <= 0x9f) || white_space(cp)) return false;
  }
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = address.substr(0, sep);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) return false;
  std::string_view rest = address.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  return (end == std::string_view::npos ? rest.size() : end) > 0;
}

// Pads the time to 39 digits, enough for the largest 128-bit value, so that sorting names as text
// sorts them by time. For 5 ns and pid 42 the stem is 38 zeros followed by "5-42".
std::string incoming_link_stem(unsigned __int128 nanoseconds, long pid) {
  char digits[40];
  for (int i = 38; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + static_cast<int>(nanoseconds % 10));
    nanoseconds /= 10;
  }
  digits[39] = 0;
  return std::string(digits) + "-" + std::to_string(pid);
}

base::Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // An error here is not looked at: without its parent, the mkdir below fails and reports the
  // reason.
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return base::fail(sys_error(folder.string(), errno));
  struct stat st{};
  // lstat does not follow links, so a symbolic link under this name is refused even when it points
  // to a folder.
  if (lstat(folder.c_str(), &st) != 0) return base::fail(sys_error(folder.string(), errno));
  if (!S_ISDIR(st.st_mode)) return base::fail(folder.string() + ": not a folder");
  return {};
}

base::Status hand_off_incoming_link(const std::filesystem::path& folder, const std::string& address) {
  // An empty address is allowed through: it becomes an empty file, which the receiver takes as a
  // request to show its window.
  if (!address.empty() && !parse_incoming_link(address)) return base::fail(std::string(kLinkRefusal));
  if (auto st = make_private_folder(folder); !st) return st;
  struct timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return base::fail("the clock is before 1970");
  unsigned __int128 ns = static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + now.tv_nsec;
  std::string stem = incoming_link_stem(ns, static_cast<long>(getpid()));
  // The drain looks at names ending in .url and so passes over a file that is still being written.
  auto tmp = folder / (stem + ".tmp");
  auto final_path = folder / (stem + ".url");
  // O_EXCL makes an existing file of this name an error instead of overwriting it.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(sys_error(tmp.string(), errno));
  std::size_t done = 0;
  while (done < address.size()) {
    ssize_t n = write(fd, address.data() + done, address.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close and unlink may change errno.
      int err = errno;
      close(fd);
      unlink(tmp.c_str());
      return base::fail(sys_error(tmp.string(), err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The contents reach the disk before the final name exists, so a crash should not leave a .url
  // file with part of an address.
  if (fsync(fd) != 0) {
    int err = errno;
    close(fd);
    unlink(tmp.c_str());
    return base::fail(sys_error(tmp.string(), err));
  }
  if (close(fd) != 0) {
    unlink(tmp.c_str());
    return base::fail(sys_error(tmp.string(), errno));
  }
  if (rename(tmp.c_str(), final_path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return base::fail(sys_error(final_path.string(), err));
  }
  return {};
}

base::Result<std::vector<std::string>> drain_incoming_links(const std::filesystem::path& folder, DrainState& state) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    int err = errno;
    // The folder went away (removed by hand): make it again instead of failing every pass.
    if (err == ENOENT) {
      if (auto st = make_private_folder(folder); !st) return base::fail(st.error());
      return std::vector<std::string>{};
    }
    return base::fail(sys_error(folder.string(), err));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; errno, cleared before each call, tells
  // the two apart.
  errno = 0;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.ends_with(".url")) names.push_back(std::move(name));
    errno = 0;
  }
  int read_err = errno;
  closedir(dir);
  if (read_err != 0) return base::fail(sys_error(folder.string(), read_err));
  // Oldest first, thanks to the padded time in the names.
  std::sort(names.begin(), names.end());
  std::vector<std::string> links;
  std::size_t taken = 0;
  for (const auto& name : names) {
    // Files that could not be deleted earlier are passed over; otherwise their links would open
    // again on each pass.
    if (state.undeletable.contains(name)) continue;
    auto path = folder / name;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
      // Gone since the listing, which is no error.
      if (errno == ENOENT) continue;
      return base::fail(sys_error(path.string(), errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    // Files beyond the limit stay in the folder for a later pass. Entries that are not regular
    // files were skipped above and do not count.
    if (taken == kMaxLinksPerPass) break;
    ++taken;
    std::optional<std::string> text;
    // An oversized file is not read, but it is still removed below, so it does not come up again.
    if (static_cast<std::size_t>(st.st_size) <= kMaxIncomingLinkBytes) {
      // The file may have been replaced since lstat: O_NOFOLLOW refuses a symbolic link, and
      // O_NONBLOCK keeps a FIFO from blocking the open.
      int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        // One byte more than the limit, so that a file that grew after lstat shows up as too long
        // instead of being cut to a valid size.
        std::string buf(kMaxIncomingLinkBytes + 1, '\0');
        std::size_t got = 0;
        bool ok = true;
        while (got < buf.size()) {
          ssize_t n = read(fd, buf.data() + got, buf.size() - got);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) ok = false;
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        close(fd);
        buf.resize(got);
        if (ok && got <= kMaxIncomingLinkBytes && base::is_valid_utf8(buf)) text = std::move(buf);
      }
    }
    // Removal comes before the link is accepted: a file that cannot be removed gives no link.
    if (state.remove_file(path.c_str()) != 0 && errno != ENOENT) {
      // Keep what this pass gathered; this file is skipped from now on and reported once.
      state.undeletable.insert(name);
      report(sys_error(path.string(), errno));
      continue;
    }
    if (text && (text->empty() || parse_incoming_link(*text))) links.push_back(std::move(*text));
  }
  return links;
}

// True just for a browser with a window on the user's own profile; any one of the three flags
// sends links elsewhere.
bool opens_links_here(const LinkTarget& target) {
  return !target.headless && !target.isolated_agent_profile && !target.named_profile;
}

base::Status hand_link_to_own_browser(const std::string& link, std::filesystem::path program) {
  if (program.empty()) {
    std::error_code ec;
    program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::fail("could not find this program: " + ec.message());
  }
  // The link is passed as one argument with no shell between, so characters such as & or ; in it
  // have no special meaning.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(link.c_str()), nullptr};
  GError* error = nullptr;
  // Not a child to wait for: GLib reaps it when it ends.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "could not start it";
    g_clear_error(&error);
    return base::fail("could not start " + program.string() + ": " + message);
  }
  return {};
}

namespace {

// The folder's file arrivals, told by the kernel: a hand-off renames its file into the folder. Without a
// watch (none could be made, or the folder was removed and is not there again yet) a pass runs every
// kLinkPollInterval.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder) : folder_(folder), fd_(inotify_init1(IN_CLOEXEC)) {}
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches the folder when it is not watched yet; before each pass, so that a file renamed into the folder
  // during the pass wakes the wait after it.
  void arm() {
    if (fd_ >= 0 && wd_ < 0)
      wd_ = inotify_add_watch(fd_, folder_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  }
  // Until a file may have arrived: an event of the folder, kLinkRescanInterval at the most with a watch.
  void wait() {
    // Covers both a failed inotify_init1 and a folder that could not be watched; arm tries the
    // latter again before the next pass.
    if (fd_ < 0 || wd_ < 0) {
      std::this_thread::sleep_for(kLinkPollInterval);
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll just leads to another pass, which does no harm on an empty
    // folder.
    if (poll(&p, 1, static_cast<int>(kLinkRescanInterval.count())) <= 0) return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        // The folder went away or was moved: it is watched again once a pass has made it again.
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          // A moved folder keeps its watch under the new path, so the watch is dropped here.
          // IN_IGNORED means the kernel has already dropped it.
          if (!(e->mask & IN_IGNORED)) inotify_rm_watch(fd_, wd_);
          wd_ = -1;
        }
        // Events vary in size: `len` counts the name bytes that follow the fixed part.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
      // The descriptor is blocking, so a poll without waiting checks for more events before the
      // next read.
      pollfd more{fd_, POLLIN, 0};
      if (poll(&more, 1, 0) <= 0) break;
    }
  }

 private:
  std::filesystem::path folder_;
  int fd_;
  int wd_ = -1;
};

}  // namespace

// Gives false when the thread cannot be started. The thread owns its proxy, folder and callback,
// because its loop has no exit and it is detached, so it may outlive the caller's objects.
bool start_incoming_links_listener(EventProxy proxy, std::filesystem::path folder, OpenLinks open_links) {
  try {
    std::thread t = base::spawn_named_thread("quorvel-links", [proxy = std::move(proxy), folder = std::move(folder),
                                                               open_links = std::move(open_links)]() mutable {
      DrainState state;
      FolderWatch watch(folder);
      for (;;) {
        watch.arm();
        auto links = drain_incoming_links(folder, state);
        bool full = links && links->size() >= kMaxLinksPerPass;
        if (!links) report(links.error().to_string());
        else if (!links->empty())
          post_task_to_main(proxy, [open_links, list = std::move(*links)](BrowserContext& ctx) mutable {
            open_links(ctx, std::move(list));
          });
        // A full pass may have left files behind: the next one comes after the usual pause, not an event.
        if (full) std::this_thread::sleep_for(kLinkPollInterval);
        else watch.wait();
      }
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void open_handed_links(BrowserContext& ctx, std::vector<std::string> links) {
  for (const auto& link : links) {
    if (link.empty()) {
      // An empty link carries no address, just the wish to see the window.
      if (ctx.show_window) ctx.show_window();
      continue;
    }
    if (!parse_incoming_link(link)) continue;
    const auto& agent = app::agent_options();
    // Headless counts from either source, the context or the agent options.
    LinkTarget target{ctx.headless || agent.headless, agent.isolated_profile(), app::profile_dir().has_value()};
    if (!opens_links_here(target)) {
      // A headless browser on the user's own profile is where the hand-off would come back to.
      bool own_profile_here = !target.isolated_agent_profile && !target.named_profile;
      base::Status handed = own_profile_here ? base::fail("the user's own profile is this headless browser's")
                                             : hand_link_to_own_browser(link);
      if (!handed) {
        std::fprintf(stderr, "could not hand a link to your own browser: %s\n", handed.error().to_string().c_str());
        // The toast goes to this browser, as the other one did not start.
        post_toast(ctx, "Couldn't open this link in Personal.", "error");
      }
      continue;
    }
    // The link opens in front of the user: Personal is shown first when another instance is on screen.
    if (ctx.visible_instance != 0) activate_instance(ctx, 0);
    // Stays false when no open_link handler is set or the handler fails, so both end in the toast
    // below.
    bool opened = false;
    if (ctx.open_link) run_in_instance(ctx, 0, [&] { opened = ctx.open_link(ctx, link); });
    if (ctx.show_window) ctx.show_window();
    if (!opened) post_toast(ctx, "Couldn't open this link in Personal.", "error");
  }
}

}  // namespace quorvel::shell
