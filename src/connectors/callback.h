// The sign-in's one-shot loopback listener: 127.0.0.1 on a port the system picks, one connection, the
// browser's redirect read and checked, a plain-text answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "connectors/cancel.h"

namespace quorvel::connectors {

inline constexpr std::size_t kCallbackReadChunk = 1024;
inline constexpr std::size_t kMaxCallbackBytes = 8192;
inline constexpr std::string_view kAcceptedBody = "Connected to Quorvel. You can close this tab.";
inline constexpr std::string_view kRejectedBody = "Authorization failed. Return to Quorvel and try again.";

// The whole answer for an outcome, byte for byte.
std::string callback_answer(bool accepted);

// Checks a received request; the request target when it is a GET of "/callback?...".
base::Result<std::string> check_callback_request(std::string_view request);

class CallbackListener {
 public:
  static base::Result<CallbackListener> bind();
  CallbackListener(CallbackListener&& other) noexcept;
  ~CallbackListener();

  uint16_t port() const { return port_; }
  std::string redirect_uri() const;

  // Waits for one connection (within the authorization wait), reads and checks its request (within the
  // read bound) and hands its target to `decide`; writes the answer for its verdict. Errors as the
  // sign-in reports them; "OAuth callback rejected" with `decide`'s error as its cause when it refused.
  base::Status serve_one(const std::function<base::Status(const std::string& target)>& decide, const Cancel& cancel);

 private:
  CallbackListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace quorvel::connectors
