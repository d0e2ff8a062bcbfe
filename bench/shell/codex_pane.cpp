// A coding-session message of 5 MB from the CLI's output to the pane's handler on the main thread (the
// history-mode reader, the task posted into the loop, the routing), beside the floor: one JSON parse of the
// same text. Prints p50 and p95 of each in milliseconds; run by hand: build/bench/shell/codex_pane [runs].
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "shell/core/routing.h"
#include "shell/session/codex_reader.h"

using namespace quorvel;
using namespace quorvel::shell;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-28s p50 %8.2f ms   p95 %8.2f ms\n", name, v[v.size() / 2], v[v.size() * 95 / 100]);
}

// Thread ids and text of non-ASCII words, as a thread read would carry them.
std::string message(std::size_t bytes) {
  std::string item = R"({"type":"agentMessage","text":"Überprüfe die Änderung – 変更を確認 ✓"},)";
  std::string out = R"({"id":"pane-1","result":{"thread":{"id":"t","turns":[{"items":[)";
  while (out.size() + item.size() + 16 < bytes) out += item;
  out.pop_back();
  return out + "]}]}}}\n";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 40;
  signal(SIGPIPE, SIG_IGN);
  std::string line = message(5 * 1024 * 1024);

  std::vector<double> parse;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto v = base::json::parse(line, nullptr, false);
    parse.push_back(ms(Clock::now() - t0));
    if (v.is_discarded()) return 1;
  }

  BrowserContext ctx;
  auto [tx, rx] = base::make_channel<BrowserEvent>();
  EventProxy proxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return 1;
  // A sink for the writer's bytes, so its initialize never blocks.
  std::thread drain([fd = in[0]] {
    char buf[8192];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  auto [sender, receiver] = base::make_channel<CodexOutgoing>();
  int delivered = 0;
  CodexReaderState s;
  s.mode = "history";
  s.in_fd = out[0];
  s.out_fd = in[1];
  s.messages = std::move(receiver);
  s.sender = sender;
  s.ready = std::make_shared<std::atomic<bool>>(false);
  s.child = std::make_shared<CodexChild>();
  s.pending = std::make_shared<CodexPendingRequests>();
  s.proxy = proxy;
  s.sink = [&delivered](BrowserContext&, uint64_t, const base::json& e) {
    if (e["type"] == "session.rpc") ++delivered;
  };
  std::thread reader([s = std::move(s)]() mutable { run_codex_reader(std::move(s)); });

  std::vector<double> through;
  for (int i = 0; i < runs; ++i) {
    int before = delivered;
    auto t0 = Clock::now();
    std::thread w([&] {
      std::string_view rest = line;
      while (!rest.empty()) {
        ssize_t n = write(out[1], rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    });
    while (delivered == before) {
      auto e = rx.recv_for(std::chrono::seconds(60));
      if (!e) return 1;
      route_user_event(ctx, std::move(*e));
    }
    through.push_back(ms(Clock::now() - t0));
    w.join();
  }
  close(out[1]);
  sender = {};
  reader.join();
  while (auto e = rx.try_recv()) route_user_event(ctx, std::move(*e));
  drain.join();
  std::printf("message of %zu bytes, %d runs\n", line.size(), runs);
  report("one JSON parse (floor)", parse);
  report("CLI output to the pane", through);
  return 0;
}
