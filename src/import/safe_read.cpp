#include "import/safe_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/folders.h"
#include "base/env.h"
#include "base/files.h"
#include "base/utf8.h"
#include "import/json_keys.h"

namespace quorvel::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCopyPrefix = "quorvel-import-";
constexpr std::string_view kLeftoverPrefixes[] = {"quorvel-import-", "tolvina-import-", "plonix-import-"};

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

constexpr std::string_view kTooLargeToCopy = "the database is too large to copy";

// Copies a regular file into a new file at `to` (created exclusively, 0600, never through a link); at most
// `budget` bytes, less what it took.
base::Status copy_file_private(const fs::path& from, const fs::path& to, std::uintmax_t& budget) {
  auto in = base::open_regular_file(from);
  if (!in) return base::fail(fmt::format("{}: {}", from.string(), base::file_error_text(in.error())));
  int src = *in;
  struct stat st {};
  // Checked on the open file before a byte is written; the copy below stops at the budget too, should the
  // file grow meanwhile.
  if (::fstat(src, &st) != 0 || st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > budget) {
    ::close(src);
    return base::fail(std::string(kTooLargeToCopy));
  }
  int dst = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (dst < 0) {
    int err = errno;
    ::close(src);
    return base::fail(fmt::format("{}: {}", to.string(), base::errno_text(err)));
  }
  int fl = fcntl(src, F_GETFL);
  if (fl >= 0) fcntl(src, F_SETFL, fl & ~O_NONBLOCK);
  base::Status result;
  bool use_range = true;
  char buf[1 << 16];
  for (;;) {
    ssize_t n;
    if (budget == 0) {
      char probe;
      if (::read(src, &probe, 1) > 0) {
        result = base::fail(std::string(kTooLargeToCopy));
        break;
      }
      n = 0;
    } else if (use_range) {
      n = ::copy_file_range(src, nullptr, dst, nullptr, static_cast<std::size_t>(std::min<std::uintmax_t>(budget, 1 << 30)), 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        use_range = false;
        continue;
      }
    } else {
      n = ::read(src, buf, static_cast<std::size_t>(std::min<std::uintmax_t>(budget, sizeof buf)));
      if (n > 0) {
        for (ssize_t off = 0; off < n;) {
          ssize_t w = ::write(dst, buf + off, static_cast<std::size_t>(n - off));
          if (w < 0) {
            if (errno == EINTR) continue;
            n = -1;
            break;
          }
          off += w;
        }
      }
    }
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = base::fail(fmt::format("copying {}: {}", from.string(), base::errno_text(errno)));
      break;
    }
    budget -= static_cast<std::uintmax_t>(n);
  }
  ::close(src);
  if (::close(dst) != 0 && result) result = base::fail(fmt::format("{}: {}", to.string(), base::errno_text(errno)));
  return result;
}

base::Result<fs::path> make_copy_folder(const std::optional<fs::path>& root_opt) {
  auto root = root_opt ? root_opt : import_copies_root();
  if (!root) return base::fail("no folder for temporary copies (neither XDG_CACHE_HOME nor HOME is set)");
  if (auto made = base::make_private_dir(*root); !made) return base::fail(made.error());
  // mkdtemp's six characters are letters and digits.
  std::string tmpl = (*root / (std::string(kCopyPrefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return base::fail(fmt::format("{}: {}", tmpl, base::errno_text(errno)));
  return fs::path(tmpl);
}

base::Result<SourceDatabase> copy_attempt(const fs::path& db, const std::optional<fs::path>& root) {
  std::string name = db.filename().string();
  if (name.empty() || name == "." || name == "..") return base::fail("not a file path");
  auto folder = make_copy_folder(root);
  if (!folder) return std::unexpected(folder.error());
  auto attempt = [&]() -> base::Result<store::Connection> {
    fs::path copy = *folder / name;
    std::uintmax_t budget = kMaxCopyBytes;
    if (auto c = copy_file_private(db, copy, budget); !c) return std::unexpected(c.error());
    for (std::string_view suffix : {"-journal", "-wal"}) {
      fs::path companion = db;
      companion += std::string(suffix);
      std::error_code ec;
      bool there = fs::exists(fs::symlink_status(companion, ec));
      if (ec && ec != std::errc::no_such_file_or_directory) {
        return base::fail(fmt::format("{}: {}", companion.string(), ec.message()));
      }
      if (!there) continue;
      fs::path to = copy;
      to += std::string(suffix);
      if (auto c = copy_file_private(companion, to, budget); !c) return std::unexpected(c.error());
    }
    auto conn = store::Connection::open(copy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::unexpected(conn.error());
    auto stmt = conn->prepare("PRAGMA quick_check");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->column_text(0) != "ok") return base::fail("the copied database failed its integrity check");
    return std::move(*conn);
  };
  auto conn = attempt();
  if (!conn) {
    remove_tree(*folder);
    return std::unexpected(conn.error());
  }
  return SourceDatabase(std::move(*conn), *folder, false);
}

std::string uri_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

base::Result<SourceDatabase> open_in_place(const fs::path& db, int& failure_code) {
  failure_code = SQLITE_OK;
  if (db.empty()) return base::fail("not an absolute path");
  std::error_code ec;
  fs::path abs = fs::absolute(db, ec);
  if (ec || !abs.is_absolute()) return base::fail("not an absolute path");
  std::string uri = "file:" + uri_path(abs.string()) + "?immutable=1";
  auto conn = store::Connection::open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare("SELECT count(*) FROM sqlite_master");
  if (!stmt) {
    failure_code = conn->last_failure_code();
    return std::unexpected(stmt.error());
  }
  auto row = stmt->step();
  if (!row) {
    failure_code = conn->last_failure_code();
    return std::unexpected(row.error());
  }
  if (!*row) return base::fail("the database gave no answer");
  return SourceDatabase(std::move(*conn), std::nullopt, true);
}

}  // namespace

std::optional<fs::path> import_copies_root() {
  auto cache = app::cache_dir();
  if (!cache) return std::nullopt;
  return *cache / "import-copies";
}

SourceDatabase::SourceDatabase(store::Connection conn, std::optional<fs::path> folder, bool in_place)
    : conn_(std::move(conn)), folder_(std::move(folder)), in_place_(in_place) {}

SourceDatabase::SourceDatabase(SourceDatabase&& o) noexcept
    : conn_(std::move(o.conn_)), folder_(std::exchange(o.folder_, std::nullopt)), in_place_(o.in_place_) {}

SourceDatabase::~SourceDatabase() {
  conn_ = store::Connection();  // close before the files go
  if (folder_) remove_tree(*folder_);
}

base::Result<SourceDatabase> copy_locked_database(const fs::path& db, const CopyOptions& options, int* failure_code) {
  base::Error latest;
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    if (attempt > 0) {
      if (options.sleep) options.sleep(kCopyRetryPause);
      else std::this_thread::sleep_for(kCopyRetryPause);
    }
    auto copy = copy_attempt(db, options.root);
    if (copy) return copy;
    latest = copy.error();
    if (latest.message == kTooLargeToCopy) break;  // another attempt would be as large
  }
  int code = SQLITE_OK;
  auto in_place = open_in_place(db, code);
  if (in_place) return in_place;
  if (failure_code) *failure_code = code;
  base::Error e(fmt::format("copying the database failed ({}), and reading it in place failed too", latest.to_string()));
  e.causes.push_back(in_place.error().message);
  for (const auto& c : in_place.error().causes) e.causes.push_back(c);
  return std::unexpected(std::move(e));
}

void remove_import_copies(const std::optional<fs::path>& root_opt) {
  auto root = root_opt ? root_opt : import_copies_root();
  if (!root) return;
  DIR* dir = ::opendir(root->c_str());
  if (!dir) return;
  int dfd = ::dirfd(dir);
  time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!base::is_valid_utf8(name)) continue;
    bool ours = false;
    for (auto p : kLeftoverPrefixes) ours = ours || name.starts_with(p);
    if (!ours) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (st.st_mtime > now || now - st.st_mtime < kLeftoverAgeSeconds) continue;
    std::error_code ec;
    fs::remove_all(*root / std::string(name), ec);
    if (ec) std::fprintf(stderr, "could not remove a leftover import copy: %s\n", ec.message().c_str());
  }
  ::closedir(dir);
}

base::Status check_json_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return base::fail(std::string(kJsonFileTooDeep));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

namespace {

base::Result<std::string> read_capped_json_text(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return base::fail(fmt::format("{}: {}", path.string(), ec.message()));
  if (size > kMaxJsonFileBytes) return base::fail(std::string(kJsonFileTooLarge));
  auto text = base::read_file_limited(path, kMaxJsonFileBytes);
  if (!text) return std::unexpected(text.error());
  if (auto d = check_json_depth(*text, kMaxJsonDepth); !d) return std::unexpected(d.error());
  return text;
}

base::Error damaged_json(const base::Error& cause) { return cause.wrapped(std::string(kJsonFileDamaged)); }

}  // namespace

base::Result<BookmarksFile> read_bookmarks_file(const fs::path& path) {
  auto text = read_capped_json_text(path);
  if (!text) return std::unexpected(text.error());
  auto unique = refuse_repeated_keys(*text, [](const JsonPath& p, std::string_view key) {
    return p.empty() && key == "roots";
  });
  if (!unique) return std::unexpected(damaged_json(unique.error()));
  auto value = base::parse_json(*text, {.max_depth = kMaxJsonDepth});
  if (!value) return std::unexpected(damaged_json(value.error()));
  if (!value->is_object()) return std::unexpected(damaged_json(base::Error("the bookmark file is not a JSON object")));
  auto roots = value->find("roots");
  if (roots == value->end() || !roots->is_object()) return base::json::object();
  return std::move(*roots);
}

base::Result<base::json> read_json_value_file(const fs::path& path) {
  auto text = read_capped_json_text(path);
  if (!text) return std::unexpected(text.error());
  auto value = base::parse_json(*text, {.max_depth = kMaxJsonDepth});
  if (!value) return std::unexpected(damaged_json(value.error()));
  return value;
}

std::string format_count(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace quorvel::import
