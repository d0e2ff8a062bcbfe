/*
 * Checks how settings and plugin packages are read, judged, changed and written. Reading looks at
 * the shape of a document and fills gaps with defaults, while a separate validation judges the
 * values, so a document can read well and still be refused. Most tests are tables: a case starts
 * from accepted defaults or an accepted package, changes one thing and states the expected
 * verdict. The settings command combines both steps for one member at a time and drops what
 * doesn't pass.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel::app {
namespace {

using base::ordered_json;

// The text itself must be well-formed JSON, which is checked here, so a refusal in the table comes
// from the settings reader and not from the JSON parser.
base::Result<Settings> read(std::string_view text) {
  auto doc = base::parse_ordered_json(text);
  EXPECT_TRUE(doc) << text;
  return parse_settings(*doc);
}

// An accepted package that many cases start from. It leaves out the chat and coding flags, which
// then read as false.
ordered_json streaming_package() {
  return ordered_json::parse(R"({"schema": 1, "id": "twitch-streaming", "name": "Streaming", "version": "1.0",
    "description": "d", "streaming_privacy": true,
    "actions": [{"label": "Dashboard", "url": "https://dashboard.twitch.tv/u/{channel}/stream-manager"}]})");
}

// The check function is null for texts that must be refused, since there are no settings to look
// at.
TEST(Settings, ReadingTable) {
  struct Case {
    std::string text;
    bool ok;
    std::function<void(const Settings&)> check;
  };
  // Missing members take their defaults and unknown ones are ignored, including names that differ
  // in letter case. A known member of the wrong type refuses the whole document, except the canvas
  // layout, which falls back to null. Value ranges are not judged here: 7 minutes and a width of
  // 700 both read, though validation refuses them. In contrast, 70000 doesn't fit the width's
  // type, and 30.0 is no integer.
  std::vector<Case> cases = {
      {"{}", true, [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {"[]", true, [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {R"({"theme": "moss"})", true,
       [](const Settings& s) {
         // Comparing the whole object shows that the theme changed and nothing else did.
         Settings want;
         want.theme = Theme::Moss;
         EXPECT_EQ(s, want);
       }},
      {R"({"theme": {"moss": null}})", true, [](const Settings& s) { EXPECT_EQ(s.theme, Theme::Moss); }},
      {R"({"theme": "Moss"})", false, nullptr},
      {R"({"theme": null})", false, nullptr},
      {R"({"theme": {"moss": 1}})", false, nullptr},
      {R"({"theme": {"moss": null, "washi": null}})", false, nullptr},
      {R"({"search_engine": "Google"})", false, nullptr},
      {R"({"openai_source": "api_key"})", true,
       [](const Settings& s) { EXPECT_EQ(s.openai_source, OpenAiSource::ApiKey); }},
      {R"({"version": 3, "Theme": "nope", "serp_scan": true})", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {R"({"canvas_layout": {"panel": "top"}, "theme": "washi"})", true,
       [](const Settings& s) {
         EXPECT_FALSE(s.canvas_layout) << "a layout the check rejects reads as null";
         EXPECT_EQ(s.theme, Theme::Washi);
       }},
      {R"({"canvas_layout": {"panel": "right", "toolbar": "minimal"}})", true,
       [](const Settings& s) { ASSERT_TRUE(s.canvas_layout); }},
      {R"({"canvas_layout": [1, 2]})", true, [](const Settings& s) { EXPECT_FALSE(s.canvas_layout); }},
      {R"({"sleep_after_minutes": 7})", true, [](const Settings& s) { EXPECT_EQ(s.sleep_after_minutes, 7u); }},
      {R"({"sleep_after_minutes": 30.0})", false, nullptr},
      {R"({"tab_sidebar_width": 70000})", false, nullptr},
      {R"({"tab_sidebar_width": 700})", true, [](const Settings& s) { EXPECT_EQ(s.tab_sidebar_width, 700); }},
      {R"({"tab_sidebar_width": null})", true, [](const Settings& s) { EXPECT_FALSE(s.tab_sidebar_width); }},
      {R"({"assistant_sensitive_access": false})", true,
       [](const Settings& s) { EXPECT_EQ(s.assistant_sensitive_access, false); }},
      {R"({"history_enabled": null})", false, nullptr},
      {R"({"youtube_ai_allowed_channels": ["@a", 1]})", false, nullptr},
      {R"({"browser_plugin": {"schema": 1}})", false, nullptr},
      {R"({"browser_plugin": {"schema": 1, "id": "x", "name": "n", "version": "", "description": "",
           "streaming_privacy": true, "actions": [], "tenth": 1}})", false, nullptr},
      {R"({"browser_plugin": {"schema": 1, "id": "x", "name": "n", "version": "", "description": "",
           "streaming_privacy": true, "local_chat": null, "actions": []}})", false, nullptr},
      {R"({"browser_plugin": [2, "x", "n", "v", "d", true, false, false, [["l", "u"]]]})", true,
       [](const Settings& s) {
         // A package may also be an array whose values stand in a fixed order, with each action as
         // a pair of label and address. Schema 2 reads here, although validation would refuse it.
         ASSERT_TRUE(s.browser_plugin);
         EXPECT_EQ(s.browser_plugin->schema, 2);
         EXPECT_EQ(s.browser_plugin->actions.at(0).url, "u");
       }},
      {R"({"browser_plugin": {"schema": 256, "id": "x", "name": "n", "version": "", "description": "",
           "streaming_privacy": true, "actions": []}})", false, nullptr},
      {R"(["en", null, null, null, true])", true,
       [](const Settings& s) {
         // Settings can come as an array too. The values fill the members in order, so the fifth
         // sets the chat switch, and the members beyond the end keep their defaults.
         EXPECT_EQ(s.interface_language, "en");
         EXPECT_TRUE(s.qwen_chat_enabled);
       }},
      {R"("moss")", false, nullptr},
  };
  // 50 values are one too many.
  ordered_json fifty = ordered_json::array();
  // The values are taken in the order in which the writer emits them. That they read back as an
  // array shows that the writer and the array reader agree on the order.
  ordered_json defaults = serialize_settings(Settings{});
  for (const auto& [k, v] : defaults.items()) fifty.push_back(v);
  ASSERT_EQ(fifty.size(), 49u);
  EXPECT_TRUE(parse_settings(fifty));
  fifty.push_back(true);
  EXPECT_FALSE(parse_settings(fifty));

  for (const auto& c : cases) {
    auto s = read(c.text);
    EXPECT_EQ(s.has_value(), c.ok) << c.text << (s ? "" : ": " + s.error().to_string());
    if (s && c.check) c.check(*s);
  }
  // The error must list the accepted theme names, so that a reader of the message can see what was
  // expected.
  auto err = read(R"({"theme": "Moss"})");
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().to_string().find("`system`, `washi`, `midnight`, `autumn`, `moss`, `sakura`"),
            std::string::npos)
      << err.error().to_string();
}

TEST(Settings, NewProfileWritesAll49KeysInOrder) {
  ordered_json o = serialize_settings(Settings{});
  // This must hold before the loop below, which uses a running index into the key list and would
  // otherwise go past the expected 49.
  ASSERT_EQ(o.size(), 49u);
  std::size_t i = 0;
  for (const auto& [k, v] : o.items()) EXPECT_EQ(k, kSettingsKeys[i++]);
  // A setting without a value is written as null instead of being left out, so the number and
  // order of keys stay the same for each profile.
  for (auto key : {"browser_plugin", "qwen_chat_plugin", "coding_session_plugin", "canvas_layout",
                   "local_vision_model", "custom_search_url", "assistant_sensitive_access", "openai_model",
                   "tab_sidebar_width", "local_model"}) {
    EXPECT_TRUE(o.at(key).is_null()) << key;
  }
  EXPECT_EQ(o.at("sidebar_dock"), "right");
  EXPECT_EQ(o.at("sleep_after_minutes"), 30);
}

TEST(Settings, CustomSearchAddress) {
  struct Case {
    std::string url;
    bool ok;
  };
  // The placeholder must appear exactly once, in lower case, inside the query. The address needs
  // https and a host, and may have no user name, fragment, other braces or white space, which
  // includes the no-break and the ideographic space. The limit is 2048 bytes: the fixed part has
  // 33, so 2015 added letters still pass and 2016 don't.
  std::vector<Case> cases = {
      {"https://search.example/?q={query}", true},
      {"https://search.example/s?lang=en&q={query}&x=1", true},
      {"HTTPS://Search.Example/?q={query}", true},
      {"https://search.example/{query}?q=1", false},
      {"https://{query}.example/?q=1", false},
      {"https://search.example/?q=1#{query}", false},
      {"https://search.example/?q={query}&r={query}", false},
      {"https://search.example/?q=", false},
      {"http://search.example/?q={query}", false},
      {"https://user@search.example/?q={query}", false},
      {"https://u:p@search.example/?q={query}", false},
      {"https://search.example/?q={query}#top", false},
      {"https://search.example/?q= {query}", false},
      {"https://search.example/?q=\xC2\xA0{query}", false},
      {"https://search.example/?q={query}\xE3\x80\x80", false},
      {"https://search.example/?q={query}&{x}", false},
      {"https://search.example/?q={Query}", false},
      {"https://search.example/?q={query}" + std::string(2049 - 33, 'a'), false},
      {"https://search.example/?q={query}" + std::string(2048 - 33, 'a'), true},
      {"not a url {query}", false},
      {"https:///?q={query}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_custom_search_url(c.url), c.ok) << c.url;
}

TEST(Settings, ValueRangesForChanges) {
  // These are the languages the checks know; system is accepted besides them.
  std::vector<std::string> codes = {"en", "de"};
  SettingsChecks checks{codes};
  // The defaults must pass first. Each case below changes one member of them, so a refusal can be
  // put down to that member.
  EXPECT_TRUE(validate_settings(Settings{}, checks));
  struct Case {
    std::string name;
    std::function<void(Settings&)> change;
    bool ok;
  };
  // The number pairs mark both sides of a limit: 128 bytes for a local model name, 25 for a
  // channel name, 240 to 640 for the width and 500 allowed channels. A slash is fine in a local
  // model name but not in the other model's. A package must also suit its slot, so the accepted
  // streaming package fails in the chat slot.
  std::vector<Case> cases = {
      {"openai model ok", [](Settings& s) { s.openai_model = "gpt-4.1:mini_x"; }, true},
      {"openai model with slash", [](Settings& s) { s.openai_model = "org/model"; }, false},
      {"openai model empty", [](Settings& s) { s.openai_model = ""; }, false},
      {"local model with slash", [](Settings& s) { s.local_model = "library/qwen3:0.6b"; }, true},
      {"local model 128 bytes", [](Settings& s) { s.local_model = std::string(128, 'a'); }, true},
      {"local model 129 bytes", [](Settings& s) { s.local_model = std::string(129, 'a'); }, false},
      {"vision model with space", [](Settings& s) { s.local_vision_model = "a b"; }, false},
      {"chatgpt plan", [](Settings& s) { s.openai_source = OpenAiSource::ChatGptPlan; }, false},
      {"api key source", [](Settings& s) { s.openai_source = OpenAiSource::ApiKey; }, true},
      {"channel 25", [](Settings& s) { s.streaming_channel = std::string(25, 'a'); }, true},
      {"channel 26", [](Settings& s) { s.streaming_channel = std::string(26, 'a'); }, false},
      {"channel dash", [](Settings& s) { s.streaming_channel = "a-b"; }, false},
      {"language system", [](Settings& s) { s.interface_language = "system"; }, true},
      {"language known", [](Settings& s) { s.interface_language = "de"; }, true},
      {"language unknown", [](Settings& s) { s.interface_language = "xx"; }, false},
      {"width 239", [](Settings& s) { s.tab_sidebar_width = 239; }, false},
      {"width 240", [](Settings& s) { s.tab_sidebar_width = 240; }, true},
      {"width 640", [](Settings& s) { s.tab_sidebar_width = 640; }, true},
      {"width 641", [](Settings& s) { s.tab_sidebar_width = 641; }, false},
      {"sleep 7", [](Settings& s) { s.sleep_after_minutes = 7; }, false},
      {"sleep 60", [](Settings& s) { s.sleep_after_minutes = 60; }, true},
      {"search url bad", [](Settings& s) { s.custom_search_url = "http://x.example/?q={query}"; }, false},
      {"channels 500",
       [](Settings& s) { s.youtube_ai_allowed_channels.assign(500, "@handle"); }, true},
      {"channels 501",
       [](Settings& s) { s.youtube_ai_allowed_channels.assign(501, "@handle"); }, false},
      {"channel id", [](Settings& s) { s.youtube_ai_allowed_channels = {"uc" + std::string(10, 'x')}; }, true},
      {"channel id with dot", [](Settings& s) { s.youtube_ai_allowed_channels = {"ucabc.defghij"}; }, false},
      {"channel upper case", [](Settings& s) { s.youtube_ai_allowed_channels = {"@Handle"}; }, false},
      {"streaming plugin",
       [](Settings& s) { s.browser_plugin = *parse_plugin_package(streaming_package()); }, true},
      {"streaming plugin in the chat slot",
       [](Settings& s) { s.qwen_chat_plugin = *parse_plugin_package(streaming_package()); }, false},
      {"streaming plugin on another host",
       [](Settings& s) {
         // The address is changed after reading, because the host is judged by validation and not
         // by the package reader.
         auto p = *parse_plugin_package(streaming_package());
         p.actions[0].url = "https://evil.example/{channel}";
         s.browser_plugin = p;
       },
       false},
      {"streaming plugin over http",
       [](Settings& s) {
         // The host is an accepted one here, which leaves the scheme as the sole reason for the
         // refusal.
         auto p = *parse_plugin_package(streaming_package());
         p.actions[0].url = "http://www.twitch.tv/{channel}";
         s.browser_plugin = p;
       },
       false},
      {"streaming plugin schema 2",
       [](Settings& s) {
         // Everything else matches the accepted package, so the case shows that validation takes
         // no schema but 1 for it.
         auto p = *parse_plugin_package(streaming_package());
         p.schema = 2;
         s.browser_plugin = p;
       },
       false},
  };
  for (const auto& c : cases) {
    // A fresh object for each case keeps one change from leaking into the next.
    Settings s;
    c.change(s);
    EXPECT_EQ(validate_settings(s, checks).has_value(), c.ok) << c.name;
  }
  auto refused = [&] {
    Settings s;
    s.sleep_after_minutes = 7;
    return validate_settings(s, checks);
  }();
  ASSERT_FALSE(refused);
  // The message has to name the setting that was refused.
  EXPECT_NE(refused.error().message.find("sleep_after_minutes"), std::string::npos);
}

TEST(Settings, CommandAppliesMemberByMember) {
  Settings current;
  // The command mixes good and bad members on purpose: the theme, channel and width are fine, the
  // minutes are out of range and the history switch has the wrong type. The cmd member is no
  // setting and has no effect.
  auto cmd = ordered_json::parse(R"({"cmd": "settings", "theme": "moss", "sleep_after_minutes": 7,
    "canvas_layout": {"panel": "left"}, "streaming_channel": "ok_channel", "history_enabled": "yes",
    "tab_sidebar_width": 240})");
  // Each member is judged by itself, so a bad one is dropped and the rest still apply. Reading a
  // whole document is stricter, where one value of the wrong type refuses everything.
  Settings next = apply_settings_members(current, cmd);
  EXPECT_EQ(next.theme, Theme::Moss);
  EXPECT_EQ(next.sleep_after_minutes, 30u) << "a value out of range is dropped";
  EXPECT_FALSE(next.canvas_layout) << "the canvas layout is not changed by this command";
  EXPECT_EQ(next.streaming_channel, "ok_channel");
  EXPECT_TRUE(next.history_enabled) << "a value of the wrong type is dropped";
  EXPECT_EQ(next.tab_sidebar_width, 240);
}

// Package keys are written in alphabetical order, unlike the settings, which follow their own key
// list. The chat and coding flags are written as well, although the source text left them out.
TEST(PluginPackage, WriterOrderAndRoundTrip) {
  auto p = parse_plugin_package(streaming_package());
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->local_chat);
  EXPECT_TRUE(is_valid_package(*p));
  ordered_json j = package_to_json(*p);
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"actions", "coding_sessions", "description", "id", "local_chat", "name",
                                            "schema", "streaming_privacy", "version"}));
  // The written form has to read back as an equal package, including the two flags that were
  // added.
  EXPECT_EQ(*parse_plugin_package(j), *p);
}

TEST(PluginPackage, ReaderRules) {
  // The shared members leave out the schema, so that each case puts its own in front.
  const std::string base = R"("id": "twitch-streaming", "name": "S", "version": "1", "description": "d",
    "streaming_privacy": true, "actions": [])";
  // The schema must be an integer that fits one byte: 255 reads, while 256, -1, 1.0 and a string
  // don't. The two optional flags may be missing but not null. An unknown member refuses the
  // package, whereas the settings document ignores one. In array form all nine values are needed,
  // and both parts of each action.
  const struct {
    std::string text;
    bool reads;
  } cases[] = {
      {R"({"schema": 1, )" + base + "}", true},
      {R"({"schema": 1, "local_chat": null, )" + base + "}", false},
      {R"({"schema": 1, "coding_sessions": false, "local_chat": false, )" + base + "}", true},
      {R"({"schema": 1, "extra": 1, )" + base + "}", false},
      {R"({"schema": 2, )" + base + "}", true},
      {R"({"schema": 1.0, )" + base + "}", false},
      {R"({"schema": -1, )" + base + "}", false},
      {R"({"schema": 256, )" + base + "}", false},
      {R"({"schema": 255, )" + base + "}", true},
      {R"({"schema": "1", )" + base + "}", false},
      {R"([1, "twitch-streaming", "S", "1", "d", true, false, false, [["A", "https://www.twitch.tv/"]]])", true},
      {R"([1, "twitch-streaming", "S", "1", "d", true, false, false])", false},
      {R"([1, "twitch-streaming", "S", "1", "d", true, false, false, [["A"]]])", false},
      {R"("twitch-streaming")", false},
  };
  for (const auto& c : cases) {
    auto p = parse_plugin_package(ordered_json::parse(c.text));
    EXPECT_EQ(p.has_value(), c.reads) << c.text;
    // The search text also matches schema 255, so that package too must read and then fail
    // validation. Schema 256 never gets this far because it doesn't read.
    if (p && c.text.find("\"schema\": 2") != std::string::npos) {
      EXPECT_FALSE(is_valid_package(*p)) << c.text;
    }
  }
  // Both forms describe one package. They can be equal only if the flags missing from the object
  // count as the false values given in the array.
  auto array_form = parse_plugin_package(
      ordered_json::parse(R"([1, "twitch-streaming", "S", "1", "d", true, false, false, [["A", "https://www.twitch.tv/"]]])"));
  auto object_form = parse_plugin_package(ordered_json::parse(
      R"({"schema": 1, "id": "twitch-streaming", "name": "S", "version": "1", "description": "d",
          "streaming_privacy": true, "actions": [{"label": "A", "url": "https://www.twitch.tv/"}]})"));
  ASSERT_TRUE(array_form && object_form);
  EXPECT_EQ(*array_form, *object_form);
}

TEST(PluginPackage, AcceptanceLimits) {
  // Each package starts from the accepted one and gets one change, so the verdict depends on that
  // change. The change is applied after reading, which lets it set values the limits refuse.
  auto with = [](std::function<void(PluginPackage&)> change) {
    PluginPackage p = *parse_plugin_package(streaming_package());
    change(p);
    return p;
  };
  // The address is copied into the inner function, and the other parts of the package stay
  // acceptable.
  auto url_of = [&](std::string url) { return with([url](PluginPackage& p) { p.actions[0].url = url; }); };
  // This prefix has 22 bytes, so 490 more letters reach the limit of 512 and 491 go past it.
  const std::string host = "https://www.twitch.tv/";
  const struct {
    const char* name;
    PluginPackage package;
    bool valid;
  } cases[] = {
      {"name of 80 bytes", with([](PluginPackage& p) { p.name = std::string(80, 'n'); }), true},
      {"name of 81 bytes", with([](PluginPackage& p) { p.name = std::string(81, 'n'); }), false},
      {"empty name", with([](PluginPackage& p) { p.name.clear(); }), false},
      {"27 three-byte characters", with([](PluginPackage& p) {
         p.name.clear();
         // The euro sign takes three bytes in UTF-8, so 27 of them make 81 bytes. The name is
         // refused although it has far fewer than 80 characters, because the limit counts bytes.
         for (int i = 0; i < 27; ++i) p.name += "\u20ac";
       }), false},
      {"version of 32 bytes", with([](PluginPackage& p) { p.version = std::string(32, 'v'); }), true},
      {"version of 33 bytes", with([](PluginPackage& p) { p.version = std::string(33, 'v'); }), false},
      {"description of 800 bytes", with([](PluginPackage& p) { p.description = std::string(800, 'd'); }), true},
      {"description of 801 bytes", with([](PluginPackage& p) { p.description = std::string(801, 'd'); }), false},
      {"8 actions", with([](PluginPackage& p) { p.actions.resize(8, p.actions[0]); }), true},
      {"9 actions", with([](PluginPackage& p) { p.actions.resize(9, p.actions[0]); }), false},
      {"chat package with an action", with([](PluginPackage& p) {
         p.id = "qwen-chat";
         // The flags change along with the id so that the package presents itself as a chat
         // package. What is left over is the action from the streaming package, which is the point
         // of the case.
         p.streaming_privacy = false;
         p.local_chat = true;
       }), false},
      {"coding package with an action", with([](PluginPackage& p) {
         p.id = "coding-session";
         // As with the chat package, the id and flags agree with each other and the leftover
         // action is what gets refused.
         p.streaming_privacy = false;
         p.coding_sessions = true;
       }), false},
      {"streaming package declaring the chat", with([](PluginPackage& p) { p.local_chat = true; }), false},
      {"id in other letter case", with([](PluginPackage& p) { p.id = "Twitch-Streaming"; }), false},
      {"schema 2", with([](PluginPackage& p) { p.schema = 2; }), false},
      {"empty label", with([](PluginPackage& p) { p.actions[0].label.clear(); }), false},
      {"label of 81 bytes", with([](PluginPackage& p) { p.actions[0].label = std::string(81, 'l'); }), false},
      {"main host with {channel} in the path", url_of(host + "{channel}/videos"), true},
      {"plain http", url_of("http://www.twitch.tv/{channel}"), false},
      {"a user name", url_of("https://me@www.twitch.tv/"), false},
      {"a password", url_of("https://:pw@www.twitch.tv/"), false},
      {"port 8443", url_of("https://www.twitch.tv:8443/"), false},
      {"port 443", url_of("https://www.twitch.tv:443/"), true},
      {"host in capitals", url_of("https://WWW.TWITCH.TV/"), true},
      {"a third host", url_of("https://clips.twitch.tv/"), false},
      {"{channel} in the host", url_of("https://www.{channel}.tv/"), false},
      {"not a URL", url_of("www.twitch.tv/"), false},
      {"url of 512 bytes", url_of(host + std::string(512 - host.size(), 'a')), true},
      {"url of 513 bytes", url_of(host + std::string(513 - host.size(), 'a')), false},
  };
  // The address cases compare the parsed parts and not the raw text. Port 443 is the default for
  // https and passes while 8443 fails, and a host in capitals is the same host. The {channel}
  // placeholder may stand in the path but not in the host.
  for (const auto& c : cases) EXPECT_EQ(is_valid_package(c.package), c.valid) << c.name;
}

}  // namespace
}  // namespace quorvel::app
