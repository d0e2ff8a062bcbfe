// Files that must never be half-written, private folders and files, and setting unreadable files aside.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace quorvel::base {

inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Writes `bytes` to a new temporary sibling (path + ".tmp-" and six random characters, created exclusively
// at mode 0600, so no link or file already at that name is followed or reused), flushes it to disk, renames
// it over `path` and syncs the folder. A failure before the rename leaves the target untouched and removes
// the temporary file; a failed folder sync after the rename is reported too. Concurrent writers of one
// path each land whole (the last rename wins).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// write_file_atomic of `value` as pretty JSON (two-space indent, invalid UTF-8 replaced) and a newline.
Status write_json_atomic(const std::filesystem::path& path, const nlohmann::json& value);
Status write_json_atomic(const std::filesystem::path& path, const nlohmann::ordered_json& value);

// Creates `dir` and missing parents; the folder itself ends at mode 0700.
Status make_private_dir(const std::filesystem::path& dir);

// Opens `path` for reading without blocking (a FIFO or device at the name must not hang the caller) and
// refuses anything that is not a regular file (links followed). Answers the descriptor or the errno, with
// EINVAL standing for "not a regular file".
std::expected<int, int> open_regular_file(const std::filesystem::path& path);

// Reads a whole regular file, refusing one larger than `max_bytes` before reading it, and refusing what is
// not a regular file ("... is not a regular file").
Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t max_bytes);

// Writes to a file descriptor it does not own through a buffer of `capacity` bytes; a write as large as the
// buffer goes straight through. Failures read "writing <name>: <errno text>", or just the errno text when
// `name` is empty. Call flush() before closing the descriptor.
class BufferedFdWriter {
 public:
  explicit BufferedFdWriter(int fd, std::string name = {}, std::size_t capacity = 8192);

  Status write(std::string_view bytes);
  Status flush();

 private:
  Status write_through(std::string_view bytes);

  int fd_;
  std::string name_;
  std::size_t capacity_;
  std::string buffer_;
};

// An output file named by the user that replaces what is at `path` only once it is complete: the bytes go to
// a temporary sibling (created exclusively) that commit() syncs and renames over the path. Dropped without a
// commit, the temporary file is removed and the path keeps what it held, so a command that fails halfway
// destroys no earlier output. A link is replaced at its target; a path that names something other than a
// regular file (a pipe, a terminal, /dev/stdout) is written in place, as there is nothing there to keep. A
// new file gets the mode an ordinary create would give it, a replaced one keeps its own.
class ReplacingFile {
 public:
  // The open file, or the errno of the failed create (callers word the error).
  static std::expected<ReplacingFile, int> open(const std::filesystem::path& path);
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  int fd() const { return fd_; }
  // Syncs and closes the file and puts it in place; failures read "<what> <path>: <errno text>".
  Status commit();

 private:
  ReplacingFile(int fd, std::filesystem::path target, std::filesystem::path temporary);

  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty when written in place
};

// Up to `limit` bytes from the start of a regular file, or the errno of the failed open or read (callers
// word the error; EINVAL: not a regular file). Unlike read_file_limited, a longer file is not refused: the
// rest is left unread.
std::expected<std::string, int> read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// The text for an errno of open_regular_file or read_file_prefix: "not a regular file" for EINVAL, else
// the system's text.
std::string file_error_text(int err);

// Writes `bytes` to standard output and flushes it; a short write, a failed flush or an earlier write error
// of the stream is the error "writing standard output: <errno text>".
Status write_stdout(std::string_view bytes);
// Flushes standard output and reports a write of it that failed earlier, as write_stdout.
Status flush_stdout();

// Renames an unreadable file to path + ".bad", or, when that name is taken by an earlier copy, to
// path + ".bad-<ms>" (then "-1", "-2", ... within one millisecond); never replaces anything. Returns the
// new path.
Result<std::filesystem::path> set_aside_bad(const std::filesystem::path& path);

}  // namespace quorvel::base
