// A page that cannot be opened, typed into the address field as a person types it after another page:
// the page area shows the browser's card for it, which names the address typed, and the address field
// gives back that address at Escape, not the page before it. A refusal the page view cannot show (as a
// proxy answers 501 to a tunnel it will not open) is such a page too, never a download.
#include <netinet/in.h>
#include <sys/socket.h>

#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kBeforePage{200, 150, 40};

class FailedLoad : public Walk {};

TEST_F(FailedLoad, TheCardAndTheAddressFieldNameTheAddressThatFailed) {
  server.route("/before", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Before", kBeforePage), "text/html"); });
  server.route("/refused", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(501, "Tunnel not opened", "application/octet-stream");
  });
  // A port on 127.0.0.1 that was just given up: nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
  ::close(fd);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/nothing-here";
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/before"));
  ASSERT_TRUE(gate_state("open", server.url("/before"), mark));
  ASSERT_TRUE(shows(page_shows("before", kBeforePage), kBeforePage));

  go(closed);
  EXPECT_TRUE(eventually_drawn("document.getElementById('loadError')", [&](const std::string& t) { return t.find(closed) != std::string::npos; }))
      << drawn_text("document.getElementById('loadError')");
  // Escape in the field, after typing over it, gives back the tab's own address: the one that failed.
  auto address = [&] {
    auto v = b->eval_json("JSON.stringify(document.getElementById('address').value)");
    return v.is_string() ? v.get<std::string>() : "";
  };
  click("document.getElementById('address')");
  type("elsewhere");
  ASSERT_TRUE(eventually([&] { return address().find("elsewhere") != std::string::npos; })) << address();
  key("Escape");
  const std::string tail = closed.substr(std::string("http://").size());
  EXPECT_TRUE(eventually([&] { return address().find(tail) != std::string::npos; })) << address();

  mark = b->messages().size();
  const std::string refused = server.url("/refused");
  go(refused);
  EXPECT_TRUE(eventually_drawn("document.getElementById('loadError')", [&](const std::string& t) { return t.find(refused) != std::string::npos; }))
      << drawn_text("document.getElementById('loadError')");
  auto messages = b->messages();
  for (std::size_t i = mark; i < messages.size(); ++i)
    EXPECT_FALSE(is_type(messages[i], "toast") && messages[i].value("text", "").find("ownload") != std::string::npos)
        << "the refusal became a download: " << messages[i].dump();
}

}  // namespace
}  // namespace quorvel::shell::test
