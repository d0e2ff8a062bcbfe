// The page scripts of the control service, with this run's script namespace in place of "__quorvel": the
// page bridge and the call wrapper around it, the decoder of what page scripts answer, the page script
// runner of "run_script", and the scripts of a full-page capture and its restore.
#pragma once

#include <string>
#include <string_view>

#include "agent/requests.h"
#include "base/json.h"

namespace quorvel::agent {

// The bridge object's page global, namespaced.
const std::string& bridge_global();
// The bridge script, namespaced; installs the bridge once per document.
const std::string& agent_bridge_script();

// A script whose value is the JSON text of {"ok": value} or {"err": message} for `call` (an expression on
// the bridge object `A`), with the bridge script before it when `install` is set.
std::string bridge_call_script(bool install, std::string_view call);
// An async function body for `call_text_in_page` that returns the same text as `bridge_call_script`.
std::string bridge_call_body(bool install, std::string_view call);
// The same for a call whose value is a promise: the text comes once it settles.
std::string bridge_awaited_call_body(bool install, std::string_view call);
// An async function body for `call_text_in_page` whose text is the snapshot taken with `options` (JSON) in
// two parts: the JSON text of {"ok": record} without the record's "snapshot" member, a newline, and that
// member's text as a JSON string; or the JSON text of {"err": message} alone.
std::string bridge_split_snapshot_body(bool install, std::string_view options);
// The member of a "page" snapshot answer asked with "split_outline" that holds the outline's JSON string.
inline constexpr std::string_view kSplitOutlineKey = "_outline_json";
// A call's answer when the document has no bridge (a call made without installing it).
inline constexpr std::string_view kBridgeMissing = "{\"missing\":true}";
struct SplitSnapshot {
  base::json record;
  std::string snapshot_json;
};
// The split text of `bridge_split_snapshot_body` taken apart: {"ok": record} or {"err": message} (parsed as
// `parse_script_result` does), and the snapshot's JSON string as the page wrote it, when its text is one
// well-formed JSON string of valid UTF-8 (so it can go into an answer unparsed). Anything else fails.
std::expected<SplitSnapshot, std::string> take_split_snapshot(std::string text);
// Whether `text` is exactly one JSON string: quotes around it, every escape well-formed, no raw control
// character, valid UTF-8.
bool is_json_string_text(std::string_view text);

// A page script's answer decoded: a string holding JSON is parsed first; {"err": text} fails with the text
// ("The script failed." when it is not text); {"ok": value} succeeds with the value; anything else is null.
CommandResult parse_script_result(const base::json& value);

// The "run_script" expression: the bridge, then the runner called with the bridge, the call record (compact
// JSON) and whether password fields may be typed into.
std::string run_script_expression(const std::string& call_json, bool allow_sensitive);

// `source` (a function expression) trimmed of white space and trailing ';', called with `args` as JSON.
std::string call_function_script(std::string_view source, const base::json& args);
std::string_view capture_setup_source();
std::string_view capture_scroll_source();
std::string_view capture_check_source();
// The restore of a capture's page changes for `key`; harmless when the page holds no capture state.
std::string capture_restore_script(const std::string& key);
// "__quorvel_capture_" and 32 hexadecimal digits (either case).
bool valid_capture_key(std::string_view key);

}  // namespace quorvel::agent
