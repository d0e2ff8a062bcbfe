// What an outside MCP server, its authorization server or the user's files hand the connect command. The
// first byte picks the reader: 'r' a connector registry file, 'c' stored credentials, 't' a token
// endpoint's answer, 'w' a WWW-Authenticate challenge, 'a' the sign-in callback's address, 'e' an event
// stream whose events are read as messages, 'm' OAuth metadata and 'h' an MCP server's answer, the last
// two served by a loopback peer that answers every request with the rest of the input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "connectors/cancel.h"
#include "connectors/credentials.h"
#include "connectors/http_transport.h"
#include "connectors/mcp_client.h"
#include "connectors/oauth.h"
#include "connectors/registry.h"
#include "connectors/sse.h"
#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

using quorvel::fuzz::fault;

const fs::path& folder() { return quorvel::fuzz::scratch_folder("connectors"); }

// A peer on 127.0.0.1 that answers every request, one per connection, with 200 and the current body.
class Peer {
 public:
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  void set_body(std::string body) {
    std::lock_guard lock(mu_);
    body_ = std::move(body);
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }
  void answer(int fd) {
    std::string in;
    char buf[8192];
    std::size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    for (std::string_view name : {"Content-Length: ", "content-length: "}) {
      if (auto at = in.find(name); at != std::string::npos && at < head_end) length = std::stoul(in.substr(at + name.size()));
    }
    while (in.size() < head_end + 4 + length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::string body;
    {
      std::lock_guard lock(mu_);
      body = body_;
    }
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t off = 0; off < out.size();) {
      ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::string body_;
};

Peer& peer() {
  static Peer* p = new Peer();  // its thread runs for the whole run
  return *p;
}

const std::shared_ptr<app::HttpClient>& client() {
  static const std::shared_ptr<app::HttpClient> c = [] {
    auto made = connectors::http_client();
    if (!made) std::abort();
    return *made;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loopback peer is reached directly, whatever proxy the environment names.
  ::setenv("NO_PROXY", "*", 1);
  ::setenv("no_proxy", "*", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'r': {
      const fs::path file = folder() / "registry.json";
      std::ofstream(file, std::ios::binary | std::ios::trunc).write(input.data(), static_cast<std::streamsize>(input.size()));
      (void)connectors::Registry::load(file.string());
      break;
    }
    case 'c':
      if (auto credentials = connectors::parse_credentials(input)) {
        if (!connectors::parse_credentials(connectors::serialize_credentials(*credentials)))
          fault("stored credentials that read do not read back once written");
      }
      break;
    case 't':
      if (auto answer = base::parse_json(input)) (void)connectors::token_response_from(*answer);
      break;
    case 'w':
      (void)connectors::resource_metadata_from_challenge(input);
      break;
    case 'a':
      (void)connectors::parse_callback(input);
      break;
    case 'e': {
      connectors::SseReader events([](std::string_view, std::string_view message) {
        (void)base::parse_json(message);
        return true;
      });
      // In two pieces, as a stream arrives.
      const std::size_t half = input.size() / 2;
      if (events.feed(input.substr(0, half), 1 << 20)) (void)events.feed(input.substr(half), 1 << 20);
      break;
    }
    case 'm':
      peer().set_body(std::string(input));
      (void)connectors::discover_resource(*client(), peer().url("/mcp"));
      (void)connectors::discover_server(*client(), peer().url("/"));
      break;
    case 'h': {
      peer().set_body(std::string(input));
      connectors::McpClient mcp(connectors::make_http_transport(peer().url("/mcp"), client(), {}));
      if (mcp.start()) {
        connectors::Cancel cancel;
        (void)mcp.request("tools/list", base::json::object(), cancel);
      }
      (void)mcp.close();
      break;
    }
    default:
      break;
  }
  return 0;
}
