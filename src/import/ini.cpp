#include "import/ini.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace quorvel::import {

std::optional<std::string_view> IniSection::get(std::string_view key) const {
  std::optional<std::string_view> found;
  for (const auto& [k, v] : entries) {
    if (k == key) found = v;
  }
  return found;
}

const IniSection* IniFile::find(std::string_view name) const {
  for (const auto& s : sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

base::Result<IniFile> parse_ini(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  IniFile file;
  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = base::trim_ascii_isspace(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return base::fail(fmt::format("line {} is not an INI line", line_no));
      file.sections.push_back(IniSection{std::string(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || file.sections.empty()) {
      return base::fail(fmt::format("line {} is not an INI line", line_no));
    }
    file.sections.back().entries.emplace_back(std::string(base::trim_ascii_isspace(line.substr(0, eq))),
                                              std::string(base::trim_ascii_isspace(line.substr(eq + 1))));
  }
  return file;
}

}  // namespace quorvel::import
