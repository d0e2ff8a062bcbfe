#include "personal/browsing_setup.h"

#include <optional>

#include <fmt/format.h>

namespace quorvel::personal {

namespace {

enum Key : std::size_t {
  kQuietYoutube,
  kQuietReddit,
  kReaderStyle,
  kTheme,
  kPerformanceMode,
  kBlockAi,
  kAiFilterLevel,
  kBlockAiContent,
  kBlockAiMedia,
  kSpoofWarn,
  kSearchEngine,
  kReadAuto,
};

std::optional<std::size_t> key_index(std::string_view key) {
  for (std::size_t i = 0; i < kBrowsingSetupKeys.size(); ++i)
    if (kBrowsingSetupKeys[i] == key) return i;
  return std::nullopt;
}

// A choice: a string holding one of its names. Any other JSON value is refused as no value of the type.
template <typename Enum, std::size_t N>
base::Result<Enum> read_choice(base::JsonReader& reader, const std::array<std::string_view, N>& names) {
  if (reader.peek() != base::JsonKind::String) {
    if (reader.peek() == base::JsonKind::End) return base::fail(reader.error_here("EOF while parsing a value"));
    return base::fail(reader.error_next("expected value"));
  }
  auto name = reader.read_string();
  if (!name) return std::unexpected(name.error());
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == *name) return static_cast<Enum>(i);
  return base::fail(reader.error_here(fmt::format("unknown variant `{}`, expected {}", *name, base::one_of(names))));
}

template <typename Enum, std::size_t N>
std::string_view name_of(Enum value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

}  // namespace

base::Result<BrowsingSetup> parse_browsing_setup(base::JsonReader& reader) {
  if (reader.peek() != base::JsonKind::Object) return base::fail(reader.invalid_type("struct BrowsingSetup"));
  if (auto s = reader.begin_object(); !s) return std::unexpected(s.error());
  BrowsingSetup setup;
  std::array<bool, kBrowsingSetupKeys.size()> seen{};
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    auto index = key_index(**key);
    if (!index)
      return base::fail(reader.error_at_key(
          fmt::format("unknown field `{}`, expected {}", **key, base::one_of(kBrowsingSetupKeys))));
    if (seen[*index]) return base::fail(reader.error_at_key(fmt::format("duplicate field `{}`", **key)));
    seen[*index] = true;
    base::Status read;
    auto boolean = [&](bool& field) {
      auto b = reader.read_boolean();
      if (!b) return base::Status(std::unexpected(b.error()));
      field = *b;
      return base::Status();
    };
    auto choice = [&]<typename Enum, std::size_t N>(Enum& field, const std::array<std::string_view, N>& names) {
      auto c = read_choice<Enum>(reader, names);
      if (!c) return base::Status(std::unexpected(c.error()));
      field = *c;
      return base::Status();
    };
    switch (static_cast<Key>(*index)) {
      case kQuietYoutube: read = boolean(setup.quiet_youtube); break;
      case kQuietReddit: read = boolean(setup.quiet_reddit); break;
      case kReaderStyle: read = boolean(setup.reader_style); break;
      case kTheme: read = choice(setup.theme, app::kThemeNames); break;
      case kPerformanceMode: read = choice(setup.performance_mode, app::kPerformanceModeNames); break;
      case kBlockAi: read = boolean(setup.block_ai); break;
      case kAiFilterLevel: read = choice(setup.ai_filter_level, app::kAiFilterLevelNames); break;
      case kBlockAiContent: read = boolean(setup.block_ai_content); break;
      case kBlockAiMedia: read = boolean(setup.block_ai_media); break;
      case kSpoofWarn: read = boolean(setup.spoof_warn); break;
      case kSearchEngine: read = choice(setup.search_engine, app::kSearchEngineNames); break;
      case kReadAuto: read = boolean(setup.read_auto); break;
    }
    if (!read) return std::unexpected(read.error());
  }
  // The first three keys may be left out; every other one is required, reported in key order.
  for (std::size_t i = kTheme; i < kBrowsingSetupKeys.size(); ++i)
    if (!seen[i]) return base::fail(reader.error_here(fmt::format("missing field `{}`", kBrowsingSetupKeys[i])));
  return setup;
}

void append_browsing_setup(std::string& out, const BrowsingSetup& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  out += fmt::format(
      R"({{"quiet_youtube":{},"quiet_reddit":{},"reader_style":{},"theme":"{}","performance_mode":"{}",)"
      R"("block_ai":{},"ai_filter_level":"{}","block_ai_content":{},"block_ai_media":{},"spoof_warn":{},)"
      R"("search_engine":"{}","read_auto":{}}})",
      b(s.quiet_youtube), b(s.quiet_reddit), b(s.reader_style), name_of(s.theme, app::kThemeNames),
      name_of(s.performance_mode, app::kPerformanceModeNames), b(s.block_ai),
      name_of(s.ai_filter_level, app::kAiFilterLevelNames), b(s.block_ai_content), b(s.block_ai_media),
      b(s.spoof_warn), name_of(s.search_engine, app::kSearchEngineNames), b(s.read_auto));
}

void write_browsing_setup(std::string& out, const BrowsingSetup& setup) {
  out += "\"setup\":";
  append_browsing_setup(out, setup);
}

base::ordered_json browsing_setup_to_json(const BrowsingSetup& s) {
  base::ordered_json o = base::ordered_json::object();
  o["quiet_youtube"] = s.quiet_youtube;
  o["quiet_reddit"] = s.quiet_reddit;
  o["reader_style"] = s.reader_style;
  o["theme"] = name_of(s.theme, app::kThemeNames);
  o["performance_mode"] = name_of(s.performance_mode, app::kPerformanceModeNames);
  o["block_ai"] = s.block_ai;
  o["ai_filter_level"] = name_of(s.ai_filter_level, app::kAiFilterLevelNames);
  o["block_ai_content"] = s.block_ai_content;
  o["block_ai_media"] = s.block_ai_media;
  o["spoof_warn"] = s.spoof_warn;
  o["search_engine"] = name_of(s.search_engine, app::kSearchEngineNames);
  o["read_auto"] = s.read_auto;
  return o;
}

base::json browsing_setup_message(const BrowsingSetup& s) {
  base::json o{{"quiet_youtube", s.quiet_youtube}, {"quiet_reddit", s.quiet_reddit}, {"reader_style", s.reader_style},
               {"block_ai", s.block_ai},           {"block_ai_content", s.block_ai_content},
               {"block_ai_media", s.block_ai_media}, {"spoof_warn", s.spoof_warn},  {"read_auto", s.read_auto}};
  json_set_theme(o, s.theme);
  json_set_performance_mode(o, s.performance_mode);
  json_set_ai_filter_level(o, s.ai_filter_level);
  json_set_search_engine(o, s.search_engine);
  return o;
}

BrowsingSetup setup_from_settings(const app::Settings& st) {
  BrowsingSetup s;
  s.quiet_youtube = st.quiet_youtube;
  s.quiet_reddit = st.quiet_reddit;
  s.reader_style = st.reader_style;
  s.theme = st.theme;
  s.performance_mode = st.performance_mode;
  s.block_ai = st.block_ai;
  s.ai_filter_level = st.ai_filter_level;
  s.block_ai_content = st.block_ai_content;
  s.block_ai_media = st.block_ai_media;
  s.spoof_warn = st.spoof_warn;
  s.search_engine = st.search_engine;
  s.read_auto = st.read_auto;
  return s;
}

void apply_setup_to_settings(const BrowsingSetup& s, app::Settings& st) {
  st.quiet_youtube = s.quiet_youtube;
  st.quiet_reddit = s.quiet_reddit;
  st.reader_style = s.reader_style;
  st.theme = s.theme;
  st.performance_mode = s.performance_mode;
  st.block_ai = s.block_ai;
  st.ai_filter_level = s.ai_filter_level;
  st.block_ai_content = s.block_ai_content;
  st.block_ai_media = s.block_ai_media;
  st.spoof_warn = s.spoof_warn;
  st.search_engine = s.search_engine;
  st.read_auto = s.read_auto;
}

void json_set_theme(base::json& o, app::Theme v) { o["theme"] = name_of(v, app::kThemeNames); }
void json_set_ai_filter_level(base::json& o, app::AiFilterLevel v) {
  o["ai_filter_level"] = name_of(v, app::kAiFilterLevelNames);
}
void json_set_performance_mode(base::json& o, app::PerformanceMode v) {
  o["performance_mode"] = name_of(v, app::kPerformanceModeNames);
}
void json_set_search_engine(base::json& o, app::SearchEngine v) {
  o["search_engine"] = name_of(v, app::kSearchEngineNames);
}

}  // namespace quorvel::personal
