#include "shell/session/session_pane.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/plugin_package.h"
#include "shell/core/chrome_queue.h"
#include "shell/session/claude_pane.h"
#include "verdict/gate_seam.h"

namespace quorvel::shell {
namespace {

using base::json;

struct AllowedMethod {
  std::string_view method;
  std::array<std::string_view, 5> keys;
};
// The requests the pane may make, each with the "params" keys it may carry.
constexpr std::array<AllowedMethod, 7> kAllowedMethods = {{
    {"thread/list", {"limit", "cursor", "sortKey", "sourceKinds", "useStateDbOnly"}},
    {"thread/read", {"threadId", "includeTurns"}},
    {"thread/resume", {"threadId", "excludeTurns"}},
    {"thread/turns/list", {"threadId", "cursor", "limit", "itemsView", "sortDirection"}},
    {"thread/items/list", {"threadId", "turnId", "cursor", "limit", "sortDirection"}},
    {"turn/start", {"threadId", "input"}},
    {"turn/interrupt", {"threadId", "turnId"}},
}};
constexpr std::size_t kMinRequestIdBytes = 5;
constexpr std::size_t kMaxRequestIdBytes = 64;
constexpr std::size_t kMaxThreadIdBytes = 160;

std::shared_ptr<SessionPaneHost>& installed_host() {
  static std::shared_ptr<SessionPaneHost> host;
  return host;
}

const AllowedMethod* allowed_method(std::string_view method) {
  for (const AllowedMethod& m : kAllowedMethods)
    if (m.method == method) return &m;
  return nullptr;
}

const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

void drop_connection(SessionPane& pane) {
  if (!pane.connection) return;
  close_codex_connection(*pane.connection);
  pane.connection.reset();
}

void hide_page(SessionPane& pane) {
  if (pane.page) pane.page->set_visible(false);
}

base::Status connect(BrowserContext& ctx, SessionPane& pane, const json& command) {
  const std::string* mode_text = text_member(command, "mode");
  std::string mode = mode_text ? *mode_text : "shared";
  const std::string* socket_text = text_member(command, "socket");
  std::optional<std::string> socket = socket_text ? std::optional<std::string>(*socket_text) : std::nullopt;
  pane.page_shown = false;
  hide_page(pane);
  ++pane.generation;
  drop_connection(pane);
  if (mode != "shared" && mode != "history") return base::fail("Choose a shared session or local history.");
  auto& host = installed_host();
  if (!host) return base::fail(std::string(kCodexNotFound));
  CodexStart start;
  start.mode = mode;
  start.socket = std::move(socket);
  start.generation = pane.generation;
  start.proxy = ctx.inst->event_proxy;
  start.sink = [](BrowserContext& c, uint64_t generation, const json& event) { deliver_codex_event(c, generation, event); };
  auto connection = host->start_codex(ctx, std::move(start));
  if (!connection) return std::unexpected(connection.error());
  pane.connection = std::move(*connection);
  return {};
}

base::Status check_request(const json& message, std::string_view method) {
  const AllowedMethod* allowed = allowed_method(method);
  if (allowed == nullptr) return base::fail("Unsupported session action.");
  const std::string* id = text_member(message, "id");
  if (id == nullptr || id->size() < kMinRequestIdBytes || id->size() > kMaxRequestIdBytes || !id->starts_with("pane-"))
    return base::fail("Invalid session request.");
  const json* params = member(message, "params");
  if (method != "thread/list") {
    const std::string* thread = params != nullptr && params->is_object() ? text_member(*params, "threadId") : nullptr;
    if (thread == nullptr || thread->empty() || thread->size() > kMaxThreadIdBytes)
      return base::fail("Choose a session first.");
  }
  if (params == nullptr || !params->is_object()) return base::fail("Invalid session parameters.");
  for (const auto& [key, value] : params->items()) {
    (void)value;
    bool known = false;
    for (std::string_view k : allowed->keys) known = known || (!k.empty() && k == key);
    if (!known) return base::fail("Unsupported session parameters.");
  }
  return {};
}

bool generation_matches(const json* generation, uint64_t current) {
  if (generation == nullptr) return false;
  if (generation->is_number_unsigned()) return generation->get<uint64_t>() == current;
  if (generation->is_number_integer()) {
    int64_t v = generation->get<int64_t>();
    return v >= 0 && static_cast<uint64_t>(v) == current;
  }
  return false;
}

base::Status send_rpc(SessionPane& pane, const json& command) {
  if (!generation_matches(member(command, "generation"), pane.generation))
    return base::fail("Session connection changed. Reconnect to continue.");
  if (!pane.connection) return base::fail("Connect Codex first.");
  const json* found = member(command, "message");
  json message = found ? *found : json();
  {
    std::lock_guard lock(pane.connection->pending->lock);
    if (message.dump().size() > kMaxSessionMessageBytes) return base::fail("Session message is too large.");
    const std::string* method = message.is_object() ? text_member(message, "method") : nullptr;
    if (method != nullptr) {
      if (auto st = check_request(message, *method); !st) return st;
    } else {
      const json* id = message.is_object() ? member(message, "id") : nullptr;
      if (id == nullptr || id->is_null() || !pane.connection->pending->ids.contains(id->dump()))
        return base::fail("This approval is no longer pending.");
      if (member(message, "result") == nullptr) return base::fail("Invalid session response.");
    }
  }
  if (!pane.connection->outgoing.send(CodexOutgoing{std::move(message)})) return base::fail(std::string(kSessionBusy));
  return {};
}

base::Status open_claude(BrowserContext& ctx, SessionPane& pane, const json& command) {
  const std::string* url_text = text_member(command, "url");
  auto link = claude_remote_control_link(url_text ? std::string_view(*url_text) : std::string_view());
  if (!link) return base::fail(std::string(kClaudeLinkRefused));
  pane.page_shown = true;
  if (!pane.page) {
    auto& host = installed_host();
    if (!host) return base::fail("The session page could not be opened.");
    PaneViewport bounds = pane.viewport.value_or(PaneViewport{0, 0, 1, 1});
    auto page = host->build_page(ctx, *link, bounds);
    if (!page) return std::unexpected(page.error());
    pane.page = std::move(*page);
  } else if (auto st = pane.page->load(*link); !st) {
    return st;
  }
  pane.page->set_visible(pane_page_visible(ctx));
  post_to_chrome(ctx, json{{"type", "session.claude_opened"}});
  return {};
}

// A JSON number as a coordinate: finite, not negative (negative zero passes), at most 32,768.
std::optional<double> coordinate(const json& command, std::string_view key) {
  const json* v = member(command, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d) || d < 0 || d > kMaxPaneCoordinate) return std::nullopt;
  return d;
}

void place(BrowserContext& ctx, SessionPane& pane, const json& command) {
  auto x = coordinate(command, "x"), y = coordinate(command, "y");
  auto width = coordinate(command, "width"), height = coordinate(command, "height");
  if (!x || !y || !width || !height) return;
  if (*width >= 1 && *height >= 1) pane.viewport = PaneViewport{*x, *y, *width, *height};
  else pane.viewport.reset();
  if (!pane.page) return;
  if (pane.viewport) pane.page->set_bounds(*pane.viewport);
  pane.page->set_visible(pane_page_visible(ctx));
}

}  // namespace

SessionPane::~SessionPane() { drop_connection(*this); }

void set_session_pane_host(std::shared_ptr<SessionPaneHost> host) { installed_host() = std::move(host); }

SessionPane& session_pane(BrowserContext& ctx) {
  if (!ctx.inst->session_pane) ctx.inst->session_pane = std::make_shared<SessionPane>();
  return *ctx.inst->session_pane;
}

bool coding_session_installed(const app::Settings& settings) {
  const auto& p = settings.coding_session_plugin;
  return p && app::is_valid_package(*p) && p->id == app::kCodingSessionPluginId && p->coding_sessions &&
         !p->local_chat && !p->streaming_privacy && p->actions.empty();
}

bool pane_streaming_cover(const app::Settings& settings) {
  const auto& p = settings.browser_plugin;
  return verdict::streaming_privacy_active(settings) && p && p->streaming_privacy && !p->local_chat &&
         !p->coding_sessions;
}

bool pane_page_visible(BrowserContext& ctx) {
  const SessionPane& pane = session_pane(ctx);
  return pane.viewport.has_value() && pane.page_shown && !ctx.chrome_overlay_open &&
         !pane_streaming_cover(ctx.inst->app_state.settings);
}

void update_pane_visibility(BrowserContext& ctx) {
  // A parked instance's page never shows: it would lie over the current instance's window content.
  for (auto& [id, entry] : ctx.instances) {
    (void)id;
    if (entry.state && entry.state->session_pane && entry.state->session_pane->page)
      entry.state->session_pane->page->set_visible(false);
  }
  if (!ctx.inst->session_pane || !ctx.inst->session_pane->page) return;
  ctx.inst->session_pane->page->set_visible(pane_page_visible(ctx));
}

base::Status run_session_command(BrowserContext& ctx, const json& command) {
  const std::string* cmd_text = text_member(command, "cmd");
  std::string_view cmd = cmd_text ? std::string_view(*cmd_text) : std::string_view();
  SessionPane& pane = session_pane(ctx);
  bool ungated = cmd == "session.disconnect_codex" || cmd == "session.hide_page" || cmd == "session.close";
  if (!ungated && !coding_session_installed(ctx.inst->app_state.settings))
    return base::fail(std::string(kSessionPluginMissing));
  if (cmd == "session.connect") return connect(ctx, pane, command);
  if (cmd == "session.rpc") return send_rpc(pane, command);
  if (cmd == "session.disconnect_codex") {
    ++pane.generation;
    drop_connection(pane);
    return {};
  }
  if (cmd == "session.close") {
    reset_session_pane(ctx);
    return {};
  }
  if (cmd == "session.claude") return open_claude(ctx, pane, command);
  if (cmd == "session.viewport") {
    place(ctx, pane, command);
    return {};
  }
  if (cmd == "session.show_page") {
    pane.page_shown = true;
    if (pane.page) pane.page->set_visible(pane_page_visible(ctx));
    return {};
  }
  if (cmd == "session.hide_page") {
    pane.page_shown = false;
    hide_page(pane);
    return {};
  }
  return base::fail("Unknown session action.");
}

void handle_session_command(BrowserContext& ctx, const json& command) {
  if (!command.is_object()) return;
  auto st = run_session_command(ctx, command);
  if (st) return;
  const std::string* cmd = text_member(command, "cmd");
  bool codex = cmd != nullptr && (*cmd == "session.rpc" || *cmd == "session.connect");
  post_to_chrome(ctx, json{{"type", "session.error"}, {"scope", codex ? "codex" : "claude"}, {"message", st.error().message}});
}

void deliver_codex_event(BrowserContext& ctx, uint64_t generation, const json& event) {
  if (!ctx.inst->session_pane || ctx.inst->session_pane->generation != generation) return;
  json message = event;
  message["generation"] = generation;
  post_to_chrome(ctx, std::move(message));
}

void reset_session_pane(BrowserContext& ctx) {
  SessionPane& pane = session_pane(ctx);
  ++pane.generation;
  drop_connection(pane);
  pane.page.reset();
  pane.page_shown = false;
}

void session_after_settings_change(BrowserContext& ctx, const app::Settings& before) {
  if (coding_session_installed(before) && !coding_session_installed(ctx.inst->app_state.settings)) reset_session_pane(ctx);
  update_pane_visibility(ctx);
}

}  // namespace quorvel::shell
