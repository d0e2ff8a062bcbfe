// Errors as values: a message and the causes beneath it, printed "message: cause: cause".
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::base {

struct Error {
  std::string message;
  // Innermost last: the error this one wraps, then what that one wrapped.
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> why) : message(std::move(msg)), causes(std::move(why)) {}

  // "message: cause: cause"; after a part that ends a sentence the rest follows in parentheses
  // ("Try again. (cause: cause)").
  std::string to_string() const;

  // A new error whose message is `outer` and whose causes are this error and its causes.
  Error wrapped(std::string outer) const&;
  Error wrapped(std::string outer) &&;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// The text of errno `err` ("No such file or directory").
std::string errno_text(int err);

}  // namespace quorvel::base
