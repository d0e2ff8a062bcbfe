/*
 * Carries out the chrome's commands on saved setups and workspaces. Each command passes through
 * begin, which refuses during an agent session and loads the file, and is then dispatched by its
 * "cmd" text. Handlers that change data edit their own copy and end in finish, which saves it and
 * posts the list. Handlers that show a dialog return at once and leave the rest to a callback;
 * import and folder choice call begin again there. The callbacks keep a plain pointer to the host,
 * so the host must outlive an open dialog.
 */
#include "personal/personal_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/strings.h"
#include "base/files.h"
#include "base/json_reader.h"
#include "base/random.h"
#include "text/unicode.h"

namespace quorvel::personal {

namespace {

// An absent member and one that is not a string both give empty text. A save without a name is
// therefore refused as a bad name, and no separate error is needed here.
std::string member_text(const base::json& command, const char* key) {
  auto it = command.find(key);
  if (it == command.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string trimmed_name(const base::json& command) {
  return std::string(text::trim_white_space(member_text(command, "name")));
}

base::Result<PersonalData> load(PersonalHost& host) {
  auto path = host.personal_path();
  if (!path) return std::unexpected(path.error());
  return load_personal_file(*path);
}

// The end every changing command shares: write the whole copy, then post the list read back.
void finish(PersonalHost& host, const PersonalData& data) {
  auto path = host.personal_path();
  if (!path) return post_personal_error(host, path.error().to_string());
  if (auto s = save_personal_file(*path, data); !s) return post_personal_error(host, s.error().to_string());
  // The list comes from the file just written, not from `data`, so the chrome shows what a later
  // load will give. After a failed save only the error is posted.
  post_personal_list(host);
}

// The frame's first two steps, run for every command and again when a dialog answers.
std::optional<PersonalData> begin(PersonalHost& host) {
  // Comes before the load, so a refused command does not read the file.
  if (host.agent_session_active()) {
    post_personal_error(host, kAgentModeRefusal);
    return std::nullopt;
  }
  auto data = load(host);
  if (!data) {
    post_personal_error(host, data.error().to_string());
    return std::nullopt;
  }
  return std::move(*data);
}

// Opens what was chosen by what it is: a FIFO or device picked in the dialog must not block the loop,
// and the size is checked before anything is read.
base::Result<std::string> read_setup_file(const std::filesystem::path& path) {
  auto fd = base::open_regular_file(path);
  if (!fd) return base::fail(base::file_error_text(fd.error()));
  // Closes the descriptor on every return below, including the errors inside the read loop.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  struct stat st {};
  // Asks the open descriptor rather than the path, so the size belongs to the very file that is
  // read, even if the path is replaced meanwhile.
  if (::fstat(*fd, &st) != 0) return base::fail(base::errno_text(errno));
  // A file of exactly 16384 bytes passes and one of 16385 is refused.
  if (static_cast<uint64_t>(st.st_size) > kMaxSetupFileBytes) return base::fail(std::string(kSetupFileTooLarge));
  std::string bytes;
  std::array<char, 4096> buffer{};
  while (true) {
    ssize_t n = ::read(*fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal can interrupt the read before any byte arrives; that is no failure, so the read
      // is tried again.
      if (errno == EINTR) continue;
      return base::fail(base::errno_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // A file that grew after the look-up is held to the same bound.
    if (bytes.size() > kMaxSetupFileBytes) return base::fail(std::string(kSetupFileTooLarge));
  }
  return bytes;
}

// A name that matches a saved one apart from ASCII case replaces it in place: saving "work" over
// "Work" keeps the list position and takes the new spelling and the current settings.
void save_setup(PersonalHost& host, PersonalData data, const base::json& command) {
  const std::string name = trimmed_name(command);
  if (!is_valid_personal_name(name)) return post_personal_error(host, kBadSetupName);
  const BrowsingSetup current = setup_from_settings(host.settings());
  bool replaced = false;
  for (Preset& p : data.presets) {
    if (base::ascii_iequals(p.name, name)) {
      p.name = name;
      p.setup = current;
      replaced = true;
      break;
    }
  }
  // The number of setups is not checked here; save_personal_file refuses a list that is too long,
  // and the file stays as it was.
  if (!replaced) data.presets.push_back({name, current});
  finish(host, data);
}

void apply_setup(PersonalHost& host, const PersonalData& data, const base::json& command) {
  const std::string name = trimmed_name(command);
  for (const Preset& p : data.presets) {
    if (p.name != name) continue;
    // This must be a copy: host.settings() is a reference changed in place by the next call, and
    // settings_changed needs the old values to compare with.
    const app::Settings before = host.settings();
    apply_setup_to_settings(p.setup, host.settings());
    host.settings_changed(before);
    return;
  }
  post_personal_error(host, kSetupNotFound);
}

// Matches the exact name, unlike saving. A name that is not found is no error: the list is saved
// unchanged and posted again.
void remove_setups(PersonalHost& host, PersonalData data, const base::json& command) {
  const std::string name = trimmed_name(command);
  std::erase_if(data.presets, [&](const Preset& p) { return p.name == name; });
  finish(host, data);
}

void export_setup(PersonalHost& host, const PersonalData& data, const base::json& command) {
  const std::string name = trimmed_name(command);
  auto it = std::find_if(data.presets.begin(), data.presets.end(), [&](const Preset& p) { return p.name == name; });
  if (it == data.presets.end()) return post_personal_error(host, kSetupNotFound);
  // The text is made before the dialog opens, so the export holds the setup as it was when the
  // command came, whatever changes while the dialog is open.
  const std::string text = setup_file_text(*it);
  PersonalHost* h = &host;
  host.dialogs().choose_save_file(
      {"", {std::string(kSetupFileType), {"json"}}, std::string(kSetupFileName)},
      [h, text](std::optional<std::filesystem::path> chosen) {
        if (!chosen) return;
        // Through a temporary sibling: a failed write leaves the file it would replace as it was.
        if (auto s = base::write_file_atomic(*chosen, text); !s) post_personal_error(*h, s.error().to_string());
      });
}

void import_setup(PersonalHost& host) {
  PersonalHost* h = &host;
  host.dialogs().choose_open_file({"", {std::string(kSetupFileType), {"json"}}}, [h](std::optional<std::filesystem::path> chosen) {
    if (!chosen) return;
    auto bytes = read_setup_file(*chosen);
    if (!bytes) return post_personal_error(*h, bytes.error().to_string());
    // Only the form is checked here. An imported name that breaks the naming rules, such as an
    // empty one, is refused later by save_personal_file.
    auto preset = parse_setup_file(*bytes);
    if (!preset) return post_personal_error(*h, preset.error().to_string());
    // The file as it is now: other commands may have changed it while the dialog was open.
    auto data = begin(*h);
    if (!data) return;
    // Import never replaces a saved setup; a name equal apart from ASCII case ends it with an
    // error.
    for (const Preset& p : data->presets)
      if (base::ascii_iequals(p.name, preset->name)) return post_personal_error(*h, kSetupNameTaken);
    data->presets.push_back(std::move(*preset));
    finish(*h, *data);
  });
}

// The pointer leads into `data.workspaces`, so it holds only while that vector lives and is not
// resized.
Workspace* find_workspace(PersonalData& data, std::string_view id) {
  for (Workspace& w : data.workspaces)
    if (w.id == id) return &w;
  return nullptr;
}

void save_workspace(PersonalHost& host, PersonalData data, const base::json& command) {
  const std::string name = trimmed_name(command);
  if (!is_valid_personal_name(name)) return post_personal_error(host, kBadWorkspaceName);
  if (data.workspaces.size() >= kMaxWorkspaces) return post_personal_error(host, kTooManyWorkspaces);
  Workspace ws;
  ws.name = name;
  for (const StripTab& tab : host.strip_tabs()) {
    // Counts the addresses kept, not the tabs seen, so private tabs and pages that cannot be saved
    // use up no room. A workspace may end up with no addresses at all.
    if (ws.urls.size() >= kMaxWorkspaceUrls) break;
    if (tab.is_private || !tab.address || !is_savable_url(*tab.address)) continue;
    ws.urls.push_back(*tab.address);
  }
  // Each random byte becomes two hex digits, so half as many bytes give an id of exactly the
  // length workspaces_valid asks for.
  std::array<uint8_t, kWorkspaceIdDigits / 2> id{};
  if (!base::fill_random(id)) return post_personal_error(host, kRandomUnavailable);
  ws.id = base::hex_encode(id);
  data.workspaces.push_back(std::move(ws));
  finish(host, data);
}

void open_workspace(PersonalHost& host, PersonalData& data, const base::json& command) {
  const Workspace* ws = find_workspace(data, member_text(command, "id"));
  if (!ws) return post_personal_error(host, kWorkspaceNotFound);
  for (const std::string& address : ws->urls) {
    // A host may have become a sign-in host since the address was saved.
    if (is_savable_url(address)) host.open_workspace_page(address);
  }
}

void choose_workspace_folder(PersonalHost& host, PersonalData& data, const base::json& command) {
  // The callback keeps the id, not the workspace found below, because `data` is gone by the time
  // the chooser answers.
  const std::string id = member_text(command, "id");
  if (!find_workspace(data, id)) return post_personal_error(host, kWorkspaceNotFound);
  PersonalHost* h = &host;
  host.dialogs().choose_folder(std::string(kWorkspaceFolderTitle), [h, id](std::optional<std::filesystem::path> chosen) {
    auto again = begin(*h);
    if (!again) return;
    Workspace* ws = find_workspace(*again, id);
    if (!ws) return post_personal_error(*h, kWorkspaceNotFound);  // removed while the chooser was open
    // A cancelled chooser keeps the former folder, but the data is still saved and the list
    // posted.
    if (chosen) ws->project_dir = chosen->string();
    finish(*h, *again);
  });
}

void remove_workspace(PersonalHost& host, PersonalData data, const base::json& command) {
  const std::string id = member_text(command, "id");
  std::erase_if(data.workspaces, [&](const Workspace& w) { return w.id == id; });
  finish(host, data);
}

}  // namespace

void post_personal_error(PersonalHost& host, std::string_view text) {
  host.post_to_chrome({{"type", "personal.error"}, {"message", std::string(text)}});
}

void post_personal_list(PersonalHost& host) {
  auto data = load(host);
  // The chrome gets one fixed notice here instead of the cause of the failed load.
  if (!data) return post_personal_error(host, kListUnreadable);
  host.post_to_chrome(personal_list_message(*data));
}

std::string setup_file_text(const Preset& preset) {
  // The ordered type keeps "name" before "setup" in the written file.
  base::ordered_json file = base::ordered_json::object();
  file["name"] = preset.name;
  file["setup"] = browsing_setup_to_json(preset.setup);
  return base::dump_pretty(file);
}

base::Result<Preset> parse_setup_file(std::string_view text) {
  base::JsonReader reader(text);
  auto preset = parse_preset(reader);
  if (!preset) return preset;
  // parse_preset stops at the end of its object; this refuses any further text after it.
  if (auto s = reader.finish(); !s) return std::unexpected(s.error());
  return preset;
}

void handle_personal_command(PersonalHost& host, const base::json& command) {
  auto data = begin(host);
  if (!data) return;
  const std::string cmd = member_text(command, "cmd");
  // begin has already loaded the file once, so a file that cannot be read is normally reported
  // with its own error before this second load.
  if (cmd == "personal.list") return post_personal_list(host);
  if (cmd == "personal.save") return save_setup(host, std::move(*data), command);
  if (cmd == "personal.apply") return apply_setup(host, *data, command);
  if (cmd == "personal.remove") return remove_setups(host, std::move(*data), command);
  if (cmd == "personal.export") return export_setup(host, *data, command);
  if (cmd == "personal.import") return import_setup(host);
  if (cmd == "personal.workspace.save") return save_workspace(host, std::move(*data), command);
  if (cmd == "personal.workspace.open") return open_workspace(host, *data, command);
  if (cmd == "personal.workspace.folder") return choose_workspace_folder(host, *data, command);
  if (cmd == "personal.workspace.remove") return remove_workspace(host, std::move(*data), command);
  post_personal_error(host, kUnknownSetupAction);
}

}  // namespace quorvel::personal
