#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"
#include "tabs/session.h"

namespace quorvel::tabs {
namespace {

namespace fs = std::filesystem;

// One lock for every session write of the process, and the stamp last written to each path: detached
// writers may run in any order, and a late one must not put an older strip back over a newer one (the
// exit save included).
std::mutex& write_lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, uint64_t>& written_stamps() {
  static std::map<std::string, uint64_t> m;
  return m;
}
std::atomic<uint64_t> next_stamp{1};

}  // namespace

uint64_t take_session_stamp() { return next_stamp.fetch_add(1, std::memory_order_relaxed); }

base::Status write_session_file(const fs::path& path, const Session& session, uint64_t stamp) {
  std::lock_guard guard(write_lock());
  const std::string key = fs::absolute(path).lexically_normal().string();
  auto& stamps = written_stamps();
  if (auto it = stamps.find(key); it != stamps.end() && it->second > stamp) return {};
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return base::fail(base::Error("could not create folder " + path.parent_path().string(), {ec.message()}));
  }
  if (auto written = base::write_file_atomic(path, session_text(session)); !written) return written;
  stamps[key] = stamp;
  return {};
}

base::Status write_session_file(const fs::path& path, const Session& session) {
  return write_session_file(path, session, take_session_stamp());
}

SessionRead read_session_file(const fs::path& path) {
  SessionRead out;
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return out;
  if (auto opened = base::open_regular_file(path); !opened && opened.error() != EINVAL && opened.error() != ENOENT) {
    out.kind = SessionRead::Refused;
    out.error = base::file_error_text(opened.error());
    return out;
  } else if (opened) {
    ::close(*opened);
  }
  std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
  if (!ec && size > kMaxSessionFileBytes) {
    out.kind = SessionRead::Unreadable;
    return out;
  }
  auto text = base::read_file_limited(path, kMaxSessionFileBytes);
  if (!text) {
    // A file that grew past the bound between the two looks is as unreadable as one that was too big.
    if (auto grown = fs::file_size(path, ec); !ec && grown > kMaxSessionFileBytes) {
      out.kind = SessionRead::Unreadable;
      return out;
    }
    if (!fs::exists(path, ec) && !ec) return out;
    out.kind = SessionRead::ReadError;
    out.error = text.error().to_string();
    return out;
  }
  if (!base::is_valid_utf8(*text)) {
    out.kind = SessionRead::ReadError;
    out.error = "the file is not UTF-8 text";
    return out;
  }
  auto parsed = parse_session_text(*text);
  if (!parsed) {
    out.kind = SessionRead::Unreadable;
    out.error = parsed.error().to_string();
    return out;
  }
  out.kind = SessionRead::Loaded;
  out.session = std::move(*parsed);
  return out;
}

base::Status set_aside_bad_session(const fs::path& path) {
  auto moved = base::set_aside_bad(path);
  if (!moved) return base::fail(moved.error());
  return {};
}

}  // namespace quorvel::tabs
