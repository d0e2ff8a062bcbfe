#include "personal/browsing_setup.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel::personal {
namespace {

constexpr std::string_view kRequired =
    R"("theme":"moss","performance_mode":"eco","block_ai":false,"ai_filter_level":"possible",)"
    R"("block_ai_content":false,"block_ai_media":true,"spoof_warn":false,"search_engine":"bing","read_auto":false)";

std::string read_error(std::string_view text) {
  base::JsonReader reader(text);
  auto setup = parse_browsing_setup(reader);
  return setup ? std::string("(read)") : setup.error().to_string();
}

TEST(BrowsingSetup, ReaderFaultsWithTheirPlaces) {
  const std::string all_keys =
      "one of `quiet_youtube`, `quiet_reddit`, `reader_style`, `theme`, `performance_mode`, `block_ai`, "
      "`ai_filter_level`, `block_ai_content`, `block_ai_media`, `spoof_warn`, `search_engine`, `read_auto`";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "missing field `theme` at line 1 column 2"},
      {R"({"theme":"moss"})", "missing field `performance_mode` at line 1 column 16"},
      // A key outside the twelve is reported where it stands, before the missing required ones.
      {R"({"x":1})", "unknown field `x`, expected " + all_keys + " at line 1 column 4"},
      {R"({"Theme":"moss"})", "unknown field `Theme`, expected " + all_keys + " at line 1 column 8"},
      {R"({"youtube_ai_labels":true})",
       "unknown field `youtube_ai_labels`, expected " + all_keys + " at line 1 column 20"},
      {R"({"read_auto":true,"read_auto":true})", "duplicate field `read_auto` at line 1 column 29"},
      {R"({"theme":"Washi"})",
       "unknown variant `Washi`, expected one of `system`, `washi`, `midnight`, `autumn`, `moss`, `sakura` at line 1 "
       "column 16"},
      {R"({"search_engine":"yahoo"})",
       "unknown variant `yahoo`, expected one of `duckduckgo`, `google`, `bing` at line 1 column 24"},
      {R"({"theme":null})", "expected value at line 1 column 10"},
      {R"({"theme":2})", "expected value at line 1 column 10"},
      {R"({"theme":{"moss":null}})", "expected value at line 1 column 10"},
      {R"({"quiet_youtube":null})", "invalid type: null, expected a boolean at line 1 column 21"},
      {R"({"block_ai":1})", "invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {R"({"block_ai":"true"})", R"(invalid type: string "true", expected a boolean at line 1 column 18)"},
      {"null", "invalid type: null, expected struct BrowsingSetup at line 1 column 4"},
      {"1", "invalid type: integer `1`, expected struct BrowsingSetup at line 1 column 1"},
      // The array form is no writer's, so it is not read.
      {R"([false,false])", "invalid type: sequence, expected struct BrowsingSetup at line 1 column 13"},
      {"{\n  \"theme\": \"moss\",\n  \"block_ai\": 0\n}", "invalid type: integer `0`, expected a boolean at line 3 column 15"},
      {R"({"theme":"moss")", "EOF while parsing an object at line 1 column 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(BrowsingSetup, ReadsAnyOrderAndWritesTableOrder) {
  // Only the nine required keys, in reverse order: the first three default to false.
  const std::string text =
      R"({"read_auto":false,"search_engine":"bing","spoof_warn":false,"block_ai_media":true,)"
      R"("block_ai_content":false,"ai_filter_level":"possible","block_ai":false,"performance_mode":"eco",)"
      R"("theme":"moss"} ,rest)";
  base::JsonReader reader(text);
  auto setup = parse_browsing_setup(reader);
  ASSERT_TRUE(setup) << setup.error().to_string();
  EXPECT_FALSE(setup->quiet_youtube || setup->quiet_reddit || setup->reader_style);
  EXPECT_EQ(setup->theme, app::Theme::Moss);
  EXPECT_EQ(setup->search_engine, app::SearchEngine::Bing);
  // The reader stops after the object and leaves the rest to its caller.
  EXPECT_EQ(text.substr(reader.offset()), " ,rest");

  std::string written;
  write_browsing_setup(written, *setup);
  EXPECT_EQ(written, std::string(R"("setup":{"quiet_youtube":false,"quiet_reddit":false,"reader_style":false,)") +
                         std::string(kRequired) + "}");

  BrowsingSetup changed = *setup;
  changed.quiet_reddit = true;
  changed.theme = app::Theme::Sakura;
  std::string compact;
  append_browsing_setup(compact, changed);
  base::JsonReader again(compact);
  auto back = parse_browsing_setup(again);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, changed);
  EXPECT_EQ(base::dump_compact(browsing_setup_to_json(changed)), compact);
}

TEST(BrowsingSetup, TakesAndAppliesExactlyTheTwelveSettings) {
  app::Settings settings;
  settings.theme = app::Theme::Midnight;
  settings.quiet_youtube = true;
  settings.interface_language = "de";
  settings.youtube_ai_labels = true;
  const app::Settings before = settings;
  apply_setup_to_settings(setup_from_settings(settings), settings);
  EXPECT_EQ(settings, before);

  BrowsingSetup other;
  other.theme = app::Theme::Autumn;
  other.read_auto = false;
  apply_setup_to_settings(other, settings);
  EXPECT_EQ(settings.theme, app::Theme::Autumn);
  EXPECT_FALSE(settings.read_auto);
  EXPECT_FALSE(settings.quiet_youtube);
  EXPECT_EQ(settings.interface_language, "de");  // not part of a setup
  EXPECT_TRUE(settings.youtube_ai_labels);
}

}  // namespace
}  // namespace quorvel::personal
