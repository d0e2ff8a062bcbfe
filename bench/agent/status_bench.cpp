// /v1/status with 1 and 8 keep-alive clients, against a trivial loopback responder that hands each request
// to the same GLib main loop and back (the floor of this design: a connection thread, a round trip to the
// main thread, an answer). Both run in one process on one main loop, in the same run. Prints p50 and p95
// per side and their ratios, and the longest main-loop iteration while requests were served.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent/commands.h"
#include "agent/dispatch.h"
#include "agent/service.h"
#include "base/channel.h"
#include "shell/agent_host.h"
#include "shell/context.h"
#include "shell/event_loop.h"
#include "test_support/temp_dir.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRequestsPerClient = 2000;

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads one answer; false when the peer closed. Sets `closes` when it said "Connection: close".
bool read_answer(int fd, std::string& pending, bool& closes) {
  for (;;) {
    auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto cl = pending.find("Content-Length: ");
      std::size_t total = end + 4 + std::stoul(pending.substr(cl + 16));
      while (pending.size() < total) {
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      closes = pending.substr(0, end).find("Connection: close") != std::string::npos;
      pending.erase(0, total);
      return true;
    }
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<double> run_clients(uint16_t port, const std::string& request, int clients) {
  std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int fd = connect_to(port);
      std::string pending;
      for (int i = 0; i < kRequestsPerClient; ++i) {
        auto start = Clock::now();
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
        bool closes = false;
        if (!read_answer(fd, pending, closes)) std::abort();
        per[static_cast<std::size_t>(c)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (closes) {
          ::close(fd);
          fd = connect_to(port);
          pending.clear();
        }
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  return all;
}

double pct(const std::vector<double>& v, double p) { return v[static_cast<std::size_t>(p * (v.size() - 1))]; }

// The floor: every request goes to a connection thread, then to the main loop and back, then is answered.
struct Responder {
  int listen_fd = -1;
  uint16_t port = 0;
  GMainContext* main = nullptr;
  void start() {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd, 128);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    std::thread([this] {
      for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::thread([this, fd] { serve(fd); }).detach();
      }
    }).detach();
  }
  void serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    char buf[8192];
    for (;;) {
      auto end = pending.find("\r\n\r\n");
      while (end == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        end = pending.find("\r\n\r\n");
      }
      auto cl = pending.find("Content-Length: ");
      std::size_t total = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(pending.substr(cl + 16)) : 0);
      while (pending.size() < total) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        pending.append(buf, static_cast<std::size_t>(n));
      }
      pending.erase(0, total);
      auto [tx, rx] = base::make_channel<std::string>();
      auto* boxed = new base::Sender<std::string>(std::move(tx));
      g_main_context_invoke(main, [](gpointer data) -> gboolean {
        std::unique_ptr<base::Sender<std::string>> reply(static_cast<base::Sender<std::string>*>(data));
        reply->send(R"({"ok":true,"result":{"app":"quorvel"}})");
        return G_SOURCE_REMOVE;
      }, boxed);
      auto body = rx.recv();
      std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body->size()) + "\r\nConnection: keep-alive\r\n\r\n" + *body;
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) <= 0) {
        ::close(fd);
        return;
      }
    }
  }
};

}  // namespace

int main() {
  test::TempDir dir;
  ::setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
  shell::BrowserContext ctx;
  shell::EventLoop loop(ctx);
  auto host = std::make_shared<shell::ShellAgentHost>(ctx, loop.proxy(0));
  auto service = std::make_shared<agent::ControlService>(host, 0);
  auto executor = std::make_shared<agent::AgentExecutor>(host, service);
  auto dispatcher = std::make_shared<agent::Dispatcher>(host, executor->runner());
  service->set_request_handler([dispatcher](agent::AnswerSocket& answer, agent::ControlRequest& request) {
    return dispatcher->handle_control_request(answer, request);
  });
  if (!service->start_control_api()) return 1;
  Responder responder;
  responder.main = g_main_context_default();
  responder.start();

  const std::string status_request = "POST /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                     service->main_connection()->token + "\r\nContent-Length: 2\r\n\r\n{}";
  const std::string floor_request = "POST /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";

  std::printf("%-10s %7s %10s %10s %10s %10s %8s %8s %14s\n", "clients", "n", "svc p50", "svc p95", "floor p50",
              "floor p95", "p50 x", "p95 x", "max frame ms");
  for (int clients : {1, 8}) {
    std::vector<double> svc, floor;
    double max_frame_ms = 0;
    for (int side = 0; side < 2; ++side) {
      std::atomic<bool> done{false};
      std::vector<double> result;
      std::thread driver([&] {
        result = side == 0 ? run_clients(service->main_connection()->port, status_request, clients)
                           : run_clients(responder.port, floor_request, clients);
        done = true;
        g_main_context_wakeup(nullptr);
      });
      while (!done.load()) {
        // A frame is one iteration that has work: its dispatch time, without the wait for work.
        if (!g_main_context_pending(nullptr)) {
          g_main_context_iteration(nullptr, TRUE);
          continue;
        }
        auto start = Clock::now();
        g_main_context_iteration(nullptr, FALSE);
        max_frame_ms = std::max(max_frame_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      driver.join();
      (side == 0 ? svc : floor) = std::move(result);
    }
    std::printf("%-10d %7zu %8.0fus %8.0fus %8.0fus %8.0fus %8.2f %8.2f %14.2f\n", clients, svc.size(), pct(svc, 0.5),
                pct(svc, 0.95), pct(floor, 0.5), pct(floor, 0.95), pct(svc, 0.5) / pct(floor, 0.5),
                pct(svc, 0.95) / pct(floor, 0.95), max_frame_ms);
  }
  service->unregister_control_files();
  return 0;
}
