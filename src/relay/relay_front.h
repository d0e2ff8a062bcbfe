// The relay's HTTP front: libsoup reads and writes the messages, but the connections are accepted here, so
// that no peer can hold the service: each peer address keeps at most kMaxConnectionsPerPeer connections, a
// request must arrive whole within kRequestDeadlineMs of its connection becoming ready for it and be written
// back within kAnswerDeadlineMs, a body is refused as soon as more than kMaxRequestBytes of it have arrived
// (declared or chunked), and a connection its peer closed is released at once. Each connection carries one
// request: its answer closes it.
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

inline constexpr std::size_t kMaxConnectionsPerPeer = 64;
inline constexpr std::size_t kMaxConnections = 2048;
inline constexpr int64_t kRequestDeadlineMs = 10'000;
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

  struct Connection {
    RelayFront* front = nullptr;
    std::string key;
    std::string peer;
    GSocketConnection* socket_connection = nullptr;  // weak: libsoup holds the connection while it lives
    GIOStream* stream = nullptr;                     // what libsoup reads: the connection, or TLS over it
    int64_t deadline_ms = 0;
    bool answering = false;
  };

 private:
  explicit RelayFront(RelayService& service) : service_(service) {}
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  static void on_gone(gpointer data, GObject* connection);
  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer self);
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static gboolean on_sweep(gpointer self);

  Connection* connection_of(SoupServerMessage* msg);
  void refuse_oversized(SoupServerMessage* msg);

  RelayService& service_;
  SoupServer* server_ = nullptr;
  GSocketService* listener_ = nullptr;
  GTlsCertificate* certificate_ = nullptr;
  guint sweep_ = 0;
  uint16_t port_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Connection>> connections_;  // by the peer's address and port
  std::unordered_map<std::string, std::size_t> per_peer_;
};

}  // namespace quorvel::relay
