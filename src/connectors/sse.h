// An incremental reader of Server-Sent Events (the HTML standard's event stream): fields "data" (joined
// with line feeds) and "event"; an event is dispatched at its blank line. Comments and other fields are
// skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::connectors {

class SseReader {
 public:
  // Returning false from `on_event` stops the stream.
  using EventFn = std::function<bool(std::string_view event, std::string_view data)>;
  explicit SseReader(EventFn on_event) : on_event_(std::move(on_event)) {}

  // Feeds bytes; false once an event asked to stop or the pending line grows past `max_line`.
  bool feed(std::string_view bytes, std::size_t max_line);

 private:
  bool line(std::string_view text);

  EventFn on_event_;
  std::string pending_;
  std::string data_;
  std::string event_;
  bool has_data_ = false;
  bool last_was_cr_ = false;
};

}  // namespace quorvel::connectors
