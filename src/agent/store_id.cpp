#include "agent/store_id.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.h"
#include "base/random.h"

namespace quorvel::agent {
namespace {

// An identifier file is a few dozen bytes; anything far larger is not one.
constexpr std::size_t kMaxStoreIdFileBytes = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Creates `folder` and every missing parent at 0700 from the start, so no folder on the way to the cookie
// store is ever open to others, even for a moment; an existing folder is left as it is.
bool make_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder && !make_private_folders(parent)) return false;
  if (::mkdir(folder.c_str(), base::kPrivateDirMode) == 0) return true;
  return errno == EEXIST && std::filesystem::is_directory(folder, ec);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<StoreId> parse_store_id(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() != 32) return std::nullopt;
  StoreId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    int hi = hex_value(digits[2 * i]);
    int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return id;
}

std::string store_id_text(const StoreId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[id[i] >> 4]);
    out.push_back(kDigits[id[i] & 0x0F]);
  }
  return out;
}

std::optional<StoreId> webkit_store_id(const std::filesystem::path& folder) {
  const auto file = folder / kStoreIdFileName;
  if (auto text = base::read_file_limited(file, kMaxStoreIdFileBytes)) {
    if (auto id = parse_store_id(*text)) return id;
  }
  StoreId id{};
  if (!base::fill_random(id)) return std::nullopt;
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  if (!make_private_folders(folder)) return std::nullopt;
  if (!base::write_file_atomic(file, store_id_text(id))) return std::nullopt;
  return id;
}

}  // namespace quorvel::agent
