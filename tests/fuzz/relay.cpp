// A request to the relay as an unknown client sends it: any bytes as the body, with and without a token,
// against one store kept for the whole run. Whatever arrives, the relay answers with JSON.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "relay/relay_service.h"

namespace {

quorvel::relay::RelayService& service() {
  static std::unique_ptr<quorvel::relay::RelayService> s = [] {
    char dir[] = "/tmp/quorvel-fuzz-relay-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    auto store = quorvel::relay::RelayStore::open(std::filesystem::path(dir) / "relay.sqlite3");
    if (!store) std::abort();
    return std::make_unique<quorvel::relay::RelayService>(std::move(*store));
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const std::optional<std::string>& auth : {std::optional<std::string>(), std::optional<std::string>("Bearer x")}) {
    auto reply = service().handle_body(body, auth, 1'800'000'000, "127.0.0.1");
    if (reply.status < 200 || reply.status > 599 || !reply.body.is_object()) {
      std::fprintf(stderr, "the relay answered %d with %s\n", reply.status, reply.body.dump().c_str());
      std::abort();
    }
    (void)reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
