/*
 * Turns a Snapshot into compact JSON, reads that JSON back strictly, and checks the limits on its
 * contents. Form and limits are kept apart: parse_snapshot settles keys, types and number ranges,
 * while validate_snapshot judges version, setup names and bookmarks, and also serves the
 * publishing side before anything is sealed. The nested readers share one JsonReader, each taking
 * its value from the current position, and the first error ends the whole parse. The writer and
 * the key tables must change together.
 */
#include "personal/snapshot_record.h"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/utf8.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::personal {

namespace {

using base::JsonKind;
using base::JsonReader;

// The positions matter: parse_snapshot switches on the index, and a missing field is reported in
// this order. A key appended here without its own case would be read as bookmarks by the default
// branch.
constexpr std::array<std::string_view, 5> kSnapshotKeys = {"version", "created_ms", "setup", "presets", "bookmarks"};
// Index 0 and 1 are texts and 2 is the folder list; read_bookmark relies on it.
constexpr std::array<std::string_view, 3> kBookmarkKeys = {"title", "url", "folders"};

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return i;
  return std::nullopt;
}

// A JSON integer from 0 to `max`, named as the reader's messages name unsigned types ("u8", "u64").
base::Result<uint64_t> read_unsigned(JsonReader& r, uint64_t max, std::string_view type) {
  if (r.peek() != JsonKind::Number) return base::fail(r.invalid_type(type));
  auto token = r.read_number_text();
  if (!token) return std::unexpected(token.error());
  const std::string& t = *token;
  // Refused by spelling, not by value: `1.0` and `1e0` are floating point here although they equal
  // 1.
  if (t.find_first_of(".eE") != std::string::npos)
    return base::fail(r.error_here(fmt::format("invalid type: floating point `{}`, expected {}", t, type)));
  if (t.starts_with('-')) return base::fail(r.error_here(fmt::format("invalid value: integer `{}`, expected {}", t, type)));
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // For u8, `256` parses but exceeds `max`; for u64, `18446744073709551616` does not fit and
  // from_chars reports it. Both end in the same message.
  if (ec != std::errc() || end != t.data() + t.size() || value > max)
    return base::fail(r.error_here(fmt::format("invalid value: integer `{}`, expected {}", t, type)));
  return value;
}

base::Result<std::string> read_text(JsonReader& r) {
  if (r.peek() != JsonKind::String) return base::fail(r.invalid_type("a string"));
  return r.read_string();
}

base::Result<SnapshotBookmark> read_bookmark(JsonReader& r) {
  if (r.peek() != JsonKind::Object) return base::fail(r.invalid_type("struct Bookmark"));
  if (auto s = r.begin_object(); !s) return std::unexpected(s.error());
  SnapshotBookmark b;
  // `seen`, not the values, decides what is missing, so an empty title that was given counts as
  // present.
  std::array<bool, kBookmarkKeys.size()> seen{};
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    // The inner optional is empty once the object has ended.
    if (!*key) break;
    auto index = index_of(kBookmarkKeys, **key);
    if (!index)
      return base::fail(r.error_at_key(fmt::format("unknown field `{}`, expected {}", **key, base::one_of(kBookmarkKeys))));
    if (seen[*index]) return base::fail(r.error_at_key(fmt::format("duplicate field `{}`", **key)));
    seen[*index] = true;
    if (*index == 0 || *index == 1) {
      auto text = read_text(r);
      if (!text) return std::unexpected(text.error());
      (*index == 0 ? b.title : b.url) = std::move(*text);
    } else {
      auto folders = base::read_json_list<std::string>(r, read_text);
      if (!folders) return std::unexpected(folders.error());
      b.folders = std::move(*folders);
    }
  }
  for (std::size_t i = 0; i < kBookmarkKeys.size(); ++i)
    if (!seen[i]) return base::fail(r.error_here(fmt::format("missing field `{}`", kBookmarkKeys[i])));
  return b;
}

// The C0 range, DEL and the C1 range up to U+009F.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool folder_title_valid(std::string_view title) {
  // Trimming serves only the test for a blank title; the title itself keeps its outer white space.
  // The limit counts characters, not bytes.
  if (text::trim_white_space(title).empty() || text::char_count(title) > kMaxSnapshotTitleChars) return false;
  for (std::size_t i = 0; i < title.size();) {
    base::Utf8Char c = base::decode_utf8(title, i);
    if (is_control(c.cp)) return false;
    i += c.len;
  }
  return true;
}

// A bookmark's own title may be empty or hold control characters, while a folder title may not. 98
// folders pass and 99 do not; an empty list puts the bookmark at the top level.
bool bookmark_valid(const SnapshotBookmark& b) {
  if (text::char_count(b.title) > kMaxSnapshotTitleChars || !is_savable_url(b.url) ||
      b.folders.size() > kMaxSnapshotFolders)
    return false;
  for (const std::string& folder : b.folders)
    if (!folder_title_valid(folder)) return false;
  return true;
}

}  // namespace

// seal_snapshot calls this twice, first to count and then to write into a buffer of that size, so
// the output must depend on nothing but `s`.
void write_snapshot_text(base::TextOut& out, const Snapshot& s) {
  out.put(R"({"version":)");
  out.put(std::to_string(s.version));
  out.put(R"(,"created_ms":)");
  out.put(std::to_string(s.created_ms));
  out.put(',');
  std::string setup;
  // The key comes from this call too: it writes "setup" together with its object, so only the
  // commas around it are put here.
  write_browsing_setup(setup, s.setup);
  out.put(setup);
  out.put(R"(,"presets":[)");
  for (std::size_t i = 0; i < s.presets.size(); ++i) {
    if (i > 0) out.put(',');
    out.put(R"({"name":)");
    base::write_json_string(out, s.presets[i].name);
    out.put(',');
    setup.clear();
    write_browsing_setup(setup, s.presets[i].setup);
    out.put(setup);
    out.put('}');
  }
  out.put(R"(],"bookmarks":[)");
  for (std::size_t i = 0; i < s.bookmarks.size(); ++i) {
    const SnapshotBookmark& b = s.bookmarks[i];
    if (i > 0) out.put(',');
    out.put(R"({"title":)");
    base::write_json_string(out, b.title);
    out.put(R"(,"url":)");
    base::write_json_string(out, b.url);
    out.put(R"(,"folders":[)");
    for (std::size_t j = 0; j < b.folders.size(); ++j) {
      if (j > 0) out.put(',');
      base::write_json_string(out, b.folders[j]);
    }
    out.put("]}");
  }
  out.put("]}");
}

base::Result<Snapshot> parse_snapshot(std::string_view text) {
  JsonReader r(text);
  if (r.peek() != JsonKind::Object) return base::fail(r.invalid_type("struct Snapshot"));
  if (auto s = r.begin_object(); !s) return std::unexpected(s.error());
  Snapshot snapshot;
  std::array<bool, kSnapshotKeys.size()> seen{};
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    auto index = index_of(kSnapshotKeys, **key);
    if (!index)
      return base::fail(r.error_at_key(fmt::format("unknown field `{}`, expected {}", **key, base::one_of(kSnapshotKeys))));
    if (seen[*index]) return base::fail(r.error_at_key(fmt::format("duplicate field `{}`", **key)));
    seen[*index] = true;
    switch (*index) {
      case 0: {
        auto v = read_unsigned(r, std::numeric_limits<uint8_t>::max(), "u8");
        if (!v) return std::unexpected(v.error());
        // read_unsigned has held the value to 255, so the cast loses nothing. Version 2 is read
        // here and refused later by validate_snapshot, which has its own text for it.
        snapshot.version = static_cast<uint8_t>(*v);
        break;
      }
      case 1: {
        auto v = read_unsigned(r, std::numeric_limits<uint64_t>::max(), "u64");
        if (!v) return std::unexpected(v.error());
        snapshot.created_ms = *v;
        break;
      }
      case 2: {
        auto setup = parse_browsing_setup(r);
        if (!setup) return std::unexpected(setup.error());
        snapshot.setup = *setup;
        break;
      }
      case 3: {
        auto presets = base::read_json_list<Preset>(r, parse_preset);
        if (!presets) return std::unexpected(presets.error());
        snapshot.presets = std::move(*presets);
        break;
      }
      default: {
        auto bookmarks = base::read_json_list<SnapshotBookmark>(r, read_bookmark);
        if (!bookmarks) return std::unexpected(bookmarks.error());
        snapshot.bookmarks = std::move(*bookmarks);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < kSnapshotKeys.size(); ++i)
    if (!seen[i]) return base::fail(r.error_here(fmt::format("missing field `{}`", kSnapshotKeys[i])));
  if (auto s = r.finish(); !s) return std::unexpected(s.error());
  return snapshot;
}

base::Status validate_snapshot(const Snapshot& s) {
  if (s.version != kSnapshotVersion) return base::fail(std::string(kUnsupportedSnapshotVersion));
  if (auto names = setup_names_valid(s.presets); !names) return names;
  if (s.bookmarks.size() > kMaxSnapshotBookmarks) return base::fail(std::string(kTooManySnapshotBookmarks));
  // One bad bookmark refuses the whole snapshot; none is dropped to save the rest.
  for (const SnapshotBookmark& b : s.bookmarks)
    if (!bookmark_valid(b)) return base::fail(std::string(kInvalidSnapshotBookmark));
  return {};
}

}  // namespace quorvel::personal
