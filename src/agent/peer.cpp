/*
 * Traces a connected TCP socket back to the local process at its other end, and checks whether a
 * given process owns a loopback listener. Both paths turn addresses into socket inodes and then
 * look for a process whose /proc/PID/fd has a link to such an inode. The first path reads the tcp
 * tables and searches a short list of recent peers before all of /proc; that list is shared
 * between threads under its own mutex. The second asks the kernel's socket diagnostics and turns
 * to the tcp table only when they give no answer. What cannot be read or matched ends as no
 * result, which the session identity then caches for the connection.
 */
#include "agent/peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "agent/dispatch.h"
#include "base/utf8.h"
#include "platform/proc_info.h"

namespace quorvel::agent {
namespace {

// The kernel keeps a process's comm in 16 bytes with the closing NUL, so a comm of exactly 15
// bytes may be a cut name.
constexpr std::size_t kKernelCommBytes = 15;
constexpr std::size_t kMaxNameChars = 120;

std::optional<std::string> read_small(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[4096];
  // The last block is usually short: read() then fails but gcount() is positive, so the block is
  // still appended. The next read gets nothing and ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.append(buf, static_cast<std::size_t>(in.gcount()));
    // Bounds the memory for a huge table: reading stops after the first block that takes the text
    // past 4 MiB.
    if (out.size() > (1u << 22)) break;
  }
  return out;
}

// An address as /proc/net/tcp writes it: the 32-bit words of the address in host order, hexadecimal,
// then ':' and the port.
std::string proc_address(const sockaddr_storage& ss) {
  char buf[64];
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    std::snprintf(buf, sizeof buf, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
    return buf;
  }
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(ss);
  uint32_t words[4];
  std::memcpy(words, &a6.sin6_addr, sizeof words);
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3], ntohs(a6.sin6_port));
  return buf;
}

// The rows of a /proc/net/tcp table, their fields as the kernel writes them.
struct TcpRow {
  std::string local, remote, state;
  unsigned long uid = 0;
  uint64_t inode = 0;
};

// A table that cannot be opened gives no rows, so callers treat it like an empty one.
std::vector<TcpRow> tcp_rows(const char* table) {
  std::vector<TcpRow> rows;
  auto text = read_small(table);
  if (!text) return rows;
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string sl, loc, rem, st, queues, timer, retr, uid, timeout, inode;
    // Columns are split at white space; the queue pair and the timer pair are each one word, which
    // makes the inode the tenth. A line with fewer words is skipped.
    if (!(fields >> sl >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    rows.push_back({loc, rem, st, std::strtoul(uid.c_str(), nullptr, 10), std::strtoull(inode.c_str(), nullptr, 10)});
  }
  return rows;
}

// Both ends must match as text. For a client on port 40000 connected to our port 8080 the row
// sought is "0100007F:9C40" then "0100007F:1F90"; our own socket's row has the two reversed and
// does not match. The inode returned may be 0, which the caller must test.
std::optional<uint64_t> socket_inode(const std::string& local, const std::string& remote) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    for (const TcpRow& row : tcp_rows(table))
      if (row.local == local && row.remote == remote) return row.inode;
  return std::nullopt;
}

constexpr std::string_view kListenState = "0A";

// The inodes of sockets in the listening state on `local` (in /proc/net/tcp's form) owned by `uid`.
std::vector<uint64_t> listening_inodes(const std::string& local, uid_t uid) {
  std::vector<uint64_t> out;
  for (const TcpRow& row : tcp_rows("/proc/net/tcp"))
    if (row.local == local && row.state == kListenState && row.uid == uid && row.inode != 0) out.push_back(row.inode);
  return out;
}

// The inodes of TCP sockets listening on 127.0.0.1:`port` owned by `uid`, asked of the kernel's socket
// diagnostics: only the listening table is walked, where /proc/net/tcp walks every connection of the
// machine (most of a tool call's time on a busy one). Nothing when the kernel does not answer.
std::optional<std::vector<uint64_t>> diag_listening_inodes(uint16_t port, uid_t uid) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  // Value-initialised, so each field not set below goes to the kernel as zero.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // The states are a bit mask: TCP_LISTEN is 10, so only bit 10 is set and connected sockets are
  // left out of the dump.
  ask.request.idiag_states = 1U << TCP_LISTEN;
  ask.request.id.idiag_sport = htons(port);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof ask) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint64_t> out;
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  // Aligned because the received bytes are read in place as netlink headers.
  alignas(nlmsghdr) char buffer[16384];
  // A dump may span several datagrams, each with several messages. Only NLMSG_DONE makes the list
  // complete; an error or a failed receive throws away what was gathered, so the caller never
  // takes a partial list for the answer.
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    auto left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        ::close(fd);
        return out;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        ::close(fd);
        return std::nullopt;
      }
      // The length is tested before the payload is read as an inet_diag_msg.
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (m->idiag_state == TCP_LISTEN && ntohs(m->id.idiag_sport) == port && m->id.idiag_src[0] == loopback &&
          m->idiag_uid == uid && m->idiag_inode != 0) {
        out.push_back(m->idiag_inode);
      }
    }
  }
}

// Whether one of the descriptors in /proc/PID/fd (`fd_dir`) is the socket `target` ("socket:[INODE]").
bool descriptors_hold(const std::string& fd_dir, std::string_view target) {
  DIR* fds = ::opendir(fd_dir.c_str());
  if (!fds) return false;  // gone, or another user's process: not ours to read
  bool found = false;
  while (dirent* f = ::readdir(fds)) {
    if (f->d_name[0] == '.') continue;
    char link[128];
    // readlinkat writes no closing NUL, so the text is bounded by n. A longer link is cut, which
    // cannot hide a match: "socket:[", at most 20 digits and "]" make 29 bytes.
    ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
    if (n > 0 && std::string_view(link, static_cast<std::size_t>(n)) == target) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// The processes found at the other end of recent connections, newest first. A burst of connections comes
// from one client or a few, so their descriptors are read first, before every process's: a look that finds
// the socket there holds as surely as a full search (it is the same check, made now).
constexpr std::size_t kRecentPeers = 8;
std::mutex g_recent_mu;
std::vector<uint32_t> g_recent_peers;

// Erasing first keeps each pid in the list once and moves a known one to the front: [5, 7, 9]
// becomes [9, 5, 7] after 9 is seen again.
void remember_peer(uint32_t pid) {
  std::lock_guard lock(g_recent_mu);
  std::erase(g_recent_peers, pid);
  g_recent_peers.insert(g_recent_peers.begin(), pid);
  if (g_recent_peers.size() > kRecentPeers) g_recent_peers.resize(kRecentPeers);
}

std::optional<uint32_t> process_holding(uint64_t inode) {
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  const pid_t self = ::getpid();
  std::vector<uint32_t> recent;
  {
    // The list is copied so that /proc is read without the lock. The loop below also calls
    // remember_peer, which takes this same non-recursive mutex.
    std::lock_guard lock(g_recent_mu);
    recent = g_recent_peers;
  }
  for (uint32_t pid : recent) {
    // A pid that has ended or been reused does no harm here: it is accepted only if it holds this
    // very inode now.
    if (descriptors_hold("/proc/" + std::to_string(pid) + "/fd", target)) {
      remember_peer(pid);
      return pid;
    }
  }
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<uint32_t> found;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Keeps only names that are wholly a number, which drops entries such as "self" and "net", and
    // passes over this process itself.
    if (!end || *end != '\0' || pid == 0 || static_cast<pid_t>(pid) == self) continue;
    if (descriptors_hold("/proc/" + std::string(e->d_name) + "/fd", target)) {
      found = static_cast<uint32_t>(pid);
      break;
    }
  }
  ::closedir(proc);
  if (found) remember_peer(*found);
  return found;
}

}  // namespace

std::string peer_process_name(std::string_view comm, std::string_view argv0) {
  std::string raw(comm);
  if (comm.size() == kKernelCommBytes && !argv0.empty()) {
    auto slash = argv0.rfind('/');
    std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    // The longer name is taken only when it continues comm: "example-program" with argv[0]
    // "/usr/bin/example-program-helper" gives "example-program-helper". A process that set an
    // unrelated argv[0] keeps its comm.
    if (base.size() > comm.size() && base.starts_with(comm)) raw = std::string(base);
  }
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < raw.size() && kept < kMaxNameChars;) {
    auto ch = base::decode_utf8(raw, pos);
    // Moves at least one byte, so the loop ends even if a decode reports length zero.
    pos += std::max<std::size_t>(1, ch.len);
    // Dropped control characters do not count towards the 120.
    if (ch.cp < 0x20 || (ch.cp >= 0x7F && ch.cp <= 0x9F)) continue;
    base::append_utf8(out, ch.cp);
    ++kept;
  }
  return out;
}

std::optional<PeerProcess> identify_peer_process(int fd) {
  sockaddr_storage peer{}, local{};
  socklen_t peer_len = sizeof peer, local_len = sizeof local;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return std::nullopt;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return std::nullopt;
  // The client's socket has the peer address as its local end and ours as its remote end.
  auto inode = socket_inode(proc_address(peer), proc_address(local));
  // A row can carry inode 0 when no process owns the socket any more, as in TIME_WAIT; there is
  // nothing to search for then.
  if (!inode || *inode == 0) return std::nullopt;
  auto pid = process_holding(*inode);
  if (!pid) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(*pid);
  auto comm = read_small(dir + "/comm");
  if (!comm) return std::nullopt;
  while (!comm->empty() && comm->back() == '\n') comm->pop_back();
  std::string argv0;
  // The arguments in cmdline are separated by NUL, so the first one ends at the first NUL, or at
  // the end of the text. If the file cannot be read, argv0 stays empty and comm alone gives the
  // name.
  if (auto cmdline = read_small(dir + "/cmdline")) argv0 = cmdline->substr(0, cmdline->find('\0'));
  // A pid can be reused, so the start time goes with it to tell two processes of the same number
  // apart.
  auto start = platform::process_start_time(*pid);
  if (!start) return std::nullopt;
  std::string name = peer_process_name(*comm, argv0);
  if (name.empty()) return std::nullopt;
  return PeerProcess{*pid, std::move(name), *start};
}

bool process_listens_on_loopback(uint32_t pid, uint16_t port) {
  if (pid == 0) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  std::vector<uint64_t> inodes;
  // An empty list is an answer too and is not asked again of /proc; only nullopt leads to the
  // slower table.
  if (auto asked = diag_listening_inodes(port, ::geteuid())) {
    inodes = std::move(*asked);
  } else {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    inodes = listening_inodes(local, ::geteuid());
  }
  if (inodes.empty()) return false;
  DIR* fds = ::opendir((dir + "/fd").c_str());
  if (!fds) return false;
  bool holds = false;
  // Several sockets may listen on the port, so each descriptor is compared with all the inodes and
  // one match is enough.
  while (!holds) {
    dirent* f = ::readdir(fds);
    if (!f) break;
    if (f->d_name[0] == '.') continue;
    char link[128];
    ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
    if (n <= 0) continue;
    std::string_view text(link, static_cast<std::size_t>(n));
    for (uint64_t inode : inodes)
      if (text == "socket:[" + std::to_string(inode) + "]") holds = true;
  }
  ::closedir(fds);
  return holds;
}

base::json peer_identity_json(const PeerProcess& peer) {
  return base::json{{"connection", "local-process-" + std::to_string(peer.pid) + "-" + std::to_string(peer.start)},
                    {"provider", "Local process"},
                    {"session_id", nullptr},
                    {"title", peer.name + " \u00B7 PID " + std::to_string(peer.pid)},
                    {"url", nullptr}};
}

base::json peer_session_identity(int fd, PeerIdentityCache& cache) {
  if (!cache.looked_up) {
    // Set before the lookup, so a failed one is cached as well and later requests on the
    // connection do not search /proc again.
    cache.looked_up = true;
    auto peer = identify_peer_process(fd);
    cache.identity = peer ? peer_identity_json(*peer) : unidentified_identity();
  }
  return cache.identity;
}

}  // namespace quorvel::agent
