#include "update/archive_scan.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace quorvel::update {
namespace {

constexpr std::size_t kBlock = 512;

std::unexpected<std::string> refuse(std::string_view why = {}) {
  std::string text(kUnpackRefused);
  if (!why.empty()) text += ": " + std::string(why);
  return std::unexpected(std::move(text));
}

// A numeric header field: octal digits (spaces and NULs around them), or base-256 when its first byte has
// the high bit set.
std::optional<uint64_t> number_field(const unsigned char* field, std::size_t length) {
  if (field[0] & 0x80) {
    uint64_t value = field[0] & 0x7F;
    for (std::size_t i = 1; i < length; ++i) {
      if (value >> 55) return std::nullopt;
      value = (value << 8) | field[i];
    }
    return value;
  }
  uint64_t value = 0;
  std::size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  bool any = false;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + (field[i] - '0');
    any = true;
  }
  for (; i < length; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  if (!any) return std::nullopt;
  return value;
}

bool checksum_holds(const unsigned char* header) {
  auto stored = number_field(header + 148, 8);
  if (!stored) return false;
  uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
  return sum == *stored;
}

// The "size" record of a pax extended header, when it has one.
std::optional<std::optional<uint64_t>> pax_size(std::string_view records) {
  std::optional<uint64_t> size;
  while (!records.empty()) {
    std::size_t space = records.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    uint64_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9' || length > records.size()) return std::nullopt;
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    if (length <= space + 1 || length > records.size()) return std::nullopt;
    std::string_view record = records.substr(space + 1, length - space - 2);  // without the line feed
    if (record.starts_with("size=")) {
      uint64_t value = 0;
      for (char c : record.substr(5)) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
      }
      size = value;
    }
    if (record.starts_with("GNU.sparse")) return std::nullopt;
    records.remove_prefix(length);
  }
  return size;
}

// The tar stream, handed over in blocks by the inflater.
class TarWalk {
 public:
  Outcome<bool> block(const unsigned char* b) {  // true: the archive's end was reached
    if (skip_ > 0) {
      // The header's records, without the padding that fills its last block.
      if (collecting_ && extended_.size() < extended_size_)
        extended_.append(reinterpret_cast<const char*>(b), std::min<uint64_t>(extended_size_ - extended_.size(), kBlock));
      skip_ -= std::min<uint64_t>(skip_, kBlock);
      if (skip_ == 0 && collecting_) {
        collecting_ = false;
        if (pax_) {
          auto size = pax_size(extended_);
          if (!size) return refuse("it holds an extended header this install does not read");
          if (*size) next_size_ = *size;
        }
        extended_.clear();
      }
      return false;
    }
    if (std::all_of(b, b + kBlock, [](unsigned char c) { return c == 0; })) return ++zero_blocks_ >= 2;
    zero_blocks_ = 0;
    if (!checksum_holds(b)) return refuse();
    auto header_size = number_field(b + 124, 12);
    if (!header_size) return refuse();
    // As tar reads it: an extended header's own data is as long as its header says, and a pax size applies
    // to the entry all the extended headers before it describe, whatever long names come between.
    const bool extended = b[156] == 'x' || b[156] == 'L' || b[156] == 'K';
    uint64_t size = *header_size;
    if (!extended) {
      size = next_size_.value_or(*header_size);
      next_size_.reset();
    }
    if (++entries_ > kMaxArchiveEntries) return refuse("it holds too many entries");
    switch (b[156]) {
      case '0':
      case '\0':
      case '7':
        unpacked_ += size;
        if (unpacked_ > kMaxUnpackedBytes)
          return refuse("it would take more than " + std::to_string(kMaxUnpackedBytes >> 20) + " MiB");
        break;
      case '5':
      case '2':
        size = 0;  // no data
        break;
      case 'x':
      case 'L':
      case 'K':
        if (size > kMaxExtendedHeaderBytes) return refuse("it holds an extended header this install does not read");
        collecting_ = true;
        extended_size_ = size;
        pax_ = b[156] == 'x';
        break;
      case '3':
      case '4':
      case '6':
        return refuse("it holds a device node or a pipe");
      case '1':
        return refuse("it holds a hard link");
      case 'S':
        return refuse("it holds a sparse file");
      default:
        return refuse("it holds an entry of an unknown kind");
    }
    skip_ = (size + kBlock - 1) / kBlock * kBlock;
    if (skip_ == 0 && collecting_) collecting_ = false;
    return false;
  }
  bool between_entries() const { return skip_ == 0; }

 private:
  uint64_t skip_ = 0;
  uint64_t unpacked_ = 0;
  std::size_t entries_ = 0;
  int zero_blocks_ = 0;
  bool collecting_ = false;
  bool pax_ = false;
  uint64_t extended_size_ = 0;
  std::string extended_;
  std::optional<uint64_t> next_size_;
};

}  // namespace

Outcome<void> scan_installer_archive(int fd) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return refuse();
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::array<unsigned char, 65'536> in{};
  std::array<unsigned char, 65'536> out{};
  std::string pending;  // bytes of an unfinished block
  TarWalk walk;
  bool finished = false;
  bool stream_end = false;
  for (;;) {
    ssize_t n = ::read(fd, in.data(), in.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse();
    if (n == 0) break;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && !finished) {
      if (stream_end) {
        // Another gzip member follows, as tar reads it.
        if (inflateReset(&z) != Z_OK) return refuse();
        stream_end = false;
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return refuse();
      stream_end = rc == Z_STREAM_END;
      pending.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
      std::size_t at = 0;
      for (; at + kBlock <= pending.size() && !finished; at += kBlock) {
        auto step = walk.block(reinterpret_cast<const unsigned char*>(pending.data() + at));
        if (!step) return std::unexpected(step.error());
        finished = *step;
      }
      pending.erase(0, at);
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    if (finished) return {};
  }
  // GNU tar accepts an archive whose end blocks are missing after a whole entry.
  if (!stream_end || !pending.empty() || !walk.between_entries()) return refuse();
  return {};
}

}  // namespace quorvel::update
