#include "chrome/locale_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "base/json.h"
#include "chrome/locale.h"

namespace quorvel::chrome {
namespace {

using base::json;

// The shipped catalogue with one table (or the metadata) replaced.
struct Catalogue {
  std::string metadata{locale_metadata_text()};
  std::vector<std::string> texts;
  std::vector<std::string> tags;

  Catalogue() {
    for (const auto& t : language_tables()) {
      tags.emplace_back(t.tag);
      texts.emplace_back(t.messages);
    }
  }
  void set(std::string_view tag, std::string text) {
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (tags[i] == tag) texts[i] = std::move(text);
  }
  LocaleCheck check(MissingKeys missing = MissingKeys::Count) const {
    std::vector<LocaleTableText> tables;
    for (std::size_t i = 0; i < tags.size(); ++i) tables.push_back({tags[i], texts[i]});
    return check_locale_catalogue(metadata, tables, missing);
  }
};

std::string joined(const std::vector<std::string>& faults) {
  std::string out;
  for (const auto& f : faults) out += f + "\n";
  return out;
}

TEST(LocaleCheck, ShippedCatalogueIsSound) {
  // Every table translates every text: a new text without its translations is refused here.
  LocaleCheck result = Catalogue().check(MissingKeys::Fail);
  EXPECT_TRUE(result.faults.empty()) << joined(result.faults);
  ASSERT_EQ(result.coverage.size(), 30u);
  for (const auto& c : result.coverage) EXPECT_EQ(c.translated, c.keys) << c.tag;
  auto en = locale_cache_get("en");
  for (auto p : evidence_patterns()) EXPECT_TRUE(en->contains(std::string(p))) << p;
}

TEST(LocaleCheck, BrokenTablesAreNamed) {
  const struct {
    const char* what;
    std::string de;
    std::string fault;
  } cases[] = {
      {"stale key", R"({"Settings":"Einstellungen","No longer shown":"Nicht mehr"})",
       "de: stale key \"No longer shown\" (not in English)"},
      {"lost placeholder", R"({"Hosted on {0}":"Gehostet"})", "de: \"Gehostet\" does not keep the placeholders"},
      {"doubled placeholder", R"({"Hosted on {0}":"{0} {0}"})", "does not keep the placeholders"},
      {"wrong number", R"({"{0} of {1}":"{0} von {2}"})", "does not keep the placeholders"},
      {"byte order mark", "\xEF\xBB\xBF{}", "de: starts with a byte order mark"},
      {"invalid UTF-8", "{\"Settings\":\"Einstellungen\xC3\"}", "de: not well-formed UTF-8"},
      {"not an object", "[]", "de: not a JSON object"},
      {"not JSON", "{\"Settings\":", "de: not a JSON object"},
      {"value not a text", R"({"Settings":1})", "de: the value of \"Settings\" is not a text"},
  };
  for (const auto& c : cases) {
    Catalogue cat;
    cat.set("de", c.de);
    auto faults = joined(cat.check().faults);
    EXPECT_NE(faults.find(c.fault), std::string::npos) << c.what << "\n" << faults;
  }
  // Reordered placeholders are the language's business.
  Catalogue reordered;
  reordered.set("de", R"({"{0} of {1}":"{1} hat {0}"})");
  EXPECT_TRUE(reordered.check().faults.empty()) << joined(reordered.check().faults);
}

TEST(LocaleCheck, MissingKeysAreCountedOrRefused) {
  Catalogue cat;
  cat.set("sw", R"({"Settings":"Mipangilio"})");
  auto counted = cat.check();
  EXPECT_TRUE(counted.faults.empty()) << joined(counted.faults);
  const auto& sw = counted.coverage[28];
  ASSERT_EQ(sw.tag, "sw");
  EXPECT_EQ(sw.translated, 1u);
  EXPECT_EQ(sw.missing.size(), locale_cache_get("en")->size() - 1);
  auto refused = joined(cat.check(MissingKeys::Fail).faults);
  EXPECT_NE(refused.find("sw: lacks \"Hosted on {0}\""), std::string::npos);
}

TEST(LocaleCheck, BrokenMetadataAndEnglishAreNamed) {
  auto meta = json::parse(locale_metadata_text());
  const struct {
    const char* what;
    std::function<void(json&)> change;
    std::string fault;
  } cases[] = {
      {"rtl lost", [](json& m) { m["locales"]["he"]["dir"] = "ltr"; }, "metadata: he is not named עברית with dir rtl"},
      {"locale gone", [](json& m) { m["locales"].erase("sw"); }, "metadata: locale sw is missing"},
      {"version", [](json& m) { m["version"] = 2; }, "metadata: \"version\" is not 1"},
      {"pattern gone", [](json& m) { m["evidenceMessages"].erase(m["evidenceMessages"].begin() + 18); },
       "evidence pattern \"Hosted on {0}\" is missing"},
      {"not a key", [](json& m) { m["evidenceMessages"].push_back("Unheard-of builder"); },
       "evidence message \"Unheard-of builder\" is not an English key"},
      {"extra pattern", [](json& m) { m["evidenceMessages"].push_back("{0} of {1}"); },
       "evidence message \"{0} of {1}\" has placeholders but is not an evidence pattern"},
  };
  for (const auto& c : cases) {
    Catalogue cat;
    json m = meta;
    c.change(m);
    cat.metadata = m.dump();  // byte order of keys: the order check below covers the shipped file
    auto faults = joined(cat.check().faults);
    EXPECT_NE(faults.find(c.fault), std::string::npos) << c.what << "\n" << faults;
  }
  // The locales in the order of the catalogue, not alphabetical.
  Catalogue sorted;
  sorted.metadata = meta.dump();
  EXPECT_NE(joined(sorted.check().faults).find("metadata: locale 0 is ar, not en"), std::string::npos);

  Catalogue english;
  english.set("en", R"({"Settings":"Preferences"})");
  auto faults = joined(english.check().faults);
  EXPECT_NE(faults.find("en: \"Settings\" is not mapped to itself"), std::string::npos) << faults;
  EXPECT_NE(faults.find("de: stale key"), std::string::npos) << faults;
}

TEST(LocaleCheck, PlaceholderMultiset) {
  EXPECT_EQ(placeholder_multiset("{1} of {0}, {1}"), (std::vector<std::string>{"{0}", "{1}", "{1}"}));
  EXPECT_TRUE(placeholder_multiset("{} {x} {-1} {0").empty());
}

// The extractor over a small tree: what xgettext and the attribute scanner find, and what they report.
TEST(LocaleKeys, ExtractorFindsMarkedTexts) {
  namespace fs = std::filesystem;
  fs::path source = QUORVEL_SOURCE_DIR;
  fs::path out = fs::temp_directory_path() / ("locale-keys-" + std::to_string(::getpid()));
  fs::create_directories(out);
  std::string command = "node '" + (source / "scripts/extract-locale-keys").string() + "' --list --root '" +
                        (source / "tests/fixtures/locale/tree").string() + "' >'" + (out / "keys").string() +
                        "' 2>'" + (out / "report").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> keys;
  std::ifstream in(out / "keys");
  for (std::string line; std::getline(in, line);) keys.push_back(json::parse(line).get<std::string>());
  std::ifstream report_in(out / "report");
  std::string report((std::istreambuf_iterator<char>(report_in)), {});
  fs::remove_all(out);

  auto has = [&](std::string_view k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  for (std::string_view k : {"Couldn't open a new tab.", "Tab muted.", "Settings and more",
                             "Pages \u2013 today\u2019s \"picks\"", "Exported to {0}", "Open settings", "{0} of {1}",
                             "Hosted on {0}", "Pinned", "Muted", "New tab", "Open a new tab",
                             "New tab button", "Press {0} to search & more", "Quorvel logo", "Built in a template",
                             "Keep browsing history"})
    EXPECT_TRUE(has(k)) << k;
  for (std::string_view k : {"not shown to anyone", "string", "text", "Glued piece ", "Glued piece", "error"})
    EXPECT_FALSE(has(k)) << k;
  EXPECT_NE(report.find("src/area/texts.cpp:9: tr(name…) is not given a literal"), std::string::npos) << report;
  EXPECT_NE(report.find("ui/panel.js:9: t(LABELS[0]…) is not given a literal"), std::string::npos) << report;
  // xgettext takes the first literal of an argument only, so a fallback text in a condition is reported.
  EXPECT_NE(report.find("ui/panel.js:8: t(typeof x"), std::string::npos) << report;
  EXPECT_NE(report.find("built by concatenation: \"Glued piece \""), std::string::npos) << report;
}

}  // namespace
}  // namespace quorvel::chrome
