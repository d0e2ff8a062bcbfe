// The relay's HTTP front: libsoup reads and writes the messages, but the connections are accepted here, so
// that no peer can hold the service. One address keeps at most kMaxConnectionsPerAddress connections, and
// its network (an IPv4 /24, an IPv6 /64: one host or site holds many addresses) at most
// kMaxConnectionsPerNetwork; when the network is full, a newcomer from one of its addresses that holds fewer
// than the network's largest takes the place of that address's oldest unfinished request, so one address's
// crowd cannot shut its neighbours out. A request head must arrive within kRequestHeadDeadlineMs and the
// whole request within kRequestDeadlineMs of its connection becoming ready for it, and its answer be
// written back within kAnswerDeadlineMs; a body is refused as soon as more than kMaxRequestBytes of it have
// arrived (declared or chunked), and a connection its peer closed is released at once. Each connection
// carries one request: its answer closes it.
//
// The total stays under the descriptor limit (its soft limit raised to the hard one at start). When it is
// reached, a newcomer still gets in at the cost of the oldest connection, from whatever address, whose
// request has not arrived whole (head or body), so slow connections from however many addresses cannot shut
// out clients that send their requests. The bounds count addresses as the relay sees them: it must not run
// behind a proxy that hides its clients' addresses. Accepting pauses while the process is out of
// descriptors, and refusals are logged once per interval.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "relay/relay_service.h"

namespace quorvel::relay {

inline constexpr std::size_t kMaxConnectionsPerAddress = 64;
inline constexpr std::size_t kMaxConnectionsPerNetwork = 256;
inline constexpr std::size_t kMaxConnections = 2048;
// Descriptors kept for everything but connections: the store, its journal, the listener, libraries.
inline constexpr std::size_t kReservedDescriptors = 64;
// Connections shut for a newcomer that may still hold their descriptors until libsoup lets them go.
inline constexpr std::size_t kMaxClosing = 32;
inline constexpr int64_t kAcceptPauseMs = 100;
inline constexpr int64_t kMaxAcceptPauseMs = 2000;
inline constexpr int64_t kRefusalLogIntervalMs = 60'000;
// How often expired rows and idle groups are swept from the store.
inline constexpr guint kStoreSweepSeconds = 60;

// Raises the soft descriptor limit to the hard one; the connection bound that then fits under it.
std::size_t raise_descriptor_limit();
inline constexpr int64_t kRequestHeadDeadlineMs = 2'500;
inline constexpr int64_t kRequestDeadlineMs = 10'000;

// What the per-network bound counts a connection by: an IPv4 address by its /24 (an IPv4-mapped IPv6
// address too), an IPv6 address by its /64.
std::string connection_group(const std::string& address);
inline constexpr int64_t kAnswerDeadlineMs = 30'000;

class RelayFront {
 public:
  // Listens on `host` (a numeric address) and `port` (0: any free one), with TLS when `certificate` is given.
  static base::Result<std::unique_ptr<RelayFront>> listen(RelayService& service, const std::string& host, uint16_t port,
                                                          GTlsCertificate* certificate);
  ~RelayFront();
  RelayFront(const RelayFront&) = delete;
  RelayFront& operator=(const RelayFront&) = delete;

  uint16_t port() const { return port_; }
  std::size_t connection_cap() const { return cap_; }

  struct Connection {
    RelayFront* front = nullptr;
    std::string key;
    std::string peer;
    std::string group;  // connection_group(peer)
    GSocketConnection* socket_connection = nullptr;  // weak: libsoup holds the connection while it lives
    GIOStream* stream = nullptr;                     // what libsoup reads: the connection, or TLS over it
    int64_t deadline_ms = 0;
    int64_t accepted_ms = 0;
    bool head_read = false;
    bool answering = false;
    bool closing = false;
  };

 private:
  explicit RelayFront(RelayService& service) : service_(service) {}
  static gboolean on_acceptable(GSocket*, GIOCondition, gpointer self);
  static gboolean on_accept_resumed(gpointer self);
  void watch_listener();
  void take(GSocketConnection* connection);
  bool make_room();
  bool make_room_in_network(const std::string& group, const std::string& peer);
  // Whether `c` may make way for a newcomer: its request has not arrived whole.
  static bool unfinished(const Connection& c) { return !c.answering && !c.closing; }
  void count(const Connection& c, int delta);
  void note_refusal(const char* why);
  static void on_gone(gpointer data, GObject* connection);
  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer self);
  static void on_got_headers(SoupServerMessage* msg, gpointer self);
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static gboolean on_sweep(gpointer self);
  static gboolean on_store_sweep(gpointer self);

  static void shut(Connection& c);
  Connection* connection_of(SoupServerMessage* msg);
  void refuse_oversized(SoupServerMessage* msg);

  RelayService& service_;
  SoupServer* server_ = nullptr;
  GSocket* listener_ = nullptr;
  GSource* accept_source_ = nullptr;
  guint accept_pause_ = 0;
  int64_t pause_ms_ = kAcceptPauseMs;
  GTlsCertificate* certificate_ = nullptr;
  guint sweep_ = 0;
  guint store_sweep_ = 0;
  uint16_t port_ = 0;
  std::size_t cap_ = kMaxConnections;
  std::size_t closing_ = 0;
  bool waiting_for_closing_ = false;  // accepting paused until a closing connection has gone
  int64_t last_refusal_log_ms_ = 0;
  std::size_t refusals_unlogged_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Connection>> connections_;  // by the peer's address and port
  // Connections not yet shut, by peer address and by connection_group.
  std::unordered_map<std::string, std::size_t> per_address_;
  std::unordered_map<std::string, std::size_t> per_network_;
};

}  // namespace quorvel::relay
