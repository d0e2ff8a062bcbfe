// The start page's palette text: the chrome's palette block under the start page's colour names.
#include <gtest/gtest.h>

#include "chrome/start_palette.h"

namespace quorvel::chrome {
namespace {

TEST(StartPalette, TheBlockEndsBeforeTheThemeGrid) {
  const std::string sheet = std::string(kPaletteBlockStart) +
                            "\n:root[data-theme=moss] { --bg: #DDE3D7; }\n/* The grid. */\n.theme-grid { gap: 8px; }\n";
  EXPECT_EQ(palette_block(sheet), std::string(kPaletteBlockStart) + "\n:root[data-theme=moss] { --bg: #DDE3D7; }\n");
  EXPECT_EQ(palette_block(".theme-grid { gap: 8px; }"), "") << "a sheet without the block";
}

TEST(StartPalette, ChromeNamesBecomeTheStartPagesNamesAtOnce) {
  // Renamed all at once: the chrome's --surface becomes --bg without the frame's --bg becoming --bg too.
  EXPECT_EQ(start_page_names("a { --bg: #1; --surface: #2; --surface-2: #3; --text: #4; --muted: #5; --accent-text: #6; }"),
            "a { --frame: #1; --bg: #2; --card: #3; --fg: #4; --muted: #5; --accent-text: #6; }");
  EXPECT_EQ(start_page_names("color: var(--text)"), "color: var(--fg)");
  EXPECT_EQ(start_page_names("x--text"), "x--text") << "only whole names";
}

TEST(StartPalette, TheShippedTextHoldsEveryThemeUnderTheStartPagesNames) {
  const std::string& text = start_page_palette_text();
  ASSERT_TRUE(text.starts_with(kPaletteBlockStart)) << text;
  EXPECT_EQ(text.find(".theme-grid"), std::string::npos);
  EXPECT_EQ(text.find("--surface"), std::string::npos);
  EXPECT_EQ(text.find("--text"), std::string::npos);
  for (const char* want : {":root[data-theme=washi] { --frame: #ECE5D8; --bg: #F6F1E7; --accent: #D23F1A; }",
                           ":root[data-theme=sakura] { --frame: #ECDDE3; --bg: #FCF0F4; --accent: #8C3B61; }",
                           "--fg: #1C1A17", "--card: #FFFDF8", "--card: #1E1B26", "--fg: #F1ECE4", "--accent: #FF7A45"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_EQ(text.find("data-theme=system"), std::string::npos) << "the system theme keeps the page's own colours";
}

}  // namespace
}  // namespace quorvel::chrome
