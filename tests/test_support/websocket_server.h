// A small WebSocket server on 127.0.0.1 for test fixtures: an ephemeral port, one thread per connection,
// and a record of every text or binary message its clients sent, in order, and of the path of every
// opening handshake, each with the phase the test had set when it arrived. It answers pings and closes;
// it sends nothing else. The destructor closes every connection and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

class WebSocketServer {
 public:
  struct Message {
    std::string data;
    int phase = 0;
  };

  WebSocketServer();
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  // "ws://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path = "/") const;
  // Messages that arrive from now on are recorded with `phase`.
  void set_phase(int phase);
  std::vector<Message> messages() const;
  // Connections whose opening handshake was answered.
  std::size_t connection_count() const;
  // The request target of every opening handshake that arrived, answered or not.
  std::vector<Message> handshakes() const;
  // Waits until at least `count` messages arrived (false after `patience`).
  bool wait_for_messages(std::size_t count, std::chrono::milliseconds patience) const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  bool stopping_ = false;
  int phase_ = 0;
  std::size_t connections_ = 0;
  std::vector<Message> messages_;
  std::vector<Message> handshakes_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

}  // namespace quorvel::test
