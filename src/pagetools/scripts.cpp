#include "pagetools/scripts.h"

#include "base/strings.h"
#include "chrome/script_namespace.h"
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

using chrome::with_script_namespace;

namespace {

std::string with_args(const std::string& script, const base::json& args) {
  return base::replace_all(script, kArgsPlaceholder, base::dump_compact(args));
}

}  // namespace

std::string ruler_script(const base::json& args) {
  return with_args(with_script_namespace(chrome::fill_sensitive_placeholder(embedded::kRulerJs)), args);
}

std::string cleanup_script(bool restore) {
  // The arguments here are fixed texts, so their order against the other replacements does not matter.
  std::string script =
      base::replace_all(embedded::kCleanupJs, kArgsPlaceholder, restore ? R"({"op":"restore"})" : R"({"op":"clean"})");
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
