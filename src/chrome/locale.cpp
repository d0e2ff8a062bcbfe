#include "chrome/locale.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "chrome/language.h"
#include "text/unicode.h"

namespace quorvel::chrome {

namespace embedded {
extern const std::string_view kLocaleJs;
extern const std::string_view kLocaleMetadata;
extern const std::string_view kTableEn;
extern const std::string_view kTableEs;
extern const std::string_view kTableFr;
extern const std::string_view kTableDe;
extern const std::string_view kTableIt;
extern const std::string_view kTablePt;
extern const std::string_view kTableNl;
extern const std::string_view kTablePl;
extern const std::string_view kTableRu;
extern const std::string_view kTableUk;
extern const std::string_view kTableTr;
extern const std::string_view kTableAr;
extern const std::string_view kTableFa;
extern const std::string_view kTableHe;
extern const std::string_view kTableUr;
extern const std::string_view kTableHi;
extern const std::string_view kTableBn;
extern const std::string_view kTableTa;
extern const std::string_view kTableTe;
extern const std::string_view kTableMr;
extern const std::string_view kTableId;
extern const std::string_view kTableMs;
extern const std::string_view kTableVi;
extern const std::string_view kTableTh;
extern const std::string_view kTableZhHans;
extern const std::string_view kTableZhHant;
extern const std::string_view kTableJa;
extern const std::string_view kTableKo;
extern const std::string_view kTableSv;
extern const std::string_view kTableSw;
extern const std::string_view kTableRo;
}  // namespace embedded

namespace {

const std::array<LanguageTable, 31>& tables() {
  static const std::array<LanguageTable, 31> t = {{
      {"en", embedded::kTableEn}, {"es", embedded::kTableEs}, {"fr", embedded::kTableFr},
      {"de", embedded::kTableDe}, {"it", embedded::kTableIt}, {"pt", embedded::kTablePt},
      {"nl", embedded::kTableNl}, {"pl", embedded::kTablePl}, {"ru", embedded::kTableRu},
      {"uk", embedded::kTableUk}, {"tr", embedded::kTableTr}, {"ar", embedded::kTableAr},
      {"fa", embedded::kTableFa}, {"he", embedded::kTableHe}, {"ur", embedded::kTableUr},
      {"hi", embedded::kTableHi}, {"bn", embedded::kTableBn}, {"ta", embedded::kTableTa},
      {"te", embedded::kTableTe}, {"mr", embedded::kTableMr}, {"id", embedded::kTableId},
      {"ms", embedded::kTableMs}, {"vi", embedded::kTableVi}, {"th", embedded::kTableTh},
      {"zh-Hans", embedded::kTableZhHans}, {"zh-Hant", embedded::kTableZhHant}, {"ja", embedded::kTableJa},
      {"ko", embedded::kTableKo}, {"sv", embedded::kTableSv}, {"sw", embedded::kTableSw},
      {"ro", embedded::kTableRo},
  }};
  return t;
}

// Compiled-in data that does not parse is a build fault: stop with what was expected.
base::json parse_compiled(std::string_view text, const char* what) {
  auto parsed = base::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw std::logic_error(what);
  return parsed;
}

const base::json& metadata() {
  static const base::json m = parse_compiled(embedded::kLocaleMetadata, "locale metadata");
  return m;
}

struct Cache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const base::json>, std::less<>> tables;
  std::atomic<std::size_t> parses{0};
};
Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::span<const LanguageTable> language_tables() { return tables(); }

std::span<const std::string> supported_languages() {
  static const std::vector<std::string> tags = [] {
    const base::json& m = metadata();
    auto it = m.find("locales");
    if (it == m.end() || !it->is_object()) throw std::logic_error("locale map");
    std::vector<std::string> out;
    for (auto l = it->begin(); l != it->end(); ++l) out.push_back(l.key());  // std::map: byte order
    return out;
  }();
  return tags;
}

bool is_supported_language(std::string_view tag) {
  auto tags = supported_languages();
  return std::binary_search(tags.begin(), tags.end(), tag);
}

std::string_view locale_metadata_text() { return embedded::kLocaleMetadata; }

std::shared_ptr<const base::json> locale_cache_get(std::string_view tag) {
  const auto& all = tables();
  const LanguageTable* entry = &all[0];
  for (const auto& t : all)
    if (t.tag == tag) entry = &t;
  Cache& c = cache();
  // Held through the parse, so a language is parsed once however many threads ask.
  std::lock_guard lock(c.mu);
  if (auto it = c.tables.find(entry->tag); it != c.tables.end()) return it->second;
  auto parsed = std::make_shared<const base::json>(parse_compiled(entry->messages, "validated translations"));
  c.parses.fetch_add(1, std::memory_order_relaxed);
  c.tables.emplace(std::string(entry->tag), parsed);
  return parsed;
}

std::size_t locale_table_parses() { return cache().parses.load(std::memory_order_relaxed); }

std::string tr_in(std::string_view language, std::string_view text) {
  std::string_view key = text::trim_white_space(text);
  if (key.empty()) return std::string(text);
  auto table = locale_cache_get(language);
  std::string_view translation = key;
  if (table->is_object()) {
    auto it = table->find(key);
    if (it != table->end() && it->is_string()) translation = it->get_ref<const std::string&>();
  }
  std::size_t lead = static_cast<std::size_t>(key.data() - text.data());
  std::string out(text.substr(0, lead));
  out += translation;
  out += text.substr(lead + key.size());
  return out;
}

std::string tr(std::string_view text) { return tr_in(current_interface_language(), text); }

std::string build_locale_data(std::string_view tag) { return build_locale_data_with(tag, *locale_cache_get(tag)); }

std::string build_locale_data_with(std::string_view tag, const base::json& messages) {
  base::json data = metadata();
  data["locales"][std::string(tag)]["messages"] = messages;
  return "globalThis.QuorvelLocaleData = " + script_safe_json(base::dump_compact(data)) + ";\n";
}

std::string script_safe_json(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size() + 64);
  for (char c : json_text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view locale_runtime_script() { return embedded::kLocaleJs; }

}  // namespace quorvel::chrome
