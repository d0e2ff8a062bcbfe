#include "chrome/language.h"

#include <glib.h>

#include "app/once_values.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "chrome/locale.h"

namespace quorvel::chrome {

std::optional<std::string> match_language_tag(std::string_view tag) {
  std::string norm;
  for (char c : tag) norm += c == '_' ? '-' : base::ascii_lower(c);
  for (const auto& t : language_tables())
    if (base::ascii_iequals(t.tag, norm)) return std::string(t.tag);
  std::vector<std::string_view> subtags;
  std::string_view rest = norm;
  for (;;) {
    auto dash = rest.find('-');
    subtags.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  auto any = [&](std::initializer_list<std::string_view> names) {
    for (auto s : subtags)
      for (auto n : names)
        if (s == n) return true;
    return false;
  };
  std::string candidate(subtags[0]);
  if (candidate == "zh") {
    candidate = any({"hans"}) ? "zh-Hans" : any({"hant", "tw", "hk", "mo"}) ? "zh-Hant" : "zh-Hans";
  } else if (candidate == "iw") {
    candidate = "he";
  } else if (candidate == "in") {
    candidate = "id";
  }
  for (const auto& t : language_tables())
    if (t.tag == candidate) return candidate;
  return std::nullopt;
}

std::string match_supported_language(std::optional<std::string_view> tag) {
  if (!tag) return "en";
  return match_language_tag(*tag).value_or("en");
}

std::vector<std::string> clean_locale_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string_view n = name;
    n = n.substr(0, n.find('@'));
    n = n.substr(0, n.find('.'));
    if (n == "C" || n == "POSIX") continue;
    out.emplace_back(n);
  }
  return out;
}

std::vector<std::string> system_preferred_languages() {
  std::vector<std::string> names;
  for (const char* const* p = g_get_language_names(); p != nullptr && *p != nullptr; ++p) names.emplace_back(*p);
  return clean_locale_names(names);
}

std::string resolve_interface_language(std::string_view setting, const std::vector<std::string>& preferred) {
  if (setting != "system") return match_supported_language(setting);
  for (const auto& lang : preferred) {
    if (lang.empty() || !base::is_valid_utf8(lang)) break;
    if (auto tag = match_language_tag(lang)) return *tag;
  }
  return "en";
}

void system_locale_candidates(std::string_view setting) {
  std::vector<std::string> preferred;
  if (setting == "system") preferred = system_preferred_languages();
  app::set_interface_language(resolve_interface_language(setting, preferred));
}

std::string current_interface_language() { return app::interface_language(); }

}  // namespace quorvel::chrome
