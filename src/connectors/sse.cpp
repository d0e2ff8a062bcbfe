/*
 * Splits the stream into lines a byte at a time and gathers their fields until a blank line
 * dispatches them, keeping partial state between calls so input may be cut anywhere.
 */
#include "connectors/sse.h"

namespace quorvel::connectors {

bool SseReader::feed(std::string_view bytes, std::size_t max_line) {
  for (char c : bytes) {
    // The flag outlives the call: a CR ending one chunk and an LF opening the next make one line
    // end, not an extra blank line.
    if (last_was_cr_ && c == '\n') {  // the LF of a CR LF pair
      last_was_cr_ = false;
      continue;
    }
    last_was_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      std::string text = std::move(pending_);
      pending_.clear();
      if (!line(text)) return false;
      continue;
    }
    pending_.push_back(c);
    if (pending_.size() > max_line || data_.size() > max_line) return false;
  }
  return true;
}

bool SseReader::line(std::string_view text) {
  if (text.empty()) {
    bool go_on = true;
    if (has_data_) go_on = on_event_(event_.empty() ? std::string_view("message") : std::string_view(event_), data_);
    data_.clear();
    event_.clear();
    has_data_ = false;
    return go_on;
  }
  if (text.front() == ':') return true;
  auto colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    // "data: a" then "data: b" gives "a\nb"; has_data_ lets an empty first line count too.
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_ = std::string(value);
  }
  return true;
}

}  // namespace quorvel::connectors
