#include "pagetools/page_results.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/strings.h"
#include "pagetools/scripts.h"

namespace quorvel::pagetools {
namespace {

bool is_true(const base::json& v, const char* key) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

Notice info(std::string text) { return {std::move(text), "info"}; }

// A non-negative whole number, capped; anything else is 0.
uint64_t hidden_count(const base::json& v) {
  auto it = v.find("hidden");
  if (it == v.end()) return 0;
  uint64_t n = 0;
  if (it->is_number_unsigned()) {
    n = it->get<uint64_t>();
  } else if (it->is_number_integer()) {
    int64_t s = it->get<int64_t>();
    n = s < 0 ? 0 : static_cast<uint64_t>(s);
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    if (!(d >= 0) || std::floor(d) != d) return 0;  // NaN, negative or a fraction
    return d >= static_cast<double>(kCleanupNoticeCap) ? kCleanupNoticeCap : static_cast<uint64_t>(d);
  }
  return std::min<uint64_t>(n, kCleanupNoticeCap);
}

}  // namespace

std::optional<Notice> ruler_result_notice(std::string_view result) {
  if (is_true(decode_script_result(result), "open")) return std::nullopt;
  return info("Page ruler is unavailable on this page or sign-in form.");
}

std::optional<Notice> reader_result_notice(std::string_view result) {
  base::json v = decode_script_result(result);
  if (is_true(v, "unavailable")) return info("Reader mode isn't available on this page.");
  if (is_true(v, "empty")) return info("Couldn't find an article to read on this page.");
  if (is_true(v, "open")) return info("Reader mode on. Press Escape to return to the page.");
  return std::nullopt;
}

Notice cleanup_result_notice(std::string_view result, bool restore) {
  base::json v = decode_script_result(result);
  if (!v.is_object()) return {"Couldn't clean up this page.", "error"};
  std::string level = is_true(v, "error") ? "error" : "info";
  if (is_true(v, "unavailable")) return {"Page cleanup isn't available on sign-in pages.", level};
  if (is_true(v, "error")) return {"Couldn't clean up this page.", level};
  if (restore) return {"Page restored. Cleanup is off.", level};
  return {"Cleanup is on: " + std::to_string(hidden_count(v)) + " clutter items hidden. Use Restore page to undo.",
          level};
}

std::string markdown_link(std::string_view title, std::string_view address) {
  std::string t;
  for (char c : title) {
    if (c == '\\' || c == '[' || c == ']') t += '\\';
    t += (c == '\n' || c == '\r') ? ' ' : c;
  }
  std::string a = base::replace_all(base::replace_all(address, ">", "%3E"), "<", "%3C");
  return "[" + t + "](<" + a + ">)";
}

std::string build_copy_text(CopyMode mode, std::string_view title, std::string_view address,
                            std::string_view result) {
  base::json v = decode_script_result(result);
  std::string selection;
  if (v.is_object()) {
    auto it = v.find("selection");
    if (it != v.end() && it->is_string()) selection = it->get<std::string>();
  }
  if (mode == CopyMode::Link) return selection.empty() ? std::string(address) : selection + "\n\n" + std::string(address);
  std::string link = markdown_link(title, address);
  if (selection.empty()) return link;
  return "> " + base::replace_all(selection, "\n", "\n> ") + "\n\n" + link;
}

}  // namespace quorvel::pagetools
