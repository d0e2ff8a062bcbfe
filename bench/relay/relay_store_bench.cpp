// One unauthenticated relay request ("device.list" without a token: looked up, refused 401) against a store
// holding 500,000 queued hand-offs (argument 500000), next to the floor: the same request against an empty
// store, in the same run. Target: the loaded store within a few times the floor, not a scan per request.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "relay/relay_service.h"
#include "relay/relay_store.h"

namespace {

namespace fs = std::filesystem;
using quorvel::relay::RelayService;
using quorvel::relay::RelayStore;

uint64_t now_secs() { return static_cast<uint64_t>(std::time(nullptr)); }

void BM_UnauthenticatedRequest(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-relay-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto store = RelayStore::open(dir / "relay.sqlite3");
  if (!store) {
    state.SkipWithError(store.error().to_string().c_str());
    return;
  }
  const uint64_t now = now_secs();
  const std::string rows = std::to_string(state.range(0));
  // Hand-offs for 1,000 recipients that stay for a day, as a busy relay holds them.
  (void)(*store)->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + rows +
                       ") INSERT INTO messages(message_id, account_id, recipient, sender, envelope, expires_at) "
                       "SELECT 'm' || i, 'a' || (i % 1000), 'r' || (i % 1000), 's', '{}', " +
                       std::to_string(now + 86'400) + " FROM n");
  RelayService service(std::move(*store));
  const std::string body = R"({"action":"device.list"})";
  for (auto _ : state) {
    auto reply = service.handle_body(body, std::nullopt, now_secs(), "203.0.113.7");
    benchmark::DoNotOptimize(reply);
  }
  state.SetLabel(rows + " stored hand-offs");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_UnauthenticatedRequest)->Arg(0)->Arg(500'000)->Unit(benchmark::kMicrosecond);
