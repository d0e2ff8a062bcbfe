// The control service of one browser process: the single loopback listener shared by every connected
// window, the connection records ("control.json" and the "connections" folder) that tell clients where it is
// and which bearer token opens which window, and the connection threads that read requests and hand them to
// the dispatcher.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host.h"
#include "agent/transport.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel::agent {

inline constexpr int kListenBacklog = 128;
inline constexpr uint64_t kMaxServedConnections = 32;
inline constexpr std::size_t kMaxListedConnections = 8;
// A listed connection younger than this is never cut off: its client may not have sent its request yet.
inline constexpr int64_t kEvictionGraceMs = 250;
// How long a newcomer waits for the thread of a connection cut off to make room for it to end.
inline constexpr int64_t kSlotHandOverMs = 2000;
// How many times a newcomer facing only connections still in their grace waits for one to have had it.
inline constexpr int kMaxCutRounds = 4;
inline constexpr std::size_t kThreadStackBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kControlFileName = "control.json";
inline constexpr std::string_view kConnectionsFolderName = "connections";

struct ConnectionRecord {
  std::string token;  // 48 lower-case hexadecimal characters
  std::string id;     // 48 lower-case hexadecimal characters; names the record file
  uint16_t port = 0;
};

// The record forms, members in ascending byte order.
base::json main_record_json(const ConnectionRecord& record, const std::string& version);
base::json instance_record_json(const ConnectionRecord& record, uint64_t instance, const std::string& version);

// 24 bytes of system randomness as 48 lower-case hexadecimal digits; the process stops when the entropy
// source fails.
std::string new_agent_token();

// The "connections" folder inside a non-empty QUORVEL_PROFILE_DIR (or its earlier prefixes), else inside
// the data folder; none without either.
std::optional<std::filesystem::path> default_connections_dir();

// Whatever the connection's peer identification has found so far; dropped with the connection.
struct PeerIdentityCache {
  bool looked_up = false;
  base::json identity;
};

// One authenticated request, handed to the dispatcher with the token's instance current on the thread.
struct ControlRequest {
  std::string operation;
  base::json body;  // an object
  bool keep_alive = false;
  uint64_t instance = 0;
  PeerIdentityCache* peer = nullptr;
  int socket = -1;  // the connection, for finding the process at its other end
};

// Writes the answer itself (status 200) and gives the connection's keep-alive or an I/O error.
using RequestHandler = std::function<IoResult<bool>(AnswerSocket& answer, ControlRequest& request)>;

class ControlService : public std::enable_shared_from_this<ControlService> {
 public:
  ControlService(std::shared_ptr<AgentHost> host, uint16_t control_port);
  ~ControlService();
  ControlService(const ControlService&) = delete;
  ControlService& operator=(const ControlService&) = delete;

  // Set before the first start; every authenticated request goes there.
  void set_request_handler(RequestHandler handler);

  // Starts the service for the current instance's window (main thread): opens the listener the first time,
  // writes the records, and answers an error sentence for the user.
  std::expected<void, std::string> start_control_api();
  // Writes the window record of `instance` (the instance form); the error text is one of the service's
  // messages or the system's.
  base::Status register_instance_connection(uint64_t instance);
  // The record of the calling thread's current instance, or none.
  std::shared_ptr<const ConnectionRecord> current_connection() const;
  std::shared_ptr<const ConnectionRecord> main_connection() const;
  std::shared_ptr<const ConnectionRecord> instance_connection(uint64_t instance) const;
  // A closed instance's window: its token stops opening anything and its record file goes. Personal's
  // connection (0) is never dropped this way.
  void forget_instance_connection(uint64_t instance);
  // Removes what this process registered; "control.json" only while it still carries this process's token.
  void unregister_control_files();
  // Connections stop before their next request; there is no way back.
  void set_stopping() { stopping_.store(true); }
  bool stopping() const { return stopping_.load(); }
  std::optional<uint16_t> port() const;

  // The instance whose token an Authorization value carries ("Bearer " and the token), or none.
  std::optional<uint64_t> check_bearer_token(std::string_view value) const;

  // Counters of the connections being served and of those listed (not yet authenticated).
  uint64_t served_count() const { return served_.load(); }
  std::size_t listed_count() const;
  uint64_t keep_alive_slots_in_use() const { return keep_alive_slots_.load(); }

  // Closes the listener so its thread ends; the process-wide service never does this, tests that start
  // several services in one process do.
  void shut_down_listener();

  // The body of a connection thread, public for the accept loop's threads.
  struct Connection {
    UniqueFd socket;
    uint64_t sequence = 0;
    bool listed = false;
    PeerIdentityCache peer;
  };
  void serve_control_connection(Connection& connection);

 private:
  struct Listener;
  void control_accept_loop(int listen_fd);
  bool start_connection_thread(std::unique_ptr<Connection> connection);
  // Cuts off the oldest listed connections that have sent nothing yet while the list is full; open_mutex_ held.
  void evict_idle_connections();
  // With every thread busy: cuts off the oldest listed connection that has been listed for the grace with no
  // request waiting, so connections that never send a token cannot hold every thread. 0 when one was cut;
  // else how long until the youngest such candidate has had its grace (-1: none is coming).
  int64_t cut_oldest_listed_connection();
  // The connection's thread has its whole request head: the connection is not cut while the token is checked.
  void mark_head_whole(const Connection& connection);
  // Takes a thread slot, waiting up to `wait_ms` for one to be given back.
  bool reserve_slot(int64_t wait_ms);
  void give_back_slot();
  void release_pending_connection(Connection& connection);
  IoResult<bool> read_control_request(Connection& connection, DeadlineReader& reader, UniqueFd answer_fd,
                                      bool keep_alive_allowed);
  std::expected<void, std::string> open_listener();
  std::optional<std::filesystem::path> record_path(const ConnectionRecord& record);

  std::shared_ptr<AgentHost> host_;
  uint16_t control_port_;
  RequestHandler handler_;

  mutable std::mutex main_mutex_;
  std::shared_ptr<const ConnectionRecord> main_;
  int listen_fd_ = -1;
  std::atomic<bool> listener_closed_{false};

  mutable std::mutex instances_mutex_;
  std::map<uint64_t, std::shared_ptr<const ConnectionRecord>> instances_;

  mutable std::mutex open_mutex_;
  // A listed connection: its number, the duplicate of its socket, and when it was listed (monotonic ms).
  struct Listed {
    uint64_t sequence = 0;
    int fd = -1;
    int64_t listed_ms = 0;
    // Its thread has read the whole request head and is checking the token: never cut then.
    bool head_whole = false;
  };
  std::deque<Listed> open_connections_;
  std::atomic<uint64_t> served_{0};
  std::mutex slot_mutex_;
  std::condition_variable slot_freed_;
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> keep_alive_slots_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace quorvel::agent
