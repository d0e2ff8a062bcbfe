// The personal page scripts as the browser sends them: every placeholder filled with JSON text, the page
// globals in this run's namespace, and the tests of what changed and whether streaming privacy is on.
#include <gtest/gtest.h>

#include <string>

#include "app/plugin_package.h"
#include "chrome/script_namespace.h"
#include "personal/page_mods.h"

namespace quorvel::personal {
namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(PageModScripts, PlaceholdersAreFilledWithTheSettings) {
  app::Settings s;
  s.quiet_youtube = true;
  s.reader_style = true;
  s.youtube_ai_labels = true;
  // A valid handle that holds the globals' prefix: values go in after the namespace, so it stays as it is.
  s.youtube_ai_allowed_channels = {"@maker", "@__quorvel"};
  const std::string mods = page_mods_script(s);
  const std::string filter = youtube_ai_script(s);
  for (const std::string* script : {&mods, &filter}) {
    EXPECT_FALSE(has(*script, "/*@")) << "every placeholder filled";
    EXPECT_TRUE(has(*script, R"({"forum":"reddit.com","video":"youtube.com"})"));
    EXPECT_TRUE(has(*script, R"({"hosts":[)")) << "the sign-in list";
    EXPECT_FALSE(has(*script, "window.__quorvel")) << "page globals take the run's namespace";
  }
  EXPECT_TRUE(has(mods, R"(const MODS = {"quiet_reddit":false,"quiet_youtube":true,"reader_style":true};)"));
  EXPECT_TRUE(has(filter, R"(const PARAMS = {"allowed_channels":["@maker","@__quorvel"],"enabled":true};)"));
  EXPECT_TRUE(has(mods, chrome::with_script_namespace("window.__quorvelModsObserver")));

  const std::string theme = start_theme_script(app::Theme::Midnight);
  EXPECT_TRUE(has(theme, R"(})("midnight", "/* Collection palettes override appearance only, preserving verdict colors. */)"))
      << theme;
  EXPECT_FALSE(has(theme, "/*@"));
  EXPECT_TRUE(has(streaming_blur_script(true), "const ACTIVE = true;"));
  EXPECT_TRUE(has(streaming_blur_script(false), "const ACTIVE = false;"));
}

TEST(PageModScripts, OnlyTheSettingsTheScriptsReadCountAsAChange) {
  const app::Settings base;
  struct Case {
    const char* name;
    void (*change)(app::Settings&);
    bool counts;
  };
  const Case cases[] = {
      {"theme", [](app::Settings& s) { s.theme = app::Theme::Moss; }, true},
      {"quiet_youtube", [](app::Settings& s) { s.quiet_youtube = true; }, true},
      {"quiet_reddit", [](app::Settings& s) { s.quiet_reddit = true; }, true},
      {"reader_style", [](app::Settings& s) { s.reader_style = true; }, true},
      {"youtube_ai_labels", [](app::Settings& s) { s.youtube_ai_labels = true; }, true},
      {"a channel", [](app::Settings& s) { s.youtube_ai_allowed_channels = {"@a"}; }, true},
      {"streaming_mode", [](app::Settings& s) { s.streaming_mode = true; }, false},
      {"block_ai", [](app::Settings& s) { s.block_ai = !s.block_ai; }, false},
  };
  for (const Case& c : cases) {
    app::Settings after = base;
    c.change(after);
    EXPECT_EQ(browsing_mods_changed(base, after), c.counts) << c.name;
  }
  app::Settings a = base, b = base;
  a.youtube_ai_allowed_channels = {"@a", "@b"};
  b.youtube_ai_allowed_channels = {"@b", "@a"};
  EXPECT_TRUE(browsing_mods_changed(a, b)) << "the list is compared in order";
}

TEST(PageModScripts, StreamingPrivacyNeedsAValidStreamingPackageAndTheSwitch) {
  app::PluginPackage p;
  p.schema = 1;
  p.id = std::string(app::kStreamingPluginId);
  p.name = "Stream guard";
  p.version = "1";
  p.streaming_privacy = true;
  app::Settings s;
  s.streaming_mode = true;
  EXPECT_FALSE(streaming_privacy_on(s)) << "no package";
  s.browser_plugin = p;
  EXPECT_TRUE(streaming_package_installed(s));
  EXPECT_TRUE(streaming_privacy_on(s));
  s.streaming_mode = false;
  EXPECT_TRUE(streaming_package_installed(s));
  EXPECT_FALSE(streaming_privacy_on(s));
  s.streaming_mode = true;
  app::PluginPackage chatty = p;
  chatty.local_chat = true;
  s.browser_plugin = chatty;
  EXPECT_FALSE(streaming_package_installed(s)) << "a package that fails its own rule counts as none";
  app::PluginPackage busy = p;
  busy.actions.assign(9, app::PluginAction{"Open", "https://www.twitch.tv/{channel}"});
  s.browser_plugin = busy;
  EXPECT_FALSE(streaming_privacy_on(s)) << "nine actions";
}

}  // namespace
}  // namespace quorvel::personal
