/*
 * Builds the JavaScript text that is run in pages and decodes what comes back. The bridge call
 * builders wrap a caller's expression in a try block, so a page answers with JSON text holding ok,
 * err or, without a bridge, missing. parse_script_result turns such an answer into a value or an
 * error; a split snapshot has two parts, which take_split_snapshot separates and checks first.
 * Calls and options are pasted in unescaped, so they must already be valid JavaScript. The capture
 * helpers stand apart: their restore relies on state kept in the page under the capture's key.
 */
#include "agent/scripts.h"

#include <cctype>
#include <optional>

#include "base/utf8.h"
#include "chrome/script_namespace.h"

namespace quorvel::agent {
namespace embedded {
// A const at namespace scope is private to its source file by default; extern lets these names
// link to definitions in another one.
extern const std::string_view kAgentBridgeScript;
extern const std::string_view kAgentScriptRunner;
extern const std::string_view kCaptureSetupScript;
extern const std::string_view kCaptureScrollScript;
extern const std::string_view kCaptureCheckScript;
}  // namespace embedded

namespace {

// Written out as is and not passed through namespaced(), so valid_capture_key expects this exact
// prefix.
constexpr std::string_view kCaptureKeyPrefix = "__quorvel_capture_";

std::string namespaced(std::string_view script) { return chrome::with_script_namespace(script); }

// A function's source without its leading comment lines, white space and trailing semicolons.
std::string_view bare_function(std::string_view source) {
  // Comment lines go first and white space after them: "// a\n// b\n (x) => x;\n" becomes "(x) =>
  // x". A comment without a line end leaves nothing.
  while (source.starts_with("//")) {
    const std::size_t end = source.find('\n');
    source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
  }
  while (!source.empty() && (std::isspace(static_cast<unsigned char>(source.front())) != 0)) source.remove_prefix(1);
  // A semicolon left at the end would break the callers, which put the function in parentheses and
  // call it.
  while (!source.empty() && (std::isspace(static_cast<unsigned char>(source.back())) != 0 || source.back() == ';')) {
    source.remove_suffix(1);
  }
  return source;
}

}  // namespace

const std::string& bridge_global() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid and a namespace set later would have no effect.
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
  // The leading semicolon closes whatever statement the bridge script ends with; without the
  // script it is just an empty statement.
  out += "; const A = " + bridge_global() + "; ";
  // A document that replaced the one the bridge went into has none yet: the caller installs it then.
  if (!install) out += "if (!A) return { missing: true }; ";
  out += "const v = (";
  out += call;
  // JSON.stringify drops members that are undefined, so a call without a value would lose its
  // "ok". It is sent as null instead.
  out += "); return { ok: v === undefined ? null : v }; } catch (e) { return { err: String(e && e.message || e) }; } })())";
  return out;
}

std::string bridge_call_body(bool install, std::string_view call) {
  return "return " + bridge_call_script(install, call) + ";";
}

std::string bridge_awaited_call_body(bool install, std::string_view call) {
  std::string out = "return JSON.stringify(await (async () => { try { ";
  if (install) out += agent_bridge_script();
  out += "; const A = " + bridge_global() + "; ";
  if (!install) out += "if (!A) return { missing: true }; ";
  // The await stands inside the try, so a rejected promise is answered as err like a thrown error.
  out += "const v = await (";
  out += call;
  out += "); return { ok: v === undefined ? null : v }; } catch (e) { return { err: String(e && e.message || e) }; } })());";
  return out;
}

std::string bridge_split_snapshot_body(bool install, std::string_view options) {
  std::string out = "try { ";
  if (install) out += agent_bridge_script();
  // There is no outer JSON.stringify in this body, so each return has to make its own text.
  if (!install) out += "; if (!" + bridge_global() + ") return JSON.stringify({ missing: true })";
  out += "; const v = " + bridge_global() + ".snapshot(";
  out += options;
  // The outline is most of the answer: it goes as its own JSON string, which the browser passes on as is.
  out += "); const text = v.snapshot; delete v.snapshot; return JSON.stringify({ ok: v }) + \"\\n\" + "
         "JSON.stringify(String(text).toWellFormed()); } catch (e) { return JSON.stringify({ err: String(e && e.message || e) }); }";
  return out;
}

namespace {

// The four hexadecimal digits at `at` as a UTF-16 code unit.
std::optional<unsigned> hex_unit(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (std::isxdigit(c) == 0) return std::nullopt;
    // Setting bit 0x20 makes a letter lower case, so both cases work: "00E9" gives 14 * 16 + 9 =
    // 233.
    v = v * 16 + static_cast<unsigned>(std::isdigit(c) != 0 ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

}  // namespace

bool is_json_string_text(std::string_view text) {
  // The length test keeps a lone quote from serving as both the opening and the closing one. An
  // empty string, two quotes, is accepted.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const auto c = static_cast<unsigned char>(inner[i]);
    if (c < 0x20 || c == '"') return false;
    if (c != '\\') continue;
    // A backslash at the very end would escape the closing quote, so the string would not be
    // closed.
    if (++i >= inner.size()) return false;
    const char e = inner[i];
    if (e == 'u') {
      const auto unit = hex_unit(inner, i + 1);
      if (!unit) return false;
      i += 4;
      // Strict readers refuse a surrogate escape that is not one half of a pair.
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) return false;
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        const auto low = i + 2 < inner.size() && inner[i + 1] == '\\' && inner[i + 2] == 'u' ? hex_unit(inner, i + 3) : std::nullopt;
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
        i += 6;
      }
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return false;
    }
  }
  return base::is_valid_utf8(inner);
}

std::expected<SplitSnapshot, std::string> take_split_snapshot(std::string text) {
  // JSON.stringify escapes line breaks inside strings, so the first raw newline is the separator
  // between the two parts.
  const std::size_t split = text.find('\n');
  const std::string_view head = split == std::string::npos ? std::string_view(text) : std::string_view(text).substr(0, split);
  base::json record = base::parse_json_or_discarded(head);
  if (record.is_discarded()) return std::unexpected(std::string("The page's answer is not JSON."));
  CommandResult value = parse_script_result(record);
  if (!value) return std::unexpected(value.error());
  // Tested after the decoding, because an err answer has no second part and its own message should
  // reach the caller.
  if (split == std::string::npos || !value->is_object()) return std::unexpected(std::string("The page's answer has no outline."));
  if (!is_json_string_text(std::string_view(text).substr(split + 1))) {
    return std::unexpected(std::string("The page's outline is not a JSON string."));
  }
  // Cuts the record off in place. `head` points into this text and must not be used from here on.
  text.erase(0, split + 1);
  return SplitSnapshot{std::move(*value), std::move(text)};
}

CommandResult parse_script_result(const base::json& value) {
  base::json v = value;
  if (v.is_string()) {
    // A string that is not JSON stays a string and ends as null below.
    base::json parsed = base::parse_json_or_discarded(v.get_ref<const std::string&>());
    if (!parsed.is_discarded()) v = std::move(parsed);
  }
  if (v.is_object()) {
    // Looked up before "ok", so a record with both members fails.
    if (auto err = v.find("err"); err != v.end()) {
      return std::unexpected(err->is_string() ? err->get<std::string>() : std::string("The script failed."));
    }
    if (auto ok = v.find("ok"); ok != v.end()) return *ok;
  }
  // A {"missing":true} answer also ends here, as a successful null. A caller that did not install
  // the bridge has to compare with kBridgeMissing before decoding.
  return base::json(nullptr);
}

std::string run_script_expression(const std::string& call_json, bool allow_sensitive) {
  return "(() => { " + agent_bridge_script() + "; return (" + std::string(bare_function(embedded::kAgentScriptRunner)) +
         ")(" + bridge_global() + "," + call_json + "," + (allow_sensitive ? "true" : "false") + "); })()";
}

// Each element becomes one argument: [1,"a"] gives (f)(1,"a"), and an empty array gives (f)().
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
  // Dumping the key as JSON quotes and escapes it, which makes it a string literal in the script.
  const std::string k = base::json(key).dump();
  // Visibility is put back only where it is still hidden and important, so a later change by the
  // page is kept. Scrolling back needs the same address and time origin, that is, the same
  // document. The state is deleted last, so a second run does nothing.
  return "(() => { const state=window[" + k +
         "]; if(!state)return; for(const [node,value,priority,hadStyle] of state.marked){if(node.style.getPropertyValue('visibility')==='hidden' "
         "&& node.style.getPropertyPriority('visibility')==='important'){if(value)node.style.setProperty('visibility',value,priority);else "
         "node.style.removeProperty('visibility');}if(!hadStyle&&!node.getAttribute('style'))node.removeAttribute('style');} state.style.remove(); "
         "if(state.url===location.href && state.time===performance.timeOrigin)scrollTo({left:state.x,top:state.y,behavior:'instant'}); delete window[" +
         k + "]; })()";
}

bool valid_capture_key(std::string_view key) {
  // The prefix has 18 characters, so a key has exactly 50.
  if (key.size() != kCaptureKeyPrefix.size() + 32 || !key.starts_with(kCaptureKeyPrefix)) return false;
  for (char c : key.substr(kCaptureKeyPrefix.size())) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace quorvel::agent
