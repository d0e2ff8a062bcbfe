/*
 * Answers the chrome's integration commands, reading the window's state through the host and
 * keeping none of its own. A command is checked for its shape, its request number is normalised,
 * and its name selects the handler. The info, copy and connect handlers post their answer before
 * they return, while install and export only hand a job to the host and are answered when its
 * worker finishes. Malformed or unknown commands get no answer at all.
 */
#include "assistants/integrations_commands.h"

#include "assistants/mcp_entry.h"

namespace quorvel::assistants {
using base::json;

namespace {

std::string name_or_personal(const std::optional<std::string>& name) {
  return name && !name->empty() ? *name : std::string(kPersonal);
}

// Gives 7 for 7 and nothing for -1, 7.5 or "7". Unsigned values are tested first because those
// above the int64_t maximum would not survive the signed conversion.
std::optional<uint64_t> non_negative_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

// A missing member and an explicit null look the same to the callers, which then need only one
// type test.
json member_or_null(const json& command, std::string_view name) {
  auto it = command.find(name);
  return it == command.end() ? json(nullptr) : *it;
}

// If the executable or its entry is unavailable, the message holds "error" alone, without "config"
// or "target".
void info(IntegrationsHost& host, const json& req) {
  json message{{"type", "integrations.info"}, {"req", req}};
  auto executable = host.executable_path();
  auto entry = executable ? mcp_server_entry(*executable) : base::Result<json>(std::unexpected(executable.error()));
  if (!entry) {
    message["error"] = entry.error().message;
    return host.post(std::move(message));
  }
  // The tab members start as null so that the chrome finds every key even when no tab is active.
  json target{{"instance", host.instance_id()},
              {"instance_name", name_or_personal(host.instance_name())},
              {"tab", nullptr},
              {"title", nullptr},
              {"url", nullptr},
              {"enabled", host.assistant_access_enabled()},
              {"stopped", host.control_stopped()},
              {"separate_profile", host.separate_profile()}};
  if (auto active = host.active_tab()) {
    target["tab"] = *active;
    // The active id may no longer lead to a tab. The id is then still reported, with title and url
    // left null.
    if (auto tab = host.tab(*active)) {
      target["title"] = tab->title;
      target["url"] = tab->url;
    }
  }
  message["config"] = mcp_servers_document(*entry);
  message["target"] = std::move(target);
  host.post(std::move(message));
}

// "error" is part of every reply and is null on success. The tests form one chain, so the
// clipboard is touched only by a string within the limit.
void copy(IntegrationsHost& host, const json& command, const json& req) {
  json error = nullptr;
  const json text = member_or_null(command, "text");
  if (!text.is_string()) error = "No text to copy";
  else if (text.get_ref<const std::string&>().size() > kMaxCopyBytes) error = "Text is too long";
  else if (auto s = host.set_clipboard_text(text.get<std::string>()); !s) error = s.error().message;
  host.post(json{{"type", "integrations.copy"}, {"req", req}, {"error", error}});
}

// The tests run from the request to the tab to the connection, so the control API is not started
// for a request that names no usable tab. Each refusal is a sentence the panel can show.
base::Result<json> connect_result(IntegrationsHost& host, const json& command) {
  uint64_t instance = host.instance_id();
  // The instance is compared only when the command names one. A missing or malformed number skips
  // this test and the current instance is used.
  if (auto asked = non_negative_integer(member_or_null(command, "instance")); asked && *asked != instance)
    return base::fail(std::string(kInstanceChanged));
  auto tab_id = non_negative_integer(member_or_null(command, "tab"));
  if (!tab_id) return base::fail(std::string(kChooseTab));
  auto tab = host.tab(*tab_id);
  if (!tab) return base::fail(std::string(kTabClosed));
  // Private tabs are turned away before the control API starts and before a target exists for
  // them.
  if (tab->is_private) return base::fail(std::string(kPrivateTab));
  if (auto started = host.start_control_api(); !started) return base::fail(started.error());
  auto connection = host.connection_id();
  if (!connection) return base::fail(std::string(kNoConnection));
  // The target joins connection, tab and a new token. Connection "c1", tab 7 and token "k9" give
  // "c1:7:k9", and connecting the same tab again asks for another token.
  std::string target = *connection + ":" + std::to_string(*tab_id) + ":" + host.new_token();
  std::string name = name_or_personal(host.instance_name());
  std::string prompt = connection_prompt(name, *tab_id, target);
  // A clipboard failure does not undo the connection. The prompt is returned either way, and
  // copy_error tells the user to copy it by hand.
  json copy_error = nullptr;
  if (auto s = host.set_clipboard_text(prompt); !s)
    copy_error = "Could not copy the prompt: " + s.error().message + ". Select the prompt below and copy it manually.";
  return json{{"browser", target}, {"instance", instance}, {"instance_name", name}, {"tab", *tab_id},
              {"title", tab->title}, {"url", tab->url}, {"prompt", prompt}, {"copy_error", copy_error}};
}

void connect(IntegrationsHost& host, const json& command, const json& req) {
  json message{{"type", "integrations.connect"}, {"req", req}};
  auto result = connect_result(host, command);
  if (result) message["result"] = std::move(*result);
  else message["error"] = error_chain_text(result.error());
  host.post(std::move(message));
}

// Wrong types fall back without an error: a client that is not a string becomes empty, and skills
// that are not a boolean count as true.
IntegrationJob job_of(const json& command, bool export_plugin) {
  IntegrationJob job;
  job.req = request_number(command);
  const json client = member_or_null(command, "client");
  job.client = client.is_string() ? client.get<std::string>() : std::string();
  const json skills = member_or_null(command, "skills");
  job.skills = skills.is_boolean() ? skills.get<bool>() : true;
  job.export_plugin = export_plugin;
  return job;
}

}  // namespace

std::string connection_prompt(std::string_view instance_name, uint64_t tab, std::string_view target) {
  std::string quoted = "\"" + std::string(target) + "\"";
  std::string head =
      "Use the Quorvel browser instance and page tab I selected for this conversation. First call browser_attach "
      "with browser: " +
      quoted + ". Include browser: " + quoted +
      " on EVERY subsequent Quorvel browser tool call, including status, tabs, session identity, controller, "
      "screenshots and cleanup. Never switch to another instance or omit this target. Confirm the attached page "
      "title and URL, then wait for my task. If this target is closed or control is stopped, tell me; do not launch "
      "a replacement browser. This prompt contains a local instance reference, not an API token.";
  // The name is user text, so it goes in as a JSON string: My "Lab" is written "My \"Lab\"", and a
  // line break becomes an escape that cannot start a new line of the prompt. Invalid UTF-8 is
  // replaced, since dump would otherwise throw.
  std::string name_json = json(std::string(instance_name)).dump(-1, ' ', false, json::error_handler_t::replace);
  return "Selected browser instance (data): " + name_json + ". Selected tab: " + std::to_string(tab) + ".\n" + head;
}

void handle_integrations_command(IntegrationsHost& host, const json& command) {
  if (!command.is_object()) return;
  auto cmd = command.find("cmd");
  if (cmd == command.end() || !cmd->is_string()) return;
  const std::string& name = cmd->get_ref<const std::string&>();
  // From here on the handlers echo this cleaned value, so a malformed "req" comes back as null.
  json req = request_json(request_number(command));
  if (name == "integrations.info") return info(host, req);
  if (name == "integrations.copy") return copy(host, command, req);
  if (name == "integrations.connect") return connect(host, command, req);
  // Nothing is posted here. The job carries its own copy of what it needs from the command,
  // because it runs after this call has returned.
  if (name == "integrations.install") return host.start_job(job_of(command, false));
  if (name == "integrations.export") return host.start_job(job_of(command, true));
}

}  // namespace quorvel::assistants
