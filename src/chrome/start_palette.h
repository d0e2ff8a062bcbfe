// The theme palettes of the start page. There is one palette table: the collection-palette block of the
// chrome's personal style sheet; the start page gets that block with the chrome's colour names turned into
// its own, so a theme looks the same in the frame and on the start page.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::chrome {

// The block's first line.
inline constexpr std::string_view kPaletteBlockStart =
    "/* Collection palettes override appearance only, preserving verdict colors. */";

// The block of `style_sheet`: from its first line up to the first rule for ".theme-grid", ending with the
// last palette rule; empty when the sheet has no such block.
std::string palette_block(std::string_view style_sheet);

// `block` with each colour name of the chrome (--bg the frame, --surface the page, --surface-2 the cards,
// --text the ink) written as the start page names it (--frame, --bg, --card, --fg); other names are kept.
std::string start_page_names(std::string_view block);

// The palette text of the start page, made once from the chrome's personal style sheet.
const std::string& start_page_palette_text();

}  // namespace quorvel::chrome
