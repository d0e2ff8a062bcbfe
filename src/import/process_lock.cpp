#include "import/process_lock.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::import {
namespace {

std::optional<pid_t> parse_pid(std::string_view text) {
  long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

bool pid_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool is_local_address(std::string_view ip) {
  if (ip == "127.0.0.1" || ip == "::1") return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    found = ip == buf;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

bool lock_link_is_live(const std::filesystem::path& link) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) return false;
  std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  if (ec) return false;
  std::string t = target.string();
  // Firefox: "IP:+PID".
  if (std::size_t plus = t.rfind(":+"); plus != std::string::npos) {
    auto pid = parse_pid(std::string_view(t).substr(plus + 2));
    if (!pid) return false;
    if (!is_local_address(std::string_view(t).substr(0, plus))) return true;
    return pid_alive(*pid);
  }
  // Chromium: "host-PID"; the host itself may hold '-'.
  if (std::size_t dash = t.rfind('-'); dash != std::string::npos && dash > 0) {
    auto pid = parse_pid(std::string_view(t).substr(dash + 1));
    if (!pid) return false;
    if (std::string_view(t).substr(0, dash) != host_name()) return true;
    return pid_alive(*pid);
  }
  return false;
}

}  // namespace quorvel::import
