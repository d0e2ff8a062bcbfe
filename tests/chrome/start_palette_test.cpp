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

// The longer name has to be matched whole: --surface-2 becomes --card, where a plain replacement
// of --surface inside it would leave --bg-2. --muted and --accent-text have the same name on both
// sides and pass through.
TEST(StartPalette, ChromeNamesBecomeTheStartPagesNamesAtOnce) {
  // Renamed all at once: the chrome's --surface becomes --bg without the frame's --bg becoming --bg too.
  EXPECT_EQ(start_page_names("a { --bg: #1; --surface: #2; --surface-2: #3; --text: #4; --muted: #5; --accent-text: #6; }"),
            "a { --frame: #1; --bg: #2; --card: #3; --fg: #4; --muted: #5; --accent-text: #6; }");
  // Uses inside var() are renamed like declarations, or a rule would refer to a name that is no
  // longer defined.
  EXPECT_EQ(start_page_names("color: var(--text)"), "color: var(--fg)");
  EXPECT_EQ(start_page_names("x--text"), "x--text") << "only whole names";
}

// The wanted rules are compared character for character, line breaks and spacing included, so a
// mere reformatting of the shipped palette fails here. Sakura is looked for twice: once with its
// own six colours on one line, and once at the head of the light rule that carries the remaining
// ones.
TEST(StartPalette, TheShippedTextHoldsEveryThemeUnderTheStartPagesNames) {
  const std::string& text = start_page_palette_text();
  // Stops the test when the block is not at the front, since the searches for absent names below
  // would pass on an empty text.
  ASSERT_TRUE(text.starts_with(kPaletteBlockStart)) << text;
  EXPECT_EQ(text.find(".theme-grid"), std::string::npos);
  // This search also catches a leftover --surface-2, which contains the shorter name.
  EXPECT_EQ(text.find("--surface"), std::string::npos);
  // The --accent-text in the wanted rules does not trip this search, because only one hyphen
  // stands before its "text".
  EXPECT_EQ(text.find("--text"), std::string::npos);
  // Each theme's rule, and the shared light one, with every colour of the palette table.
  for (const char* want : {
           ":root[data-theme=washi] { --frame: #ECE5D8; --bg: #F6F1E7; --accent: #D23F1A; --accent-ink: #B8331A; "
           "--accent-hover: #B8361A; --accent-soft: rgb(210 63 26 / .12); }",
           ":root[data-theme=autumn] { --frame: #EBDDCA; --bg: #FAF0E1; --accent: #A8441D; --accent-ink: #963A17; "
           "--accent-hover: #813014; --accent-soft: rgb(168 68 29 / .12); }",
           ":root[data-theme=moss] { --frame: #DDE3D7; --bg: #F1F5EC; --accent: #38613E; --accent-ink: #315638; "
           "--accent-hover: #284A2D; --accent-soft: rgb(56 97 62 / .12); }",
           ":root[data-theme=sakura] { --frame: #ECDDE3; --bg: #FCF0F4; --accent: #8C3B61; --accent-ink: #7E3457; "
           "--accent-hover: #6D2A4A; --accent-soft: rgb(140 59 97 / .12); }",
           ":root[data-theme=sakura] {\n  color-scheme: light; --fg: #1C1A17; --muted: #5E574D; --card: #FFFDF8; "
           "--line: rgb(28 26 23 / .12);\n  --hover: rgb(28 26 23 / .06); --raise: rgb(255 253 248 / .8); "
           "--field: rgb(255 253 248 / .8);\n  --field-line: rgb(28 26 23 / .5); --track: rgb(28 26 23 / .12); "
           "--accent-text: #FFF;\n  --human: #2E78C7; --unclear: #B49A1C; --ai: #A0266A; --idle: #A9A196; --mix: 60%; }",
           ":root[data-theme=midnight] {\n  color-scheme: dark; --frame: #0F0D14; --bg: #14121A; --card: #1E1B26; "
           "--fg: #F1ECE4; --muted: #B5ADA2;\n  --line: rgb(241 236 228 / .12); --hover: rgb(241 236 228 / .07); "
           "--raise: rgb(241 236 228 / .065);\n  --field: rgb(241 236 228 / .05); --field-line: rgb(241 236 228 / .38); "
           "--track: rgb(241 236 228 / .1);\n  --accent: #FF7A45; --accent-text: #14121A; --accent-ink: #FF9466; "
           "--accent-hover: #FF8F5E;\n  --accent-soft: rgb(255 122 69 / .15); --human: #4B8CDA; --unclear: #A58E1E; "
           "--ai: #CF4C8D; --idle: #5E5866; --mix: 100%; }"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_EQ(text.find("data-theme=system"), std::string::npos) << "the system theme keeps the page's own colours";
}

}  // namespace
}  // namespace quorvel::chrome
