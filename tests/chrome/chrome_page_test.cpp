// The chrome page built from its template, style sheets and modules.
#include <gtest/gtest.h>

#include "chrome/chrome_page.h"

namespace quorvel::chrome {
namespace {

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(ChromePage, TablesAndTemplate) {
  ASSERT_EQ(chrome_style_sheets().size(), 41u);
  ASSERT_EQ(chrome_script_modules().size(), 49u);
  EXPECT_EQ(chrome_style_sheets()[2].name, "base.css");
  EXPECT_EQ(chrome_style_sheets()[39].name, "polish.css");
  EXPECT_EQ(chrome_script_modules()[2].name, "core.js");
  EXPECT_EQ(chrome_style_sheets()[40].name, "fullscreen.css");
  EXPECT_EQ(chrome_script_modules()[47].name, "fullscreen.js");
  EXPECT_EQ(chrome_script_modules()[48].name, "boot.js");
  std::string_view tmpl = chrome_template();
  EXPECT_TRUE(tmpl.starts_with("<!doctype html>\n<html lang=\"en\">"));
  for (std::string_view id :
       {"app", "topbar", "back", "forward", "reload", "addressForm", "siteBtn", "address", "readChip", "libraryBtn",
        "accountBtn", "settings", "reportBug", "help", "collapse", "rail", "sbFavorites", "sbTabs", "sbSplit",
        "blockToggle", "sidebar", "railScore", "railBack", "railForward", "railReload", "railSearch", "railBlock",
        "sbBanners", "paneRead", "paneBoard", "reportView", "readMini", "verdictCard", "meterBlock", "signals",
        "serpBlock", "enginesBlock", "reportFine", "serpFine", "serpLabeled", "panelHost", "settingsView", "tour",
        "findStrip", "viewport", "gateChecking", "gateBlocked", "modalRoot", "popLayer", "siteMenu", "toastRoot",
        "live", "liveAlert"})
    EXPECT_NE(tmpl.find("id=\"" + std::string(id) + "\""), std::string_view::npos) << id;
}

TEST(ChromePage, JoiningTrimsEndsAndSkipsEmptyBlocks) {
  ChromeBlock blocks[] = {{"a", "  lead kept \n\n"}, {"empty", ""}, {"blank", " \n\t\xe2\x80\x83"}, {"b", "b;"}};
  EXPECT_EQ(join_chrome_blocks(blocks), "  lead kept\nb;");
  // A template without a marker comes back unchanged; the locale data goes into its slot exactly.
  EXPECT_EQ(assemble_chrome_page_from("<p>/*@CSS@*/</p>", "x"), "<p>/*@CSS@*/</p>");
  std::string page = assemble_chrome_page_from("A/*@JS@*/B/*@CSS@*/C", "LOCALE();");
  EXPECT_TRUE(page.starts_with("ALOCALE();\n")) << page.substr(0, 40);
  EXPECT_EQ(count(page, "/*@"), 0u);
  std::string no_locale = assemble_chrome_page_from("/*@CSS@*/|/*@JS@*/", "");
  EXPECT_FALSE(no_locale.contains("|\n\n")) << "an empty locale text leaves no line";
}

TEST(ChromePage, MainAndSidebarRoles) {
  std::string main = render_chrome_html(false, "system");
  EXPECT_EQ(count(main, "/*@CSS@*/") + count(main, "/*@JS@*/"), 0u);
  EXPECT_TRUE(main.starts_with("<!doctype html>\n<html lang=\"en\">"));
  EXPECT_GT(count(main, "(max-width: 760px)"), 0u);
  auto head = main.find("<head><script>globalThis.QuorvelNativeLocale=true;globalThis.QuorvelInterfaceLanguage=\"system\";");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(main.find("<script"), head + 6) << "the head script is the document's first script";

  std::string side = render_chrome_html(true, "de");
  EXPECT_TRUE(side.starts_with("<!doctype html>\n<html lang=\"en\" data-role=\"sidebar\">"));
  EXPECT_EQ(count(side, "(max-width: 760px)") + count(side, "(min-width: 761px)"), 0u);
  EXPECT_NE(side.find("QuorvelInterfaceLanguage=\"de\""), std::string::npos);
  // An unknown or not exactly listed tag is passed on as "system".
  EXPECT_NE(render_chrome_html(false, "xx").find("QuorvelInterfaceLanguage=\"system\""), std::string::npos);
  EXPECT_NE(render_chrome_html(false, "pt-BR").find("QuorvelInterfaceLanguage=\"system\""), std::string::npos);
}

}  // namespace
}  // namespace quorvel::chrome
