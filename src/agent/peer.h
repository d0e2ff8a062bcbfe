// Who is at the other end of a control connection: the local process that owns the peer socket, found in
// /proc (the socket's inode from /proc/net/tcp and tcp6, then the process whose descriptors hold it among
// those we may read). A process we cannot see stays unidentified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/service.h"
#include "base/json.h"

namespace quorvel::agent {

struct PeerProcess {
  uint32_t pid = 0;
  std::string name;
  int64_t start = 0;
};

// The process at the other end of the connected loopback socket `fd`; none when it cannot be found.
std::optional<PeerProcess> identify_peer_process(int fd);

// The name shown for a process: comm, or argv[0]'s base name when comm is its 15-byte cut; control
// characters dropped, at most 120 characters.
std::string peer_process_name(std::string_view comm, std::string_view argv0);

base::json peer_identity_json(const PeerProcess& peer);

// Whether process `pid` is alive, runs as this user and holds the socket listening on 127.0.0.1:`port`.
// A record naming a process that fails any of these is stale: whoever holds its port now is someone else.
bool process_listens_on_loopback(uint32_t pid, uint16_t port);

// The identity for a request without "_session", looked up once per connection.
base::json peer_session_identity(int fd, PeerIdentityCache& cache);

}  // namespace quorvel::agent
