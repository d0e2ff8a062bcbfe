#include "localai/canvas_commands.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/settings.h"
#include "localai/canvas_format.h"
#include "localai/canvas_workers.h"
#include "localai/ollama_client.h"
#include "localai/qwen_plugin.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::localai {

using base::ordered_json;

namespace {

constexpr uint64_t kMaxWholeRequestId = 9007199254740991ull;  // 2^53 - 1
constexpr std::size_t kMaxTextRequestIdBytes = 128;

// The texts users are meant to read; every other error is logged and replaced.
constexpr std::array<std::string_view, 26> kUserTexts = {
    "Enter a canvas prompt",
    "Invalid appearance value.",
    "Canvas generation stopped",
    "Could not open the canvas.",
    "Canvas request is too large",
    "Canvas generation timed out",
    "Canvas model listing is busy",
    "Canvas document exceeds 32 KiB",
    "Canvas response exceeds 128 KiB",
    "Could not save canvas appearance",
    "The local model returned no canvas",
    "Choose an installed local Ollama model",
    "Could not verify an installed local model",
    "The local model did not finish the canvas",
    "Enable the Qwen chat plugin to use canvas",
    "Enable the Qwen chat plugin to open canvas",
    "Local inference is busy. Retry when it finishes.",
    "Enable the Qwen chat plugin to list canvas models",
    "The selected Ollama model is not installed locally",
    "Enable the Qwen chat plugin to save canvas appearance",
    "Canvas appearance cannot be saved in private browsing",
    "Enable the Qwen chat plugin to change canvas appearance",
    "Choose an installed local model with completion capability",
    "Canvas generation is busy; wait for the previous request to finish",
    "Local canvas generation failed. Check the selected installed model.",
    "The model returned an unsupported or oversized UI document. Try a simpler request.",
};

std::string_view reply_type_of(std::string_view cmd) {
  if (cmd == "canvas.save" || cmd == "canvas.restore") return "canvas.saved";
  if (cmd == "canvas.sync" || cmd == "canvas.undo" || cmd == "canvas.release" || cmd == "canvas.appearance")
    return "canvas.appearance";
  if (cmd == "canvas.open") return "canvas.open.error";
  if (cmd == "canvas.models") return "canvas.models";
  return "canvas.result";
}

std::string_view replacement_text(std::string_view cmd) {
  if (cmd == "canvas.open") return "Could not open the canvas.";
  if (cmd == "canvas.save" || cmd == "canvas.restore") return "Could not save canvas appearance";
  if (cmd == "canvas.sync" || cmd == "canvas.undo" || cmd == "canvas.release" || cmd == "canvas.appearance")
    return "Invalid appearance value.";
  if (cmd == "canvas.models") return "Could not verify an installed local model";
  return "Local canvas generation failed. Check the selected installed model.";
}

// The saved layout when it passes the check.
std::optional<ordered_json> usable_saved(const std::optional<ordered_json>& saved) {
  if (saved && app::parse_canvas_layout(*saved)) return saved;
  return std::nullopt;
}

void fill_unset_layout(CanvasState& state, const std::optional<ordered_json>& saved) {
  if (!state.layout) state.layout = usable_saved(saved).value_or(ordered_json::object());
}

ordered_json appearance_message(const CanvasState& state) {
  ordered_json m = ordered_json::object();
  m["type"] = "canvas.appearance";
  m["layout"] = state.layout ? *state.layout : ordered_json(nullptr);
  m["previous"] = state.previous_layout ? *state.previous_layout : ordered_json(nullptr);
  return m;
}

ordered_json with_req(ordered_json message, const ordered_json& req) {
  message["req"] = req;
  return message;
}

using Keys = std::initializer_list<std::string_view>;

base::Status check_keys(const ordered_json& command, Keys allowed, Keys required) {
  return check_canvas_fields(command, allowed, required);
}

base::Status plugin_check(const CanvasHost& host, std::string_view text) {
  if (!qwen_chat_plugin_ready(host.settings())) return base::fail(std::string(text));
  return {};
}

base::Status generate(CanvasHost& host, const ordered_json& command, const ordered_json& req,
                      const CanvasWorkers& workers) {
  if (auto s = plugin_check(host, "Enable the Qwen chat plugin to use canvas"); !s) return s;
  if (auto s = check_keys(command, {"cmd", "req", "model", "prompt", "current"}, {"cmd", "req", "model", "prompt"}); !s)
    return s;
  if (auto s = check_canvas_request_id(command["req"]); !s) return s;
  const auto& model = command["model"];
  if (auto s = check_canvas_text(model, kMaxModelTagBytes); !s) return s;
  const auto& tag = model.get_ref<const std::string&>();
  if (!is_valid_model_tag(tag) || is_cloud_model_tag(tag)) return base::fail("Choose an installed local Ollama model");
  const auto& prompt = command["prompt"];
  if (auto s = check_canvas_text(prompt, 1500); !s) return s;
  if (text::trim_white_space(prompt.get_ref<const std::string&>()).empty()) return base::fail("Enter a canvas prompt");
  std::optional<ordered_json> current;
  if (auto it = command.find("current"); it != command.end() && !it->is_null()) {
    if (auto s = check_canvas_document(*it); !s) return s;
    current = *it;
  }
  CanvasState& state = host.canvas_state();
  if (state.pending_request) return base::fail("Canvas generation is busy; wait for the previous request to finish");
  CanvasFlag flag = new_canvas_flag();
  state.pending_request = req;
  state.generation_cancel = flag;
  CanvasGenerationJob job{host.instance_task_poster(), tag, prompt.get<std::string>(), std::move(current), req, flag};
  auto run = workers.generate;
  if (auto started = workers.start("canvas-local", [run, job = std::move(job)]() mutable { run(std::move(job)); });
      !started) {
    clear_pending_canvas_generation(host.canvas_state(), flag);
    return started;
  }
  return {};
}

base::Status list_models(CanvasHost& host, const ordered_json& command, const ordered_json& req,
                         const CanvasWorkers& workers) {
  if (auto s = check_keys(command, {"cmd", "req"}, {"cmd", "req"}); !s) return s;
  if (auto s = plugin_check(host, "Enable the Qwen chat plugin to list canvas models"); !s) return s;
  CanvasState& state = host.canvas_state();
  if (state.listing_cancel) return base::fail("Canvas model listing is busy");
  CanvasFlag flag = new_canvas_flag();
  state.listing_cancel = flag;
  CanvasListingJob job{host.instance_task_poster(), req, flag};
  auto run = workers.list;
  if (auto started = workers.start("canvas-models", [run, job = std::move(job)]() mutable { run(std::move(job)); });
      !started) {
    if (host.canvas_state().listing_cancel == flag) host.canvas_state().listing_cancel.reset();
    return started;
  }
  return {};
}

base::Status handle_canvas_command(CanvasHost& host, const ordered_json& command, const ordered_json& req,
                                   const CanvasWorkers& workers) {
  std::string cmd = command.is_object() && command.contains("cmd") && command["cmd"].is_string()
                        ? command["cmd"].get<std::string>()
                        : std::string();
  const auto& saved = host.settings().canvas_layout;
  CanvasState& state = host.canvas_state();
  if (cmd == "canvas.generate") return generate(host, command, req, workers);
  if (cmd == "canvas.models") return list_models(host, command, req, workers);
  if (cmd == "canvas.open") {
    if (auto s = check_keys(command, {"cmd", "req"}, {"cmd", "req"}); !s) return s;
    if (auto s = plugin_check(host, "Enable the Qwen chat plugin to open canvas"); !s) return s;
    host.post_canvas_open(req);
    return {};
  }
  if (cmd == "canvas.save") {
    if (auto s = check_keys(command, {"cmd", "req", "layout"}, {"cmd", "req", "layout"}); !s) return s;
    if (auto s = plugin_check(host, "Enable the Qwen chat plugin to save canvas appearance"); !s) return s;
    auto is_private = host.active_tab_private();
    if (!is_private || *is_private) return base::fail("Canvas appearance cannot be saved in private browsing");
    const auto& layout = command["layout"];
    if (auto s = app::parse_canvas_layout(layout); !s) return s;
    if (auto s = host.store_canvas_layout(layout); !s) return s;
    ordered_json m = ordered_json::object();
    m["type"] = "canvas.saved";
    m["req"] = req;
    m["layout"] = layout;
    host.post_to_chrome(std::move(m));
    return {};
  }
  if (cmd == "canvas.appearance") {
    if (auto s = check_keys(command, {"cmd", "req", "layout"}, {"cmd", "req", "layout"}); !s) return s;
    if (auto s = plugin_check(host, "Enable the Qwen chat plugin to change canvas appearance"); !s) return s;
    const auto& layout = command["layout"];
    if (auto s = app::parse_canvas_layout(layout); !s) return s;
    fill_unset_layout(state, saved);
    state.previous_layout = std::move(state.layout);
    state.layout = layout;
    host.post_to_chrome(with_req(appearance_message(state), req));
    return {};
  }
  if (cmd == "canvas.sync") {
    if (auto s = check_keys(command, {"cmd", "req"}, {"cmd", "req"}); !s) return s;
    host.post_to_chrome(with_req(build_canvas_appearance_message(state, saved), req));
    return {};
  }
  if (cmd == "canvas.undo") {
    if (auto s = check_keys(command, {"cmd", "req"}, {"cmd", "req"}); !s) return s;
    host.post_to_chrome(with_req(undo_canvas_appearance(state, saved), req));
    return {};
  }
  if (cmd == "canvas.release") {
    if (auto s = check_keys(command, {"cmd", "req", "field"}, {"cmd", "req", "field"}); !s) return s;
    const auto& field = command["field"];
    if (!field.is_string()) return base::fail("Invalid canvas appearance field");
    auto message = release_canvas_appearance_field(state, field.get_ref<const std::string&>(), saved);
    if (!message) return base::fail(message.error());
    host.post_to_chrome(with_req(std::move(*message), req));
    return {};
  }
  if (cmd == "canvas.restore") {
    if (auto s = check_keys(command, {"cmd", "req"}, {"cmd", "req"}); !s) return s;
    if (auto s = host.store_canvas_layout(std::nullopt); !s) return s;
    CanvasState& st = host.canvas_state();
    st.layout = ordered_json::object();
    st.previous_layout.reset();
    host.post_to_chrome(with_req(appearance_message(st), req));
    ordered_json m = ordered_json::object();
    m["type"] = "canvas.saved";
    m["req"] = req;
    m["layout"] = nullptr;
    host.post_to_chrome(std::move(m));
    return {};
  }
  if (cmd == "canvas.cancel") {
    if (auto s = check_keys(command, {"cmd", "req"}, {"cmd"}); !s) return s;
    bool matches = !command.contains("req") || (state.pending_request && *state.pending_request == command["req"]);
    if (matches) cancel_canvas_work(state);
    return {};
  }
  return base::fail("Unknown canvas command");
}

}  // namespace

CanvasWorkers default_canvas_workers() {
  CanvasWorkers w;
  w.generate = [](CanvasGenerationJob job) { run_canvas_generation(std::move(job)); };
  w.list = [](CanvasListingJob job) { run_canvas_model_listing(std::move(job)); };
  w.start = [](const char* name, std::function<void()> body) -> base::Status {
    try {
      std::thread t([name = std::string(name), body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.c_str());
        body();
      });
      t.detach();
      return {};
    } catch (const std::system_error& e) {
      return base::fail(e.what());
    }
  };
  return w;
}

base::Status check_canvas_request_id(const ordered_json& req) {
  if (req.is_number_unsigned() && req.get<uint64_t>() <= kMaxWholeRequestId) return {};
  if (req.is_string()) {
    const auto& s = req.get_ref<const std::string&>();
    bool clean = !s.empty() && s.size() <= kMaxTextRequestIdBytes;
    text::for_each_char(s, [&](char32_t c) { clean = clean && c >= 0x20 && !(c >= 0x7F && c <= 0x9F); });
    if (clean) return {};
  }
  return base::fail("Invalid canvas request ID");
}

ordered_json build_canvas_error_reply(std::string_view reply_type, std::string_view command, const ordered_json& req,
                                      std::string_view error) {
  std::string_view text = error;
  if (std::find(kUserTexts.begin(), kUserTexts.end(), error) == kUserTexts.end()) {
    std::fprintf(stderr, "canvas: %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
                 static_cast<int>(error.size()), error.data());
    text = replacement_text(command);
  }
  ordered_json m = ordered_json::object();
  m["type"] = reply_type;
  m["req"] = req;
  m["error"] = text;
  if (reply_type == "canvas.models") m["models"] = ordered_json::array();
  return m;
}

void handle_canvas_message(CanvasHost& host, const ordered_json& command, const CanvasWorkers& workers) {
  std::string cmd = command.is_object() && command.contains("cmd") && command["cmd"].is_string()
                        ? command["cmd"].get<std::string>()
                        : std::string();
  std::string_view reply_type = reply_type_of(cmd);
  ordered_json req = nullptr;
  bool has_req = command.is_object() && command.contains("req");
  if (has_req && check_canvas_request_id(command["req"])) {
    req = command["req"];
  } else if (!(cmd == "canvas.cancel" && command.is_object() && !has_req)) {
    host.post_to_chrome(build_canvas_error_reply(reply_type, cmd, nullptr, "Invalid canvas request ID"));
    return;
  }
  if (auto done = handle_canvas_command(host, command, req, workers); !done)
    host.post_to_chrome(build_canvas_error_reply(reply_type, cmd, req, done.error().to_string()));
}

void handle_canvas_message(CanvasHost& host, const base::json& command, const CanvasWorkers& workers) {
  handle_canvas_message(host, ordered_json::parse(base::dump_compact(command)), workers);
}

ordered_json build_canvas_appearance_message(CanvasState& state, const std::optional<ordered_json>& saved) {
  fill_unset_layout(state, saved);
  return appearance_message(state);
}

ordered_json undo_canvas_appearance(CanvasState& state, const std::optional<ordered_json>& saved) {
  fill_unset_layout(state, saved);
  if (state.previous_layout) {
    state.layout = std::move(state.previous_layout);
    state.previous_layout.reset();
  }
  return appearance_message(state);
}

base::Result<ordered_json> release_canvas_appearance_field(CanvasState& state, std::string_view field,
                                                           const std::optional<ordered_json>& saved) {
  if (field != "tabs" && field != "theme") return base::fail("Unsupported canvas appearance field");
  fill_unset_layout(state, saved);
  for (auto* layout : {&state.layout, &state.previous_layout})
    if (*layout && (*layout)->is_object()) (*layout)->erase(std::string(field));
  return appearance_message(state);
}

void clear_pending_canvas_generation(CanvasState& state, const CanvasFlag& flag) {
  if (state.pending_request && state.generation_cancel == flag) {
    state.pending_request.reset();
    state.generation_cancel.reset();
  }
}

void cancel_canvas_work(CanvasState& state) {
  if (state.pending_request && state.generation_cancel) state.generation_cancel->store(true);
  if (state.listing_cancel) state.listing_cancel->store(true);
}

}  // namespace quorvel::localai
