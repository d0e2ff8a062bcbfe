#include "pagetools/scripts.h"

#include "app/once_values.h"
#include "chrome/sensitive.h"

namespace quorvel::pagetools {
namespace embedded {
extern const std::string_view kRulerJs;
extern const std::string_view kCleanupJs;
extern const std::string_view kReaderJs;
extern const std::string_view kSelectionJs;
extern const std::string_view kLinkHintsJs;
extern const std::string_view kFindJs;
extern const std::string_view kPerfPageJs;
}  // namespace embedded

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string with_script_namespace(std::string_view script) {
  std::string out(script);
  replace_every(out, kGlobalPrefix, app::script_namespace_once());
  return out;
}

namespace {

std::string with_args(std::string script, const base::json& args) {
  replace_every(script, kArgsPlaceholder, base::dump_compact(args));
  return script;
}

}  // namespace

std::string ruler_script(const base::json& args) {
  return with_args(with_script_namespace(chrome::fill_sensitive_placeholder(embedded::kRulerJs)), args);
}

std::string cleanup_script(bool restore) {
  // The arguments here are fixed texts, so their order against the other replacements does not matter.
  std::string script(embedded::kCleanupJs);
  replace_every(script, kArgsPlaceholder, restore ? R"({"op":"restore"})" : R"({"op":"clean"})");
  return with_script_namespace(chrome::fill_sensitive_placeholder(script));
}

std::string reader_script() {
  return with_script_namespace(chrome::fill_sensitive_placeholder(embedded::kReaderJs));
}

std::string selection_script() { return std::string(embedded::kSelectionJs); }

std::string link_hints_script() { return std::string(embedded::kLinkHintsJs); }

std::string find_script(const base::json& args) {
  return with_args(with_script_namespace(chrome::fill_sensitive_placeholder(embedded::kFindJs)), args);
}

std::string perf_page_script() { return with_script_namespace(embedded::kPerfPageJs); }

base::json decode_script_result(std::string_view text) {
  if (text.empty()) return nullptr;
  auto outer = base::parse_json(text);
  if (!outer) return nullptr;
  if (outer->is_string()) {
    auto inner = base::parse_json(outer->get_ref<const std::string&>());
    if (inner) return std::move(*inner);
  }
  return std::move(*outer);
}

}  // namespace quorvel::pagetools
