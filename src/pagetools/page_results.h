// What the results of the page tools' scripts mean to the user: the notice each finishing step shows,
// and the text that copying a page's link puts on the clipboard. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::pagetools {

struct Notice {
  std::string text;
  std::string level;  // "info" or "error"
  friend bool operator==(const Notice&, const Notice&) = default;
};

inline constexpr std::size_t kCleanupNoticeCap = 500;
inline constexpr std::size_t kSelectionCap = 20000;

// The ruler's notice: none when the result's "open" is true.
std::optional<Notice> ruler_result_notice(std::string_view result);
// The reader's notice, first that applies: "unavailable", "empty", "open"; none otherwise.
std::optional<Notice> reader_result_notice(std::string_view result);
// The clean-up's notice; always one.
Notice cleanup_result_notice(std::string_view result, bool restore);

enum class CopyMode { Link, Markdown };

// "[title](<address>)" with the title's backslashes and brackets escaped and its line breaks made spaces,
// and "<" and ">" of the address percent-encoded.
std::string markdown_link(std::string_view title, std::string_view address);
// The clipboard text for the selection script's result.
std::string build_copy_text(CopyMode mode, std::string_view title, std::string_view address,
                            std::string_view result);

}  // namespace quorvel::pagetools
