/*
 * Answers which OpenAI model is selected and stores a new choice in the settings. Both paths share
 * one slug check: selected_openai_model applies it when reading, handle_openai_command before it
 * writes. A malformed command is dropped with a line on standard error and gets no reply.
 */
#include "shell/assistants/openai_commands.h"

#include <cstdio>

#include "app/settings.h"
#include "base/env.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "chrome/helpers.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/settings_commit.h"

namespace quorvel::shell {
namespace {

// Plain ASCII ranges, so the locale plays no part and every byte of a multi-byte UTF-8 character
// fails.
bool slug_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

void line(const char* text) { std::fprintf(stderr, "%s\n", text); }

// "req": absent or null is none; otherwise an unsigned 32-bit JSON integer.
bool decode_request(const base::json& command, bool& has, uint32_t& req) {
  has = false;
  req = 0;
  auto it = command.find("req");
  if (it == command.end() || it->is_null()) return true;
  // A signed integer is taken too when it is not negative; -1, 2.5 and a string are refused.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0)) return false;
  uint64_t v = it->get<uint64_t>();
  // 4294967295 still fits; 4294967296 is refused, where the cast below would turn it into 0.
  if (v > UINT32_MAX) return false;
  has = true;
  req = static_cast<uint32_t>(v);
  return true;
}

void answer_models(BrowserContext& ctx, bool has_req, uint32_t req) {
  auto model = selected_openai_model(base::env_var_with_legacy_prefixes("QUORVEL_OPENAI_MODEL"),
                                     ctx.inst->app_state.settings.openai_model);
  base::json msg = {{"type", "openai.models"},
                    {"models", base::json::array()},
                    {"selected", model.slug ? base::json(*model.slug) : base::json(nullptr)},
                    {"default", nullptr},
                    {"locked", model.locked},
                    {"error", "no_key"}};
  post_to_chrome(ctx, chrome::with_request_id(has_req, req, std::move(msg)));
}

}  // namespace

bool is_valid_model_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > kMaxModelSlugBytes) return false;
  for (char c : slug)
    if (!slug_byte(c)) return false;
  return true;
}

SelectedOpenAiModel selected_openai_model(const std::optional<std::string>& env_value,
                                          const std::optional<std::string>& setting) {
  // A value that fails a check is passed over without an error, and the setting then counts,
  // unlocked. " my-model " gives "my-model", locked; "my model" fails on its inner space and falls
  // through.
  if (env_value && base::is_valid_utf8(*env_value)) {
    std::string_view trimmed = base::trim_ascii_isspace(*env_value);
    if (is_valid_model_slug(trimmed)) return {std::string(trimmed), true};
  }
  if (setting && is_valid_model_slug(*setting)) return {*setting, false};
  return {};
}

void handle_openai_command(BrowserContext& ctx, const base::json& command) {
  auto cmd = command.find("cmd");
  // A missing or non-string name becomes empty and so ends as an invalid command.
  std::string name = cmd != command.end() && cmd->is_string() ? cmd->get<std::string>() : std::string();
  if (name == "openai.models") {
    bool has_req = false;
    uint32_t req = 0;
    if (!decode_request(command, has_req, req)) return line("ignored openai command: invalid");
    return answer_models(ctx, has_req, req);
  }
  if (name != "openai.set_model") return line("ignored openai command: invalid");
  auto slug = command.find("slug");
  if (slug == command.end() || !slug->is_string()) return line("ignored openai command: invalid");
  std::string text = slug->get<std::string>();
  std::string_view trimmed = base::trim_ascii_isspace(text);
  // Copied before the change, because the commit is handed the old settings beside the context
  // that holds the new ones.
  app::Settings before = ctx.inst->app_state.settings;
  // A blank slug clears the choice. A choice made while the environment holds a valid model is
  // stored, but the answer keeps showing the environment's.
  if (trimmed.empty())
    ctx.inst->app_state.settings.openai_model.reset();
  else if (is_valid_model_slug(trimmed))
    ctx.inst->app_state.settings.openai_model = std::string(trimmed);
  else
    return line("ignored openai.set_model: invalid slug");
  commit_changed_settings(ctx, before);
}

}  // namespace quorvel::shell
