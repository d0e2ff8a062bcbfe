#include "chrome/locale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "app/once_values.h"
#include "app/settings.h"
#include "chrome/language.h"
#include "chrome/startup_trace.h"

namespace quorvel::chrome {
namespace {

using base::json;

TEST(Locale, EverySupportedTagHasATable) {
  std::vector<std::string> expected = {"ar", "bn", "de", "en", "es", "fa", "fr", "he", "hi", "id", "it",
                                       "ja", "ko", "mr", "ms", "nl", "pl", "pt", "ro", "ru", "sv", "sw",
                                       "ta", "te", "th", "tr", "uk", "ur", "vi", "zh-Hans", "zh-Hant"};
  auto tags = supported_languages();
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.end()), expected);
  ASSERT_EQ(language_tables().size(), 31u);
  EXPECT_EQ(language_tables()[0].tag, "en");
  for (const auto& tag : expected) {
    const LanguageTable* found = nullptr;
    for (const auto& t : language_tables())
      if (t.tag == tag) found = &t;
    ASSERT_NE(found, nullptr) << tag;
    EXPECT_TRUE(json::parse(found->messages).is_object()) << tag;
  }
  // The tables given so far translate keys of the English table, with the same placeholders.
  auto en = locale_cache_get("en");
  for (auto tag : {"de", "ar"}) {
    auto table = locale_cache_get(tag);
    EXPECT_GE(table->size(), 10u) << tag;
    for (auto it = table->begin(); it != table->end(); ++it) {
      EXPECT_TRUE(en->contains(it.key())) << tag << ": " << it.key();
      for (auto p : {"{0}", "{1}", "{2}"})
        EXPECT_EQ(it.key().find(p) == std::string::npos, it.value().get<std::string>().find(p) == std::string::npos)
            << tag << ": " << it.key();
    }
  }
  for (auto it = en->begin(); it != en->end(); ++it) EXPECT_EQ(it.key(), it.value()) << it.key();
}

// The settings check takes its interface language codes from the supported list.
TEST(Locale, SettingsAcceptExactlyTheSupportedTags) {
  app::SettingsChecks checks{supported_languages()};
  app::Settings s;
  for (auto [value, ok] : {std::pair{"system", true}, {"zh-Hant", true}, {"ar", true}, {"zh-hant", false},
                           {"DE", false}, {"xx", false}, {"", false}}) {
    s.interface_language = value;
    EXPECT_EQ(app::validate_settings(s, checks).has_value(), ok) << value;
  }
  EXPECT_TRUE(is_supported_language("sw"));
  EXPECT_FALSE(is_supported_language("zh"));
}

TEST(Locale, TrKeepsSurroundingWhiteSpace) {
  EXPECT_EQ(current_interface_language(), "en");  // before start-up resolved anything
  EXPECT_EQ(tr("Settings"), "Settings");
  system_locale_candidates("de");
  EXPECT_EQ(current_interface_language(), "de");
  EXPECT_EQ(tr("Settings"), "Einstellungen");
  EXPECT_EQ(tr("  Settings\n"), "  Einstellungen\n");
  EXPECT_EQ(tr("\u00a0Settings\u3000"), "\u00a0Einstellungen\u3000");
  EXPECT_EQ(tr("Not a key at all"), "Not a key at all");
  EXPECT_EQ(tr(""), "");
  EXPECT_EQ(tr(" \t "), " \t ");
  EXPECT_EQ(tr("Allow {0} to use {1}?"), "{0} erlauben, {1} zu verwenden?");  // placeholders stay
  app::set_interface_language("xx");  // a tag outside the table is served English
  EXPECT_EQ(tr("Settings"), "Settings");
  EXPECT_EQ(tr_in("ar", "Settings"), "الإعدادات");
}

TEST(Locale, OneParsePerLanguageUnderConcurrentCallers) {
  std::size_t before = locale_table_parses();
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const json>> got(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = locale_cache_get("sw"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(locale_table_parses(), before + 1);
  for (const auto& g : got) EXPECT_EQ(g.get(), got[0].get());
  // An unknown tag is served the English table, parsed once under "en".
  EXPECT_EQ(locale_cache_get("xx").get(), locale_cache_get("en").get());
}

TEST(Locale, LocaleDataCarriesOneLanguage) {
  for (auto tag : {"ar", "de", "en", "he"}) {
    std::string script = build_locale_data(tag);
    const std::string prefix = "globalThis.QuorvelLocaleData = ";
    ASSERT_TRUE(script.starts_with(prefix)) << tag;
    ASSERT_TRUE(script.ends_with(";\n")) << tag;
    EXPECT_EQ(script.find('<'), std::string::npos) << tag;
    auto data = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
    EXPECT_EQ(data["version"], 1);
    EXPECT_EQ(data["locales"].size(), 31u);
    for (auto it = data["locales"].begin(); it != data["locales"].end(); ++it)
      EXPECT_EQ(it.value().contains("messages"), it.key() == tag) << tag << " " << it.key();
    EXPECT_EQ(data["locales"][tag]["messages"], *locale_cache_get(tag));
  }
  std::string he_script = build_locale_data("he");
  auto he = json::parse(he_script.substr(31, he_script.size() - 33));
  EXPECT_EQ(he["locales"]["he"]["dir"], "rtl");
  EXPECT_EQ(he["locales"]["en"]["dir"], "ltr");
  EXPECT_NE(build_locale_data("ar").find("\"name\":\"العربية\""), std::string::npos);  // UTF-8, not escaped
  EXPECT_EQ(script_safe_json(R"({"a":"</script><b>"})"), R"({"a":"\u003c/script>\u003cb>"})");
  std::string hostile = build_locale_data_with("en", json{{"</script><script>alert(1)", "<b>"}});
  EXPECT_EQ(hostile.find('<'), std::string::npos);
  EXPECT_NE(hostile.find(R"x(\u003c/script>\u003cscript>alert(1)":"\u003cb>")x"), std::string::npos);
  EXPECT_EQ(json::parse(script_safe_json(R"({"a":"</script>"})"))["a"], "</script>");
}

TEST(InterfaceLanguage, TagTable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"de", "de"},           {"DE", "de"},           {"de_AT", "de"},        {"ZH_hant", "zh-Hant"},
      {"zh-TW", "zh-Hant"},   {"zh-HK", "zh-Hant"},   {"zh-MO", "zh-Hant"},   {"zh", "zh-Hans"},
      {"zh-CN", "zh-Hans"},   {"zh-SG", "zh-Hans"},   {"zh-Hans-HK", "zh-Hans"}, {"zh-Hant-TW", "zh-Hant"},
      {"iw", "he"},           {"in-ID", "id"},        {"pt-BR", "pt"},        {"en-GB", "en"},
      {"fil-PH", "en"},       {"", "en"},             {"-de", "en"},          {"xx", "en"},
  };
  for (auto [tag, expected] : cases) EXPECT_EQ(match_supported_language(tag), expected) << tag;
  EXPECT_EQ(match_supported_language(std::nullopt), "en");
  EXPECT_FALSE(match_language_tag("fil-PH"));
}

TEST(InterfaceLanguage, SystemPreferences) {
  using V = std::vector<std::string>;
  EXPECT_EQ(resolve_interface_language("system", V{"fr-CA", "en-US"}), "fr");
  EXPECT_EQ(resolve_interface_language("system", V{"nb-NO", "de-CH"}), "de");
  EXPECT_EQ(resolve_interface_language("system", V{"nb-NO"}), "en");
  EXPECT_EQ(resolve_interface_language("system", V{}), "en");
  EXPECT_EQ(resolve_interface_language("system", V{"fil-PH", "ja"}), "ja");
  EXPECT_EQ(resolve_interface_language("system", V{"", "de"}), "en");  // the scan stops at an empty entry
  EXPECT_EQ(resolve_interface_language("ar", V{"de"}), "ar");
  EXPECT_EQ(resolve_interface_language("", V{"de"}), "en");

  EXPECT_EQ(clean_locale_names({"zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "C"}), (V{"zh_TW", "zh_TW", "zh", "zh"}));
  EXPECT_EQ(clean_locale_names({"sr_RS.UTF-8@latin", "sr@latin", "POSIX"}), (V{"sr_RS", "sr"}));

  // GLib's list, from the environment.
  setenv("LANGUAGE", "zh_TW.UTF-8:de_DE", 1);
  auto names = system_preferred_languages();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "zh_TW");
  for (const auto& n : names) EXPECT_TRUE(n != "C" && n.find('.') == std::string::npos) << n;
  system_locale_candidates("system");
  EXPECT_EQ(current_interface_language(), "zh-Hant");
  system_locale_candidates("ko");
  EXPECT_EQ(current_interface_language(), "ko");
}

TEST(StartupTrace, OneLinePerMark) {
  EXPECT_EQ(startup_trace_line("window", std::chrono::milliseconds(1234)), "quorvel startup: window 1234.0 ms\n");
  EXPECT_EQ(startup_trace_line("first-scan", std::chrono::microseconds(50)), "quorvel startup: first-scan 0.1 ms\n");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto start = std::chrono::steady_clock::now();
  startup_trace_mark_to("window", false, start, out);  // switched off: nothing, and not remembered
  startup_trace_mark_to("window", true, start, out);
  startup_trace_mark_to("chrome-ready", true, start, out);
  startup_trace_mark_to("first-page-loaded", true, start, out);
  startup_trace_mark_to("first-page-loaded", true, start, out);
  std::rewind(out);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  std::fclose(out);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_TRUE(lines[0].starts_with("quorvel startup: window "));
  EXPECT_TRUE(lines[1].starts_with("quorvel startup: chrome-ready "));
  EXPECT_TRUE(lines[2].starts_with("quorvel startup: first-page-loaded "));
  EXPECT_TRUE(lines[2].ends_with(" ms"));
}

}  // namespace
}  // namespace quorvel::chrome
