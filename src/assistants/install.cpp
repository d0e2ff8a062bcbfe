/*
 * Turns one install or export job into a JSON result and wraps that in the message the chrome
 * receives. An install reads the client's configuration, merges the browser's entry in memory,
 * saves the file only if the text changed, and writes the skill files last. An export asks for a
 * folder and writes the plugin there. A step that fails ends the job with its error, and whatever
 * was saved before it stays on disk.
 */
#include "assistants/install.h"

#include <system_error>

#include "assistants/config_backup.h"
#include "assistants/mcp_entry.h"
#include "assistants/plugin_files.h"
#include "assistants/toml_merge.h"
#include "base/files.h"
#include "base/utf8.h"

namespace quorvel::assistants {
namespace fs = std::filesystem;
using base::Error;
using base::fail;
using base::json;
using base::Result;

namespace {

// The configuration's text; a missing file (or a link to one) is empty.
Result<std::string> read_config_text(const fs::path& path) {
  // A failed existence check, such as a folder that may not be searched, does not count as a
  // missing file. It goes on to the read, so the user gets an error and the configuration is not
  // taken for empty.
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return std::string();
  auto text = base::read_file_limited(path, kMaxConfigBytes);
  if (!text) return fail(text.error().wrapped("Could not read " + path.string()));
  // Checked before either merge sees the text, so a file in another encoding is refused with its
  // path in the message and is not rewritten.
  if (!base::is_valid_utf8(*text)) return fail(Error("Could not read " + path.string(), {"the file is not valid UTF-8 text"}));
  return text;
}

// The executable is looked up before the picker opens, so a failure there does not first make the
// user choose a folder.
Result<json> run_export(const JobServices& services) {
  auto executable = services.executable();
  if (!executable) return fail(executable.error());
  auto chosen = services.pick_folder(kPickerTitle);
  if (!chosen) return fail(chosen.error());
  // Dismissing the picker is a successful outcome that holds only "cancelled", so the chrome gets
  // a "result" and not an "error".
  if (!*chosen) return json{{"cancelled", true}};
  auto root = export_plugin_folder(**chosen, *executable);
  if (!root) return fail(root.error());
  return json{{"path", root->string()}, {"message", kExportedMessage}};
}

// Everything that can be refused about the configuration is settled in memory before the first
// write, so a failed merge leaves the client's file untouched.
Result<json> run_install(const IntegrationJob& job, const JobServices& services) {
  auto executable = services.executable();
  if (!executable) return fail(executable.error());
  auto files = client_files(job.client, services.env);
  if (!files) return fail(files.error());
  // The separate profile needs both a Cursor client and support for it. Other clients get the
  // plain entry.
  bool separate_profile = files->cursor && separate_profile_supported();
  bool client_installed = files->cursor && cursor_installed(services.env);

  auto existing = read_config_text(files->config);
  if (!existing) return fail(existing.error());
  Result<std::string> merged;
  if (files->format == ConfigFormat::Toml) {
    merged = merge_mcp_toml_config(*existing, *executable);
  } else {
    auto entry = mcp_server_entry(*executable, separate_profile);
    if (!entry) return fail(entry.error());
    merged = merge_mcp_json_config(*existing, *entry, files->cursor);
  }
  if (!merged) return fail(merged.error());
  // The comparison is on text, not on values. The JSON merge lays the whole document out anew, so
  // a file that already has the right entry but other indentation still counts as changed and is
  // saved with a backup.
  if (*merged != *existing) {
    if (auto s = backup_config_file(files->config, *merged); !s)
      return fail(s.error().wrapped("Could not save " + files->config.string()));
  }
  int skill_count = 0;
  // Skills come after the configuration is saved. If they fail the job reports an error although
  // the entry is in place, which is why kSkillsFailed says that the configuration was saved.
  if (job.skills && files->skills) {
    if (auto s = install_skill_files(*files->skills); !s) return fail(s.error().wrapped(std::string(kSkillsFailed)));
    skill_count = 4;
  }
  json result{{"path", files->config.string()}, {"skills", skill_count}, {"message", kInstalledMessage}};
  // These two members exist only for Cursor. A missing Cursor does not fail the job: the
  // configuration stays saved and only the message changes.
  if (files->cursor) {
    result["separate_profile"] = separate_profile;
    result["client_installed"] = client_installed;
    if (!client_installed)
      result["message"] = "Configuration saved, but Cursor was not found on this computer. Install Cursor from " +
                          std::string(kCursorDownloadPage) + ", open it once, then enable Quorvel under MCP tools.";
  }
  return result;
}

}  // namespace

Result<json> install_integration(const IntegrationJob& job, const JobServices& services) {
  return job.export_plugin ? run_export(services) : run_install(job, services);
}

// An error "Could not read a.json" with the cause "the file is not valid UTF-8 text" becomes
// "Could not read a.json: the file is not valid UTF-8 text".
std::string error_chain_text(const Error& error) {
  std::string text = error.message;
  for (const std::string& cause : error.causes) text += ": " + cause;
  return text;
}

// Carries either "result" or "error", never both, next to the request number that lets the chrome
// match the answer to its command.
json integration_result_message(const IntegrationJob& job, const Result<json>& outcome) {
  json message{{"type", "integrations.result"}, {"req", request_json(job.req)}, {"client", job.client},
               {"export", job.export_plugin}};
  if (outcome) message["result"] = *outcome;
  else message["error"] = error_chain_text(outcome.error());
  return message;
}

std::optional<uint64_t> request_number(const json& command) {
  auto it = command.find("req");
  if (it == command.end()) return std::nullopt;
  // The unsigned test must come first. is_number_integer is also true for unsigned values, and one
  // above the int64_t maximum would turn negative in the second test and be lost.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

json request_json(std::optional<uint64_t> req) { return req ? json(*req) : json(nullptr); }

}  // namespace quorvel::assistants
