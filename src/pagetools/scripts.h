// The page scripts of the page tools, completed for one run: the sign-in list, the run's namespace in
// place of the "__quorvel" prefix of page globals and, where a script takes them, its arguments. Every
// placeholder is replaced wherever it occurs; arguments go in last, so text inside them is never rewritten.
// The namespace is `chrome::with_script_namespace`'s, shared with every other page script.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::pagetools {

inline constexpr std::string_view kArgsPlaceholder = "/*@ARGS@*/null";

// The ruler with the sign-in list, the namespace, then `args` as compact JSON.
std::string ruler_script(const base::json& args);
// The clean-up script for {"op":"clean"} or {"op":"restore"}.
std::string cleanup_script(bool restore);
std::string reader_script();
// Returns {"selection": the trimmed selection, cut to 20,000 characters} as JSON text.
std::string selection_script();
// Toggles the keyboard link hints; its layer id keeps its fixed name.
std::string link_hints_script();
// The find script for {"op":"find",...} or {"op":"clear"}.
std::string find_script(const base::json& args);
// The page half of a performance sample; no placeholders besides the namespace.
std::string perf_page_script();

// A script result as its consumers read it: the JSON text, and when that is a JSON string whose content
// is JSON itself, that inner value. Empty or unparsable text is null.
base::json decode_script_result(std::string_view text);

}  // namespace quorvel::pagetools
