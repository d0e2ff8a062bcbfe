// JSON text written straight into a string, for messages too large or too frequent to build as a value
// first. In strings only '"', '\' and code points below U+0020 are escaped (\b \t \n \f \r, the rest as
// \u00xx in lower-case hex); every other character, '/', U+007F and all non-ASCII ones included, is
// written as its UTF-8 bytes, as the compact dump writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::base {

// Where compact text goes: appended to a string, or only counted, so a text's size can be known without
// writing it (and a buffer sized once, with no reallocation leaving copies behind).
class TextOut {
 public:
  TextOut() = default;  // counts only
  explicit TextOut(std::string& to) : to_(&to) {}

  void put(char c) {
    ++size_;
    if (to_) to_->push_back(c);
  }
  void put(std::string_view text) {
    size_ += text.size();
    if (to_) to_->append(text);
  }
  std::size_t size() const { return size_; }

 private:
  std::string* to_ = nullptr;
  std::size_t size_ = 0;
};

// Writes `text` as a JSON string. Ill-formed UTF-8 is written as U+FFFD, one per maximal ill-formed part.
void write_json_string(TextOut& out, std::string_view text);
inline void append_json_string(std::string& out, std::string_view text) {
  TextOut to(out);
  write_json_string(to, text);
}

// Appends the compact text of `value` to `out`: the same bytes as base::dump_compact, with no string in
// between.
void append_compact(std::string& out, const nlohmann::json& value);
// Appends `text` as a JSON string: the same bytes as the compact dump of a string value holding it.
void append_compact_string(std::string& out, std::string_view text);

}  // namespace quorvel::base
