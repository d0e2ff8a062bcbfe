/*
 * Reads, checks and writes the personal data file, which holds setups, workspaces and a sync
 * folder. Loading goes from a size check to the parser, which builds the data member by member,
 * and then to the rules on names, counts and addresses; one broken rule fails the whole load.
 * Saving checks the setup names, builds the full text in memory and only then touches the disk.
 * The name and address rules are also used by the commands before they store anything. No state is
 * kept between calls, so callers load, change and save a whole PersonalData.
 */
#include "personal/personal_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>

#include "app/folders.h"
#include "base/files.h"
#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "chrome/sensitive.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "url/predicates.h"
#include "url/url.h"

namespace quorvel::personal {

namespace {

using base::JsonKind;
using base::JsonReader;

// Used only for the text of the unknown-field error; a new member needs an entry here as well as a
// branch in parse_preset.
constexpr std::string_view kPresetKeys[] = {"name", "setup"};

// Covers the control characters below the space, delete, and the range 0x80 to 0x9F. Line feed
// (0x0A) and next line (0x85) are both caught.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

base::Error duplicate(const JsonReader& r, std::string_view key) {
  return r.error_at_key(fmt::format("duplicate field `{}`", key));
}

// A JSON string or null.
base::Result<std::optional<std::string>> optional_text(JsonReader& r) {
  if (r.peek() == JsonKind::Null) {
    // peek only looks, so the null must still be read for the reader to move past it.
    if (auto s = r.read_null(); !s) return std::unexpected(s.error());
    return std::optional<std::string>();
  }
  if (r.peek() != JsonKind::String) return base::fail(r.invalid_type("a string"));
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

}  // namespace

// Used both for the entries of the personal file and for a setup file. It is strict: a repeated or
// unknown member is an error. Names are taken as they stand, since their rules are checked by
// setup_names_valid.
base::Result<Preset> parse_preset(JsonReader& r) {
  if (r.peek() != JsonKind::Object) return base::fail(r.invalid_type("struct Preset"));
  if (auto s = r.begin_object(); !s) return std::unexpected(s.error());
  Preset preset;
  bool has_name = false, has_setup = false;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    // A key without a value marks the end of the object.
    if (!*key) break;
    if (**key == "name") {
      if (has_name) return base::fail(duplicate(r, **key));
      has_name = true;
      auto name = r.read_string();
      if (!name) return std::unexpected(name.error());
      preset.name = std::move(*name);
    } else if (**key == "setup") {
      if (has_setup) return base::fail(duplicate(r, **key));
      has_setup = true;
      auto setup = parse_browsing_setup(r);
      if (!setup) return std::unexpected(setup.error());
      preset.setup = *setup;
    } else {
      return base::fail(
          r.error_at_key(fmt::format("unknown field `{}`, expected {}", **key, base::one_of(kPresetKeys))));
    }
  }
  // Members may come in any order, so a missing one is known only after the whole object was read.
  if (!has_name) return base::fail(r.error_here("missing field `name`"));
  if (!has_setup) return base::fail(r.error_here("missing field `setup`"));
  return preset;
}

namespace {

// Needs "id", "name" and "urls", while "project_dir" may be absent or null, which both mean no
// folder. Unlike a setup, a workspace may carry unknown members; they are not stored, so the next
// save leaves them out.
base::Result<Workspace> read_workspace(JsonReader& r) {
  if (r.peek() != JsonKind::Object) return base::fail(r.invalid_type("struct Workspace"));
  if (auto s = r.begin_object(); !s) return std::unexpected(s.error());
  Workspace ws;
  bool has_id = false, has_name = false, has_urls = false, has_dir = false;
  std::unordered_set<std::string> others;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // Marks a member as seen and fails on the second sight of it. It runs before the value is
    // read, so the error points at the repeated key.
    auto once = [&](bool& seen) -> base::Status {
      if (seen) return base::fail(duplicate(r, **key));
      seen = true;
      return {};
    };
    base::Status read;
    if (**key == "id" || **key == "name") {
      read = once(**key == "id" ? has_id : has_name);
      if (read) {
        auto s = r.read_string();
        if (!s) return std::unexpected(s.error());
        (**key == "id" ? ws.id : ws.name) = std::move(*s);
      }
    } else if (**key == "urls") {
      read = once(has_urls);
      if (read) {
        auto urls = base::read_json_list<std::string>(r, [](JsonReader& rr) { return rr.read_string(); });
        if (!urls) return std::unexpected(urls.error());
        ws.urls = std::move(*urls);
      }
    } else if (**key == "project_dir") {
      read = once(has_dir);
      if (read) {
        auto dir = optional_text(r);
        if (!dir) return std::unexpected(dir.error());
        ws.project_dir = std::move(*dir);
      }
    } else {
      // Members of other names are skipped, but still only once each.
      if (!others.insert(**key).second) return base::fail(duplicate(r, **key));
      read = r.skip_value();
    }
    // Reports what the branches left in `read`: a repeated known member or a value that could not
    // be skipped. Other failures have returned already.
    if (!read) return std::unexpected(read.error());
  }
  if (!has_id) return base::fail(r.error_here("missing field `id`"));
  if (!has_name) return base::fail(r.error_here("missing field `name`"));
  if (!has_urls) return base::fail(r.error_here("missing field `urls`"));
  return ws;
}

// No member is required: an empty object gives empty lists and no sync folder. Unknown members are
// skipped at this level, yet each entry of "presets" is still read by the strict rules of
// parse_preset.
base::Result<PersonalData> read_data(JsonReader& r) {
  if (r.peek() != JsonKind::Object) return base::fail(r.invalid_type("struct PersonalData"));
  if (auto s = r.begin_object(); !s) return std::unexpected(s.error());
  PersonalData data;
  bool has_presets = false, has_workspaces = false, has_sync = false;
  std::unordered_set<std::string> others;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (**key == "presets") {
      if (has_presets) return base::fail(duplicate(r, **key));
      has_presets = true;
      auto list = base::read_json_list<Preset>(r, parse_preset);
      if (!list) return std::unexpected(list.error());
      data.presets = std::move(*list);
    } else if (**key == "workspaces") {
      if (has_workspaces) return base::fail(duplicate(r, **key));
      has_workspaces = true;
      auto list = base::read_json_list<Workspace>(r, read_workspace);
      if (!list) return std::unexpected(list.error());
      data.workspaces = std::move(*list);
    } else if (**key == "sync_folder") {
      if (has_sync) return base::fail(duplicate(r, **key));
      has_sync = true;
      auto folder = optional_text(r);
      if (!folder) return std::unexpected(folder.error());
      data.sync_folder = std::move(*folder);
    } else {
      if (!others.insert(**key).second) return base::fail(duplicate(r, **key));
      if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
    }
  }
  return data;
}

// The counterpart of optional_text: an absent value is written as null, so the member is present
// in every saved file.
void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    base::append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

bool is_valid_personal_name(std::string_view name) {
  // Checked first, so the loop below decodes only well-formed text.
  if (name.empty() || !base::is_valid_utf8(name)) return false;
  // Names with outer white space are refused, not trimmed; a caller with typed text must trim it
  // first, as trimmed_name does.
  if (text::trim_white_space(name).size() != name.size()) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size();) {
    base::Utf8Char c = base::decode_utf8(name, i);
    if (is_control(c.cp)) return false;
    // Counts code points, not bytes: an "é" stored as one code point takes two bytes but counts
    // once. A name of exactly kMaxPersonalNameChars passes.
    if (++chars > kMaxPersonalNameChars) return false;
    i += c.len;
  }
  return true;
}

// Runs after every parse and before every save, so both sides hold to the same rules. Names must
// differ by more than case: "Work" and "work" together are refused.
base::Status setup_names_valid(const std::vector<Preset>& presets) {
  if (presets.size() > kMaxPresets) return base::fail(std::string(kTooManySetups));
  std::unordered_set<std::string> lowered;
  for (const Preset& p : presets) {
    // A name enters the set only once it is valid, and a failed insert means that an earlier setup
    // has the same lowered name.
    if (!is_valid_personal_name(p.name) || !lowered.insert(text::to_lower_full(p.name)).second)
      return base::fail(std::string(kBadSetupNames));
  }
  return {};
}

// Accepts an http or https address within the length limit that is_sensitive_url does not flag.
// The address must also parse and carry no user name or password, as it would otherwise be stored
// in the file as plain text.
bool is_savable_url(std::string_view address) {
  if (address.size() > kMaxSavableUrlBytes || !url::is_http_url(address) || chrome::is_sensitive_url(address))
    return false;
  auto parsed = url::Url::parse(address);
  return parsed && !parsed->has_credentials();
}

// An id must have exactly kWorkspaceIdDigits hex digits of either case. An empty address list
// passes, but a single address that is_savable_url refuses makes the whole list invalid.
bool workspaces_valid(const std::vector<Workspace>& workspaces) {
  if (workspaces.size() > kMaxWorkspaces) return false;
  for (const Workspace& w : workspaces) {
    if (!is_valid_personal_name(w.name) || w.id.size() != kWorkspaceIdDigits || w.urls.size() > kMaxWorkspaceUrls)
      return false;
    for (char c : w.id)
      if (!is_hex_digit(c)) return false;
    for (const std::string& u : w.urls)
      if (!is_savable_url(u)) return false;
  }
  return true;
}

base::Result<PersonalData> parse_personal_data(std::string_view text) {
  JsonReader reader(text);
  auto data = read_data(reader);
  if (!data) return data;
  // Refuses text left over after the object, before the rules on the content are applied.
  if (auto s = reader.finish(); !s) return std::unexpected(s.error());
  if (auto s = setup_names_valid(data->presets); !s) return std::unexpected(s.error());
  if (!workspaces_valid(data->workspaces)) return base::fail(std::string(kBadWorkspaces));
  return data;
}

// Writes compact text with a fixed member order. Empty data gives
// {"presets":[],"workspaces":[],"sync_folder":null}. A path that is not UTF-8 fails the whole
// call, and the text built so far is dropped.
base::Result<std::string> personal_data_text(const PersonalData& data) {
  // Paths come from the file system and need not be UTF-8; such a path cannot be written as JSON text.
  auto path_ok = [](const std::optional<std::string>& p) { return !p || base::is_valid_utf8(*p); };
  if (!path_ok(data.sync_folder)) return base::fail("The sync folder's path is not valid UTF-8");
  std::string out = "{\"presets\":[";
  for (std::size_t i = 0; i < data.presets.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    base::append_json_string(out, data.presets[i].name);
    out += ',';
    // No "setup" key is added here, so write_browsing_setup has to write the key together with its
    // value.
    write_browsing_setup(out, data.presets[i].setup);
    out += '}';
  }
  out += "],\"workspaces\":[";
  for (std::size_t i = 0; i < data.workspaces.size(); ++i) {
    const Workspace& w = data.workspaces[i];
    if (!path_ok(w.project_dir)) return base::fail("A project folder's path is not valid UTF-8");
    if (i > 0) out += ',';
    out += "{\"id\":";
    base::append_json_string(out, w.id);
    out += ",\"name\":";
    base::append_json_string(out, w.name);
    out += ",\"urls\":[";
    for (std::size_t j = 0; j < w.urls.size(); ++j) {
      if (j > 0) out += ',';
      base::append_json_string(out, w.urls[j]);
    }
    out += "],\"project_dir\":";
    append_optional(out, w.project_dir);
    out += '}';
  }
  out += "],\"sync_folder\":";
  append_optional(out, data.sync_folder);
  out += '}';
  return out;
}

base::Result<std::filesystem::path> personal_file_path() {
  auto dir = app::current_profile_dir();
  if (!dir) return base::fail(std::string(kProfileUnavailable));
  return *dir / kPersonalFileName;
}

// An empty file is not treated like a missing one: its text goes to the parser, which wants an
// object.
base::Result<PersonalData> load_personal_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there reads as empty; a look-up that fails for another reason must not
    // let the next change replace what the file holds.
    if (errno == ENOENT) return PersonalData{};
    return base::fail(base::errno_text(errno));
  }
  // The size is tested only for a regular file, where it tells the length of the content. The read
  // below gets the same limit, since the file may have grown since the look-up.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxPersonalFileBytes)
    return base::fail(std::string(kPersonalFileTooLarge));
  auto text = base::read_file_limited(path, kMaxPersonalFileBytes);
  if (!text) return std::unexpected(text.error());
  return parse_personal_data(*text);
}

// Names and text are settled before the disk is touched, so refused data creates no directory and
// leaves the old file alone.
base::Status save_personal_file(const std::filesystem::path& path, const PersonalData& data) {
  if (auto s = setup_names_valid(data.presets); !s) return s;
  auto text = personal_data_text(data);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  // A directory that already exists is no error here; this matters for the first save in a new
  // profile.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::fail(ec.message());
  return base::write_file_atomic(path, *text);
}

base::Result<PersonalData> load_personal_settings() {
  auto path = personal_file_path();
  if (!path) return std::unexpected(path.error());
  return load_personal_file(*path);
}

base::Status save_personal_settings(const PersonalData& data) {
  // save_personal_file checks the names again; checking them first here means bad names are
  // reported even when no profile directory is available.
  if (auto s = setup_names_valid(data.presets); !s) return s;
  auto path = personal_file_path();
  if (!path) return std::unexpected(path.error());
  return save_personal_file(*path, data);
}

// Builds the message for the chrome, not the file's text: the setups go through
// browsing_setup_message instead of write_browsing_setup. Absent folders are sent as null, so each
// key is present.
base::json personal_list_message(const PersonalData& data) {
  base::json presets = base::json::array();
  for (const Preset& p : data.presets) {
    presets.push_back({{"name", p.name}, {"setup", browsing_setup_message(p.setup)}});
  }
  base::json workspaces = base::json::array();
  for (const Workspace& w : data.workspaces) {
    base::json dir = w.project_dir ? base::json(*w.project_dir) : base::json(nullptr);
    workspaces.push_back({{"id", w.id}, {"name", w.name}, {"urls", w.urls}, {"project_dir", std::move(dir)}});
  }
  return {{"type", "personal"},
          {"presets", std::move(presets)},
          {"workspaces", std::move(workspaces)},
          {"sync_folder", data.sync_folder ? base::json(*data.sync_folder) : base::json(nullptr)}};
}

}  // namespace quorvel::personal
