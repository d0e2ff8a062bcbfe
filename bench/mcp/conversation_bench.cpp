// The "changed" output of a 400,000-character outline with one edit in the middle, beside a memcmp of the
// two texts (the floor of any comparison); and browser_windows over 64 stale registry files whose ports
// are closed, as an assistant meets it after browsers came and went.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mcp/inventory.h"
#include "mcp/session.h"
#include "mcp/snapshot.h"

namespace {

using quorvel::base::json;
namespace fs = std::filesystem;

// An outline of about `chars` characters: nested list items with refs, as the browser writes them.
std::string outline(std::size_t chars) {
  std::string out;
  for (int i = 0; out.size() < chars; ++i)
    out += fmt::format("{}- listitem \"Row {} of the long table, with some words\" [ref=e{}]\n", std::string(2 * (i % 4), ' '), i, i);
  out.resize(chars);
  return out;
}

struct Outlines {
  std::string a = outline(400000);
  std::string b = [this] {
    std::string copy = a;
    const std::size_t at = copy.find("Row ", copy.size() / 2);
    copy.replace(at, 3, "ROW");
    return copy;
  }();
};
const Outlines& outlines() {
  static const Outlines o;
  return o;
}

json snapshot_result(const std::string& text) {
  return {{"url", "http://127.0.0.1:1/long"}, {"title", "Long"}, {"tab", 3}, {"snapshot", text}, {"document_id", "d"}};
}

// Each call compares with the previous one, which holds the other text.
void BM_ChangedOutput400k(benchmark::State& state) {
  auto session = quorvel::mcp::new_session_identity({"--agent"});
  const json first = snapshot_result(outlines().a), second = snapshot_result(outlines().b);
  const json args = {{"output", "changed"}};
  quorvel::mcp::render_snapshot_text(*session, first, args);
  bool flip = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = quorvel::mcp::render_snapshot_text(*session, flip ? first : second, args);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    flip = !flip;
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChangedOutput400k)->Unit(benchmark::kMillisecond);

void BM_Memcmp400k(benchmark::State& state) {
  const std::string& a = outlines().a;
  const std::string& b = outlines().b;
  for (auto _ : state) {
    // Stops at the first difference, in the middle.
    int r = std::memcmp(a.data(), b.data(), a.size());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Memcmp400k)->Unit(benchmark::kMillisecond);

uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void BM_WindowsInventory64Stale(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("quorvel-inventory-bench-{}", ::getpid());
  fs::create_directories(dir / "connections");
  for (int i = 0; i < 64; ++i) {
    const std::string id = fmt::format("{:048x}", i + 1);
    std::ofstream(dir / "connections" / (id + ".json"))
        << json{{"url", fmt::format("http://127.0.0.1:{}", closed_port())}, {"token", std::string(48, 'a')}, {"id", id}}.dump();
  }
  ::setenv("QUORVEL_PROFILE_DIR", dir.c_str(), 1);
  std::size_t issues = 0;
  for (auto _ : state) {
    auto inventory = quorvel::mcp::list_browser_windows(std::nullopt);
    issues = (*inventory)["errors"].size();
    benchmark::DoNotOptimize(inventory);
  }
  state.counters["issues"] = static_cast<double>(issues);
  ::unsetenv("QUORVEL_PROFILE_DIR");
  fs::remove_all(dir);
}
BENCHMARK(BM_WindowsInventory64Stale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
