// A connection to the agent control service as any local program may open it: the first byte picks what
// the rest is, 'r' the whole request as sent (head and body), 'b' the body of a POST that carries the
// service's token. The service runs once for the whole run on a loopback port, its operations answered by
// an echo of the decoded body; whatever arrives, the connection ends with an answer or a close, never a
// crash.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "agent/service_fixture.h"

namespace {

using namespace quorvel::agent;

struct Echo : test::ServiceFixture {
  Echo() {
    service->set_request_handler([](AnswerSocket& answer, ControlRequest& req) {
      quorvel::base::json result{{"op", req.operation}, {"body", req.body}};
      return answer.write(200, quorvel::base::json{{"ok", true}, {"result", result}}, req.keep_alive);
    });
    if (!service->start_control_api()) std::abort();
  }
};

Echo& echo() {
  static Echo* e = new Echo();  // kept for the whole run: its threads outlive any one input
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  Echo& e = echo();
  std::string bytes;
  switch (data[0]) {
    case 'r':
      bytes = std::string(input);
      break;
    case 'b':
      bytes = test::request("status", e.token(), std::string(input), "Connection: close\r\n");
      break;
    default:
      return 0;
  }
  test::RawClient client(e.port());
  if (!client.connected()) std::abort();
  (void)client.send(bytes);
  // The end of what was sent ends the request, so a cut-off head or body is answered at once.
  ::shutdown(client.fd(), SHUT_WR);
  const std::string answer = client.read_all();
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) {
    std::fprintf(stderr, "the service answered without a status line: %.80s\n", answer.c_str());
    std::abort();
  }
  return 0;
}
