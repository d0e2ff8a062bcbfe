// Agent sessions: the identity an assistant sends (or the one derived for it), the per-instance table of
// sessions with their running requests, and the controller record that says who drives them.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quorvel::agent {

inline constexpr std::size_t kMaxConnectionBytes = 160;
inline constexpr std::size_t kMaxProviderBytes = 80;
inline constexpr std::size_t kMaxTitleBytes = 240;
inline constexpr std::size_t kMaxSessionIdBytes = 160;
inline constexpr std::size_t kMaxSessionLinkBytes = 2048;
inline constexpr std::size_t kMaxSessions = 16;
inline constexpr int64_t kSessionIdleMs = 600000;
inline constexpr std::size_t kMaxControllerTextChars = 120;
inline constexpr uint64_t kMaxSafeInteger = 9007199254740991ull;

struct Identity {
  std::string connection;
  std::string provider;
  std::string title;
  std::optional<std::string> session_id;
  std::optional<std::string> url;
  base::json to_json() const;
};

// Reads an identity from an object of its members or an array of the five values in order.
std::expected<Identity, std::string> identity_from_json(const base::json& value);
std::optional<std::string> validate_identity(const Identity& identity);
bool is_https_session_link(std::string_view text);

// A controller record: the client's name and optional model, provider, transport and usage, cleaned.
std::expected<base::json, std::string> controller_json(const base::json& input);

struct SessionRequest {
  std::optional<uint64_t> tab;
  std::string request;
  std::string operation;
  std::optional<base::json> controller;
};

struct AgentSession {
  std::optional<uint64_t> tab;
  Identity identity;
  std::string operation;
  std::vector<SessionRequest> requests;
  int64_t last_activity = 0;
  std::optional<base::json> controller;
  uint64_t busy = 0;
};

struct BeginInput {
  Identity identity;
  std::optional<base::json> controller;
  base::json args;  // "operation", "tab", "request"
  std::optional<uint64_t> default_tab;
};

// One instance's sessions, oldest first; callers hold the table's lock. Times are monotonic milliseconds.
class SessionTable {
 public:
  std::optional<std::string> begin(const BeginInput& input, int64_t now);
  void end(std::string_view op, std::string_view connection, const base::json& args, int64_t now);
  base::json sessions_json(int64_t now) const;
  // Any session with a running request.
  bool any_busy() const;
  const std::deque<AgentSession>& sessions() const { return sessions_; }

 private:
  std::deque<AgentSession> sessions_;
};

}  // namespace quorvel::agent
