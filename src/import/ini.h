// A small INI reader for Firefox's profiles.ini: "[section]" lines, "key=value" lines, ';' and '#' comment
// lines. No line-length limit (a profile path may be 1,024 bytes), no inline comments, no quoting or escapes;
// names are matched exactly. A repeated key keeps its last value; a repeated section is read as one more
// section in file order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quorvel::import {

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;

  std::optional<std::string_view> get(std::string_view key) const;
};

struct IniFile {
  std::vector<IniSection> sections;  // in file order

  // The first section named exactly `name`.
  const IniSection* find(std::string_view name) const;
};

// Parses `text` (UTF-8; a leading byte-order mark is skipped). A line that is neither blank, a comment, a
// section header nor a key line fails with "line N is not an INI line"; a key line before any section too.
base::Result<IniFile> parse_ini(std::string_view text);

}  // namespace quorvel::import
