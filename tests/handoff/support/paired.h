// This device paired with one other member of its group, and a relay on 127.0.0.1 (behind a TLS front for
// the relay's host) that confirms sends, hands out a scripted inbox and records acknowledgements.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/net_policy.h"
#include "continuity/sealing.h"
#include "handoff/state.h"
#include "handoff/support/fake_host.h"
#include "handoff/support/group.h"
#include "handoff/support/keyring_scope.h"
#include "test_support/http_server.h"
#include "test_support/tls_front.h"

namespace quorvel::handoff::test {

struct FakeRelay {
  quorvel::test::HttpServer server;
  quorvel::test::TlsFront tls{{std::string(app::kContinuityHosts.front())}, server.port()};
  std::mutex mu;
  std::vector<base::json> sends;  // the envelopes of the "send" requests, in order
  std::vector<std::string> acks;
  base::json inbox_reply = base::json{{"messages", base::json::array()}};
  std::optional<std::size_t> fail_send;  // this send (counted from 0) is refused
  bool inbox_asked = false;
  bool refuse_token = false;  // every request is answered as from a device the relay does not know

  FakeRelay() {
    server.route(std::string(app::kContinuityPath), [this](const quorvel::test::HttpRequest& r) {
      auto response = answer(base::json::parse(r.body, nullptr, false));
      response.headers.emplace_back("Connection", "close");
      return response;
    });
  }
  quorvel::test::HttpResponse answer(const base::json& request) {
    std::lock_guard lock(mu);
    std::string action = request.value("action", "");
    if (refuse_token)
      return quorvel::test::HttpResponse::json(R"({"message":"This device is not paired with the relay."})", 401);
    if (action == "send") {
      if (fail_send && *fail_send == sends.size()) {
        sends.push_back(request["envelope"]);
        return quorvel::test::HttpResponse::json(R"({"message":"The relay is resting."})", 503);
      }
      sends.push_back(request["envelope"]);
      return quorvel::test::HttpResponse::json(
          base::json{{"message_id", request["envelope"]["header"]["message_id"]}, {"duplicate", false}}.dump());
    }
    if (action == "inbox") {
      inbox_asked = true;
      return quorvel::test::HttpResponse::json(inbox_reply.dump());
    }
    if (action == "ack") {
      acks.push_back(request.value("message_id", ""));
      acked_cv.notify_all();
    }
    return quorvel::test::HttpResponse::json("{}");
  }
  std::size_t send_count() {
    std::lock_guard lock(mu);
    return sends.size();
  }
  std::vector<std::string> acked() {
    std::lock_guard lock(mu);
    return acks;
  }
  // Waits until `n` acknowledgements came. The bound only keeps a broken build from hanging.
  std::vector<std::string> wait_for_acks(std::size_t n) {
    std::unique_lock lock(mu);
    acked_cv.wait_for(lock, std::chrono::seconds(60), [&] { return acks.size() >= n; });
    return acks;
  }
  void clear_acks() {
    std::lock_guard lock(mu);
    acks.clear();
  }
  std::condition_variable acked_cv;
};

struct Paired {
  KeyringScope keyring;
  FakeHost host;
  Continuity continuity{host};
  Group group;
  Member member;  // a copy: the group's list grows

  Paired() {
    member = group.add_member();
    ContinuityState& s = state();
    s.vault = group.owner;
    base::json reply = group.group_reply();
    for (const auto& d : reply["devices"]) s.devices.push_back(d);
    (void)continuity.save_state(s);
  }
  ContinuityState& state() { return **continuity.ensure_state(); }
  std::string self_id() const { return group.owner_id(); }
  std::string recipient() const { return member.keys.device_id; }

  // The queued envelope opened as its recipient would.
  base::Result<continuity::Handoff> open_queued(std::size_t i) {
    const auto& e = state().metadata.outbox.at(i);
    return continuity::open(member.keys, group.owner.owner_key, group.owner.account_id, e, host.clock, {}, {}, 0);
  }
};

}  // namespace quorvel::handoff::test
