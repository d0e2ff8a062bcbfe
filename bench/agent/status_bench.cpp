// /v1/status with 1 and 8 keep-alive clients, against a trivial loopback responder that hands each request
// to the same GLib main loop and back (the floor of this design: a connection thread, a round trip to the
// main thread, an answer). Both run in one process on one main loop, in the same run, in alternating rounds
// so a shared machine's load falls on both alike. Prints p50 and p95 per side and their ratios, and the
// longest main-loop frame while the service was served: the time from one poll's return to the next poll,
// on the wall clock and in the main thread's own CPU time (a busy machine can stall the thread mid-frame).
#include <arpa/inet.h>
#include <glib.h>
#include <time.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/commands.h"
#include "agent/dispatch.h"
#include "agent/service.h"
#include "base/channel.h"
#include "shell/agent/agent_host.h"
#include "shell/core/context.h"
#include "shell/core/event_loop.h"
#include "test_support/temp_dir.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 6;
constexpr int kRequestsPerClient = 400;  // per client and round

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

double process_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Wraps the main context's poll: a frame is everything the loop did between one poll's return and the
// next poll (prepare, check, dispatch), so the wait for work is never counted and no dispatch is missed.
struct FrameMeter {
  static inline GPollFunc system_poll = nullptr;
  static inline bool measuring = false;
  static inline bool polled = false;
  static inline Clock::time_point woke;
  static inline double woke_cpu = 0;
  static inline double max_wall_ms = 0;
  static inline double max_cpu_ms = 0;

  static gint poll(GPollFD* fds, guint n, gint timeout) {
    if (measuring && polled) {
      max_wall_ms = std::max(max_wall_ms, std::chrono::duration<double, std::milli>(Clock::now() - woke).count());
      max_cpu_ms = std::max(max_cpu_ms, thread_cpu_ms() - woke_cpu);
    }
    gint r = system_poll(fds, n, timeout);
    polled = true;
    woke = Clock::now();
    woke_cpu = thread_cpu_ms();
    return r;
  }
  static void install() {
    system_poll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, &FrameMeter::poll);
  }
};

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
  host->attach_executor(executor);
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

  FrameMeter::install();
  std::string loadavg;
  std::getline(std::ifstream("/proc/loadavg") >> std::ws, loadavg);
  std::printf("load average at start: %s\n", loadavg.c_str());
  std::printf("%-8s %7s %9s %9s %9s %9s %7s %7s %15s %14s %13s %13s\n", "clients", "n", "svc p50", "svc p95",
              "floor p50", "floor p95", "p50 x", "p95 x", "max frame ms", "frame cpu ms", "svc cpu/req", "floor cpu/req");
  for (int clients : {1, 8}) {
    std::vector<double> svc, floor;
    double max_frame_ms = 0, max_frame_cpu_ms = 0;
    double cpu_us[2] = {0, 0};  // the whole process's CPU time per side, clients included
    for (int round = 0; round < kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        // Odd rounds start with the floor, even ones with the service.
        const bool service_side = (turn == 0) == (round % 2 == 0);
        std::atomic<bool> done{false};
        std::vector<double> result;
        std::thread driver([&] {
          result = service_side ? run_clients(service->main_connection()->port, status_request, clients)
                                : run_clients(responder.port, floor_request, clients);
          done = true;
          g_main_context_wakeup(nullptr);
        });
        FrameMeter::max_wall_ms = FrameMeter::max_cpu_ms = 0;
        FrameMeter::polled = false;
        FrameMeter::measuring = service_side;
        const double cpu_start = process_cpu_us();
        while (!done.load()) g_main_context_iteration(nullptr, TRUE);
        FrameMeter::measuring = false;
        driver.join();
        cpu_us[service_side ? 0 : 1] += process_cpu_us() - cpu_start;
        if (service_side) {
          max_frame_ms = std::max(max_frame_ms, FrameMeter::max_wall_ms);
          max_frame_cpu_ms = std::max(max_frame_cpu_ms, FrameMeter::max_cpu_ms);
        }
        auto& into = service_side ? svc : floor;
        into.insert(into.end(), result.begin(), result.end());
      }
    }
    std::sort(svc.begin(), svc.end());
    std::sort(floor.begin(), floor.end());
    std::printf("%-8d %7zu %7.0fus %7.0fus %7.0fus %7.0fus %7.2f %7.2f %15.2f %14.2f %11.0fus %11.0fus\n", clients,
                svc.size(), pct(svc, 0.5), pct(svc, 0.95), pct(floor, 0.5), pct(floor, 0.95),
                pct(svc, 0.5) / pct(floor, 0.5), pct(svc, 0.95) / pct(floor, 0.95), max_frame_ms, max_frame_cpu_ms,
                cpu_us[0] / static_cast<double>(svc.size()), cpu_us[1] / static_cast<double>(floor.size()));
  }
  service->unregister_control_files();
  return 0;
}
