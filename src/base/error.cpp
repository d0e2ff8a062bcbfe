#include "base/error.h"

#include <cstring>

namespace quorvel::base {

namespace {

bool ends_sentence(std::string_view text) {
  return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

}  // namespace

std::string Error::to_string() const {
  std::string out = message;
  // A part that is a whole sentence ("... and try again.") is not followed by ": " and a cause; what it
  // wraps follows in parentheses instead.
  std::size_t open = 0;
  for (const auto& cause : causes) {
    if (ends_sentence(out)) {
      out += " (";
      ++open;
    } else {
      out += ": ";
    }
    out += cause;
  }
  out.append(open, ')');
  return out;
}

Error Error::wrapped(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).wrapped(std::move(outer));
}

Error Error::wrapped(std::string outer) && {
  std::vector<std::string> why;
  why.reserve(causes.size() + 1);
  why.push_back(std::move(message));
  for (auto& c : causes) why.push_back(std::move(c));
  return Error(std::move(outer), std::move(why));
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

}  // namespace quorvel::base
