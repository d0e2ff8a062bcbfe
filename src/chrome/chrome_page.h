// The chrome page: one self-contained HTML document built in memory from the compiled-in template, its
// ordered style sheets and script modules, and the locale data of the one interface language in effect.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvel::chrome {

struct ChromeBlock {
  std::string_view name;
  std::string_view text;
};

inline constexpr std::string_view kCssMarker = "/*@CSS@*/";
inline constexpr std::string_view kJsMarker = "/*@JS@*/";

// The 41 style sheets and the 49 script modules, in page order. Modules of features not built yet are
// empty and contribute nothing.
std::span<const ChromeBlock> chrome_style_sheets();
std::span<const ChromeBlock> chrome_script_modules();
std::string_view chrome_template();
// The terminal pane's vendored scripts (xterm.js and its fit and Unicode 11 addons), which define its
// globals when run. They are half a megabyte of script that only the terminal uses, so the chrome page
// leaves them out and runs them when the pane is first shown: the chrome's web process holds about 5 MB
// less for them.
std::string chrome_terminal_script();

// The texts of a table joined by line feeds, each with its trailing white space removed; empty or
// all-white-space texts skipped.
std::string join_chrome_blocks(std::span<const ChromeBlock> table);
// The template with both markers filled; "locale-data.js" takes `locale_data`. A template missing a marker
// comes back unchanged.
std::string assemble_chrome_page(std::string_view locale_data);
std::string assemble_chrome_page_from(std::string_view tmpl, std::string_view locale_data);
// The chrome page for the main window or the detached sidebar, in the interface language of `language`
// ("system" or a tag).
std::string render_chrome_html(bool sidebar, std::string_view language);

}  // namespace quorvel::chrome
