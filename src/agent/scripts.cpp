#include "agent/scripts.h"

#include <cctype>

#include "chrome/script_namespace.h"

namespace quorvel::agent {
namespace embedded {
extern const std::string_view kAgentBridgeScript;
extern const std::string_view kAgentScriptRunner;
extern const std::string_view kCaptureSetupScript;
extern const std::string_view kCaptureScrollScript;
extern const std::string_view kCaptureCheckScript;
}  // namespace embedded

namespace {

constexpr std::string_view kCaptureKeyPrefix = "__quorvel_capture_";

std::string namespaced(std::string_view script) { return chrome::with_script_namespace(script); }

// A function's source without its leading comment lines, white space and trailing semicolons.
std::string_view bare_function(std::string_view source) {
  while (source.starts_with("//")) {
    const std::size_t end = source.find('\n');
    source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
  }
  while (!source.empty() && (std::isspace(static_cast<unsigned char>(source.front())) != 0)) source.remove_prefix(1);
  while (!source.empty() && (std::isspace(static_cast<unsigned char>(source.back())) != 0 || source.back() == ';')) {
    source.remove_suffix(1);
  }
  return source;
}

}  // namespace

const std::string& bridge_global() {
  static const std::string global = namespaced("window.__quorvelAgent");
  return global;
}

const std::string& agent_bridge_script() {
  static const std::string script = namespaced(embedded::kAgentBridgeScript);
  return script;
}

std::string bridge_call_script(bool install, std::string_view call) {
  std::string out = "JSON.stringify((() => { try { ";
  if (install) out += agent_bridge_script();
  out += "; const A = " + bridge_global() + "; const v = (";
  out += call;
  out += "); return { ok: v === undefined ? null : v }; } catch (e) { return { err: String(e && e.message || e) }; } })())";
  return out;
}

CommandResult parse_script_result(const base::json& value) {
  base::json v = value;
  if (v.is_string()) {
    base::json parsed = base::json::parse(v.get<std::string>(), nullptr, false);
    if (!parsed.is_discarded()) v = std::move(parsed);
  }
  if (v.is_object()) {
    if (auto err = v.find("err"); err != v.end()) {
      return std::unexpected(err->is_string() ? err->get<std::string>() : std::string("The script failed."));
    }
    if (auto ok = v.find("ok"); ok != v.end()) return *ok;
  }
  return base::json(nullptr);
}

std::string run_script_expression(const std::string& call_json, bool allow_sensitive) {
  return "(() => { " + agent_bridge_script() + "; return (" + std::string(bare_function(embedded::kAgentScriptRunner)) +
         ")(" + bridge_global() + "," + call_json + "," + (allow_sensitive ? "true" : "false") + "); })()";
}

std::string call_function_script(std::string_view source, const base::json& args) {
  std::string out = "(" + std::string(bare_function(source)) + ")(";
  bool first = true;
  for (const auto& a : args) {
    if (!first) out += ",";
    first = false;
    out += a.dump();
  }
  return out + ")";
}

std::string_view capture_setup_source() { return embedded::kCaptureSetupScript; }
std::string_view capture_scroll_source() { return embedded::kCaptureScrollScript; }
std::string_view capture_check_source() { return embedded::kCaptureCheckScript; }

std::string capture_restore_script(const std::string& key) {
  const std::string k = base::json(key).dump();
  return "(() => { const state=window[" + k +
         "]; if(!state)return; for(const [node,value,priority,hadStyle] of state.marked){if(node.style.getPropertyValue('visibility')==='hidden' "
         "&& node.style.getPropertyPriority('visibility')==='important'){if(value)node.style.setProperty('visibility',value,priority);else "
         "node.style.removeProperty('visibility');}if(!hadStyle&&!node.getAttribute('style'))node.removeAttribute('style');} state.style.remove(); "
         "if(state.url===location.href && state.time===performance.timeOrigin)scrollTo({left:state.x,top:state.y,behavior:'instant'}); delete window[" +
         k + "]; })()";
}

bool valid_capture_key(std::string_view key) {
  if (key.size() != kCaptureKeyPrefix.size() + 32 || !key.starts_with(kCaptureKeyPrefix)) return false;
  for (char c : key.substr(kCaptureKeyPrefix.size())) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace quorvel::agent
