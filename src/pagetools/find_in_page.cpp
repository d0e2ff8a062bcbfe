#include "pagetools/find_in_page.h"

#include <algorithm>
#include <limits>

#include "base/ui_text.h"
#include "chrome/sensitive.h"
#include "pagetools/scripts.h"
#include "url/predicates.h"

namespace quorvel::pagetools {
namespace {

uint32_t count_member(const base::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<uint32_t>(std::min<uint64_t>(it->get<uint64_t>(), UINT32_MAX));
  return 0;
}

bool flag_member(const base::json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// A member the decoder requires of its type when present; an optional boolean otherwise.
bool optional_bool(const base::json& command, const char* key, bool fallback, bool& ok) {
  auto it = command.find(key);
  if (it == command.end()) return fallback;
  if (!it->is_boolean()) {
    ok = false;
    return fallback;
  }
  return it->get<bool>();
}

}  // namespace

FindOutcome decode_find_outcome(const base::json& v) {
  FindOutcome o;
  if (!v.is_object()) return o;
  o.current = count_member(v, "current");
  o.total = std::min(count_member(v, "total"), kMaxFindMatches);
  o.current = std::min(o.current, o.total);
  o.capped = flag_member(v, "capped");
  o.fallback = flag_member(v, "fallback");
  o.found = flag_member(v, "found");
  o.unavailable = flag_member(v, "unavailable");
  return o;
}

base::json find_result_message(TabId tab, const std::string& query, const FindOutcome& o) {
  return {{"type", "find.result"}, {"tab", tab},          {"query", query},
          {"current", o.current},  {"total", o.total},     {"capped", o.capped},
          {"fallback", o.fallback}, {"found", o.found},
          {"message", o.unavailable ? base::json(base::ui_text("Find isn't available on sign-in pages")) : base::json(nullptr)}};
}

bool FindInPage::handle_command(const base::json& command) {
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) return false;
  const auto& name = command["cmd"].get_ref<const std::string&>();
  if (name == "find.close") {
    clear_active_tab();
    return true;
  }
  if (name != "find.query") return false;
  auto text = command.find("text");
  if (text == command.end() || !text->is_string()) return false;
  bool ok = true;
  bool forward = optional_bool(command, "forward", true, ok);
  bool case_sensitive = optional_bool(command, "case_sensitive", false, ok);
  if (!ok) return false;
  const auto& q = text->get_ref<const std::string&>();
  if (q.size() > kMaxFindQueryBytes || q.find('\0') != std::string::npos) return true;  // ignored silently
  run(q, forward, case_sensitive);
  return true;
}

void FindInPage::run(const std::string& text, bool forward, bool case_sensitive) {
  auto tab = host_.active_tab();
  if (!tab) return;
  std::string address = host_.view_url(*tab).value_or("");
  if (url::is_http_url(address) && chrome::is_sensitive_url(address)) {
    FindOutcome o;
    o.unavailable = true;
    host_.post_to_chrome(find_result_message(*tab, text, o));
    return;
  }
  if (text.empty()) {
    clear_active_tab();
    host_.post_to_chrome(find_result_message(*tab, "", {}));
    return;
  }
  State& st = table_[*tab];
  bool step = st.text == text && st.case_sensitive == case_sensitive;
  st.text = text;
  st.case_sensitive = case_sensitive;
  // One counter for every tab's state, so a state made again after a clear never reuses a generation
  // that a late result of the cleared one still carries.
  uint64_t generation = st.generation = ++last_generation_;
  base::json args = {{"op", "find"}, {"q", text}, {"cs", case_sensitive}, {"forward", forward}, {"step", step}};
  if (!host_.has_view(*tab)) return;
  host_.run_script_for_result(*tab, find_script(args), [this, tab = *tab, text, generation](std::string result) {
    handle_result(tab, text, generation, result);
  });
}

void FindInPage::clear_active_tab() {
  auto tab = host_.active_tab();
  if (!tab) return;
  table_.erase(*tab);
  if (host_.has_view(*tab)) host_.run_script(*tab, find_script({{"op", "clear"}}));
}

void FindInPage::handle_result(TabId tab, const std::string& query, uint64_t generation, const std::string& result) {
  auto it = table_.find(tab);
  if (it == table_.end() || it->second.generation != generation) return;
  if (host_.active_tab() != tab) return;
  host_.post_to_chrome(find_result_message(tab, query, decode_find_outcome(decode_script_result(result))));
}

const FindInPage::State* FindInPage::state(TabId tab) const {
  auto it = table_.find(tab);
  return it == table_.end() ? nullptr : &it->second;
}

}  // namespace quorvel::pagetools
