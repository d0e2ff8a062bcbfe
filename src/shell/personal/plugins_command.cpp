#include "shell/personal/plugins_command.h"

#include "app/plugin_package.h"
#include "base/files.h"
#include "base/json_reader.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/instance_dialogs.h"
#include "shell/core/settings_commit.h"

namespace quorvel::shell {

namespace {

// A package from its JSON text: one value and nothing after it, no key twice, then the package's own
// rules. Any failure is the same for the user.
std::optional<app::PluginPackage> supported_package(std::string_view text) {
  auto value = base::parse_strict_json(text);
  if (!value) return std::nullopt;
  auto package = app::parse_plugin_package(*value);
  if (!package || !app::is_valid_package(*package)) return std::nullopt;
  return std::move(*package);
}

void import_package(BrowserContext& ctx, platform::FileDialogs& dialogs) {
  BrowserContext* c = &ctx;
  dialogs.choose_open_file(
      {std::string(kPluginDialogTitle), {std::string(kPluginFileType), {"quorvel-plugin", "json"}}},
      [c](std::optional<std::filesystem::path> chosen) {
        if (!chosen) return;
        // Opened by what it is: a FIFO picked in the dialog is refused instead of blocking the loop.
        auto text = base::read_file_limited(*chosen, kMaxPluginFileBytes);
        std::optional<app::PluginPackage> package;
        if (text) package = supported_package(*text);
        if (!package) return post_toast(*c, kPluginUnreadable, "error");
        post_to_chrome(*c, base::ordered_json{{"type", "plugins.preview"}, {"package", app::package_to_json(*package)}});
      });
}

void install_package(BrowserContext& ctx, std::string_view body) {
  // The command itself is read strictly, so the package inside it is too.
  auto command = base::parse_strict_json(body);
  if (!command || !command->is_object()) return;
  auto member = command->find("package");
  const base::ordered_json package_value = member == command->end() ? base::ordered_json(nullptr) : *member;
  auto package = app::parse_plugin_package(package_value);
  if (!package || !app::is_valid_package(*package)) return;
  (void)apply_plugin_package(ctx, *package);
}

void remove_package(BrowserContext& ctx, const base::ordered_json& command) {
  app::Settings& s = ctx.inst->app_state.settings;
  const app::Settings previous = s;
  auto id = command.find("id");
  const std::string which = id != command.end() && id->is_string() ? id->get<std::string>() : std::string();
  if (which == app::kCodingSessionPluginId) {
    s.coding_session_plugin.reset();
  } else if (which == app::kQwenChatPluginId) {
    s.qwen_chat_plugin.reset();
    s.qwen_chat_enabled = false;
  } else {
    s.browser_plugin.reset();
    s.streaming_mode = false;
    s.streaming_cover = true;
    s.streaming_channel.clear();
  }
  commit_settings(ctx, previous);
}

}  // namespace

void handle_plugins_command(BrowserContext& ctx, std::string_view body, platform::FileDialogs& dialogs) {
  auto command = base::parse_strict_json(body);
  if (!command || !command->is_object()) return;
  auto cmd = command->find("cmd");
  if (cmd == command->end() || !cmd->is_string()) return;
  const std::string name = cmd->get<std::string>();
  if (name == "plugins.import") return import_package(ctx, dialogs);
  if (name == "plugins.install") return install_package(ctx, body);
  if (name == "plugins.remove") return remove_package(ctx, *command);
  // Any other action, "plugins.preview" sent back included, is ignored.
}

void install_plugins_commands(BrowserContext& ctx, std::shared_ptr<platform::FileDialogs> dialogs) {
  ctx.handlers.raw_namespaces["plugins"] = [dialogs](BrowserContext& c, std::string_view body) {
    InstanceDialogs in_instance(c, c.current_instance, dialogs);
    handle_plugins_command(c, body, in_instance);
  };
}

}  // namespace quorvel::shell
