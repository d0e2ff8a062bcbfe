#include "chrome/locale_check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/utf8.h"

namespace quorvel::chrome {
namespace {

using Ordered = nlohmann::ordered_json;
using Json = nlohmann::json;

struct LocaleEntry {
  std::string_view tag, name, dir;
};

constexpr std::array<LocaleEntry, 31> kLocales = {{
    {"en", "English", "ltr"},          {"es", "Español", "ltr"},        {"fr", "Français", "ltr"},
    {"de", "Deutsch", "ltr"},          {"it", "Italiano", "ltr"},       {"pt", "Português", "ltr"},
    {"nl", "Nederlands", "ltr"},       {"pl", "Polski", "ltr"},         {"ru", "Русский", "ltr"},
    {"uk", "Українська", "ltr"},       {"tr", "Türkçe", "ltr"},         {"ar", "العربية", "rtl"},
    {"fa", "فارسی", "rtl"},            {"he", "עברית", "rtl"},          {"ur", "اردو", "rtl"},
    {"hi", "हिन्दी", "ltr"},             {"bn", "বাংলা", "ltr"},           {"ta", "தமிழ்", "ltr"},
    {"te", "తెలుగు", "ltr"},            {"mr", "मराठी", "ltr"},           {"id", "Bahasa Indonesia", "ltr"},
    {"ms", "Bahasa Melayu", "ltr"},    {"vi", "Tiếng Việt", "ltr"},     {"th", "ไทย", "ltr"},
    {"zh-Hans", "简体中文", "ltr"},    {"zh-Hant", "繁體中文", "ltr"},  {"ja", "日本語", "ltr"},
    {"ko", "한국어", "ltr"},           {"sv", "Svenska", "ltr"},        {"sw", "Kiswahili", "ltr"},
    {"ro", "Română", "ltr"},
}};

constexpr std::array<std::string_view, 40> kEvidencePatterns = {
    "Form {0}",
    "{0} stock phrases ({1} per 1k words)",
    "{0} words, no byline or about link",
    "\"@type\": \"{0}\"",
    "Asks for a {0}",
    "Address imitates {0}",
    "{0} looks like {1}: {2}",
    "Presents itself as {0}",
    "{0} is not one of {1}'s domains",
    "{0} name inside an unrelated address",
    "\"{0}\" in {1} of {2}",
    "{0} is on {1}",
    "Sends form data to {0}",
    "{0} words of text",
    "Hosted on {0}",
    "{0} ends with {1}",
    "Page defines {0}",
    "Page loaded \"{0}\"",
    "Found \"{0}\" in page source",
    "{0} content=\"{1}\"",
    "Publisher names {0} as site generator",
    "Generator tag names {0}",
    "Loads files from {0} hosting",
    "Server header names {0}",
    "{0} reference(s) to /placeholder.svg",
    "{0} lucide icon(s)",
    "{0} of {1} styled elements carry 6+ utility classes",
    "\"{0}\" x{1}",
    "{0} hits ({1} per 1k words): {2}",
    "{0} em dashes ({1} per 1k words)",
    "{0} lines",
    "{0} lines like {1}",
    "{0} links point to #",
    "{0} ad slots; {1}",
    "{0} ends with {1}; no custom domain",
    "Found {0} in page markup or loaded resources",
    "Generator: {0} (unverified publisher declaration)",
    "Generator names {0}",
    "{0} ends with {1}; hosting alone does not establish AI construction",
    "{0} repeated component shapes, {1} components, {2} controls and {3} data hooks alongside fragment "
    "taglines. Indirect pattern; human-built pages can share it.",
};

// The table's text as a JSON object of texts, or a fault naming what is wrong with its bytes.
bool parse_table(std::string_view tag, std::string_view text, Json& out, std::vector<std::string>& faults) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    faults.push_back(fmt::format("{}: starts with a byte order mark", tag));
    return false;
  }
  if (!base::is_valid_utf8(text)) {
    faults.push_back(fmt::format("{}: not well-formed UTF-8", tag));
    return false;
  }
  out = Json::parse(text, nullptr, false);
  if (out.is_discarded() || !out.is_object()) {
    faults.push_back(fmt::format("{}: not a JSON object", tag));
    return false;
  }
  bool ok = true;
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (!it->is_string()) {
      faults.push_back(fmt::format("{}: the value of {} is not a text", tag, Json(it.key()).dump()));
      ok = false;
    }
  }
  return ok;
}

void check_metadata(std::string_view text, const Json& english, std::vector<std::string>& faults) {
  if (text.starts_with("\xEF\xBB\xBF") || !base::is_valid_utf8(text)) {
    faults.push_back("metadata: not well-formed UTF-8 without a byte order mark");
    return;
  }
  // Ordered, so that the locales' order is seen as written.
  Ordered m = Ordered::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) {
    faults.push_back("metadata: not a JSON object");
    return;
  }
  if (m.value("version", Ordered()) != 1) faults.push_back("metadata: \"version\" is not 1");
  if (m.value("sourceLanguage", Ordered()) != "en") faults.push_back("metadata: \"sourceLanguage\" is not \"en\"");

  const Ordered locales = m.value("locales", Ordered());
  if (!locales.is_object()) {
    faults.push_back("metadata: no \"locales\" object");
  } else {
    std::vector<std::string> order;
    for (auto it = locales.begin(); it != locales.end(); ++it) {
      order.push_back(it.key());
      auto want = std::find_if(kLocales.begin(), kLocales.end(), [&](const auto& l) { return l.tag == it.key(); });
      if (want == kLocales.end()) {
        faults.push_back(fmt::format("metadata: unexpected locale {}", it.key()));
      } else if (it->value("name", Ordered()) != want->name || it->value("dir", Ordered()) != want->dir) {
        faults.push_back(fmt::format("metadata: {} is not named {} with dir {}", it.key(), want->name, want->dir));
      }
    }
    for (const auto& l : kLocales)
      if (std::find(order.begin(), order.end(), l.tag) == order.end())
        faults.push_back(fmt::format("metadata: locale {} is missing", l.tag));
    for (std::size_t i = 0; i < order.size() && i < kLocales.size(); ++i) {
      if (order[i] != kLocales[i].tag) {
        faults.push_back(fmt::format("metadata: locale {} is {}, not {}", i, order[i], kLocales[i].tag));
        break;  // one line says the order is off
      }
    }
  }

  const Ordered evidence = m.value("evidenceMessages", Ordered());
  if (!evidence.is_array()) {
    faults.push_back("metadata: no \"evidenceMessages\" array");
    return;
  }
  std::set<std::string> with_placeholders;
  for (const auto& e : evidence) {
    if (!e.is_string()) {
      faults.push_back("metadata: an evidence message is not a text");
      continue;
    }
    const auto& s = e.get_ref<const std::string&>();
    if (!english.contains(s)) faults.push_back(fmt::format("evidence message {} is not an English key", e.dump()));
    if (!placeholder_multiset(s).empty()) with_placeholders.insert(s);
  }
  for (auto p : kEvidencePatterns)
    if (!with_placeholders.erase(std::string(p)))
      faults.push_back(fmt::format("evidence pattern {} is missing", Json(p).dump()));
  for (const auto& extra : with_placeholders)
    faults.push_back(fmt::format("evidence message {} has placeholders but is not an evidence pattern", Json(extra).dump()));
}

}  // namespace

std::span<const std::string_view> evidence_patterns() { return kEvidencePatterns; }

std::vector<std::string> placeholder_multiset(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    std::size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > i + 1 && j < text.size() && text[j] == '}') {
      out.emplace_back(text.substr(i, j - i + 1));
      i = j;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

LocaleCheck check_locale_catalogue(std::string_view metadata, std::span<const LocaleTableText> tables,
                                   MissingKeys missing) {
  LocaleCheck result;
  auto& faults = result.faults;

  for (std::size_t i = 0; i < kLocales.size(); ++i) {
    if (i >= tables.size() || tables[i].tag != kLocales[i].tag)
      faults.push_back(fmt::format("table {} should be {}", i, kLocales[i].tag));
  }
  if (tables.size() > kLocales.size()) faults.push_back(fmt::format("{} tables, not {}", tables.size(), kLocales.size()));
  if (tables.empty()) return result;

  Json english;
  if (!parse_table(tables[0].tag, tables[0].text, english, faults)) return result;
  for (auto it = english.begin(); it != english.end(); ++it)
    if (it->is_string() && it->get_ref<const std::string&>() != it.key())
      faults.push_back(fmt::format("en: {} is not mapped to itself", Json(it.key()).dump()));
  check_metadata(metadata, english, faults);

  for (const auto& table : tables.subspan(1)) {
    LocaleCoverage cov{.tag = std::string(table.tag), .keys = english.size()};
    Json messages;
    if (parse_table(table.tag, table.text, messages, faults)) {
      for (auto it = messages.begin(); it != messages.end(); ++it) {
        auto en = english.find(it.key());
        if (en == english.end()) {
          faults.push_back(fmt::format("{}: stale key {} (not in English)", table.tag, Json(it.key()).dump()));
          continue;
        }
        if (placeholder_multiset(it->get_ref<const std::string&>()) != placeholder_multiset(it.key()))
          faults.push_back(fmt::format("{}: {} does not keep the placeholders of {}", table.tag, it->dump(),
                                       Json(it.key()).dump()));
        ++cov.translated;
      }
      for (auto it = english.begin(); it != english.end(); ++it)
        if (!messages.contains(it.key())) cov.missing.push_back(it.key());
      if (missing == MissingKeys::Fail)
        for (const auto& key : cov.missing) faults.push_back(fmt::format("{}: lacks {}", table.tag, Json(key).dump()));
    }
    result.coverage.push_back(std::move(cov));
  }
  return result;
}

}  // namespace quorvel::chrome
