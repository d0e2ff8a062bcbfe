/*
 * Decides whether a request made for a given purpose may go to a given address.
 * check_outbound_request is the way in: it asks is_allowed_destination for a verdict that ignores
 * the Local only setting, then applies that setting from a process-wide atomic flag, records the
 * final outcome and returns nothing or a Refused. Names, labels and host lists come from tables
 * looked up by purpose, and Refused uses them to word its message.
 */
#include "app/net_policy.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/connection_log.h"
#include "url/predicates.h"
#include "url/url.h"

#ifndef QUORVEL_RELAY_HOST
// A build that sets this must give a bare host name without scheme or port, because it is compared
// whole with the host of the parsed address.
#define QUORVEL_RELAY_HOST "api.quorvel.app"
#endif

namespace quorvel::app {

const std::array<std::string_view, 1> kContinuityHosts = {QUORVEL_RELAY_HOST};

namespace {

struct PurposeInfo {
  std::string_view serialized;
  std::string_view label;
  std::string_view debug;
};

// Rows must stay in the order of the Purpose enumerators, since info() uses the enum's number as
// the index: Purpose::Update is 9 and reads the tenth row.
constexpr std::array<PurposeInfo, 10> kInfo = {{
    {"ormik", "Ormik", "Ormik"},
    {"claude", "Claude", "Claude"},
    {"open_ai", "OpenAI", "OpenAi"},
    {"chat_gpt_sign_in", "ChatGPT sign-in", "ChatGptSignIn"},
    {"local_model", "Local model", "LocalModel"},
    {"model_weights", "Qwen model download", "ModelWeights"},
    {"web_browse", "Chat web research", "WebBrowse"},
    {"continuity", "Encrypted device continuation", "Continuity"},
    {"local_control", "Agent control", "LocalControl"},
    {"update", "Updates", "Update"},
}};

const PurposeInfo& info(Purpose p) { return kInfo[static_cast<std::size_t>(p)]; }

}  // namespace

std::string_view purpose_serialized_name(Purpose p) { return info(p).serialized; }
std::string_view purpose_label(Purpose p) { return info(p).label; }
std::string_view purpose_debug_name(Purpose p) { return info(p).debug; }

bool is_cloud_purpose(Purpose p) {
  return p == Purpose::Ormik || p == Purpose::Claude || p == Purpose::OpenAi || p == Purpose::ChatGptSignIn;
}

std::span<const std::string_view> purpose_hosts(Purpose p) {
  switch (p) {
    case Purpose::ModelWeights: return kModelWeightsHosts;
    case Purpose::Continuity: return kContinuityHosts;
    case Purpose::Update: return kUpdateHosts;
    default: return {};
  }
}

std::string Refused::message() const {
  if (local_only) return "Local only is on: nothing leaves this computer";
  return fmt::format("Quorvel does not connect there for {}", purpose_label(purpose));
}

std::string Refused::debug() const {
  return fmt::format("Refused {{ purpose: {}, local_only: {} }}", purpose_debug_name(purpose), local_only);
}

std::atomic<bool>& local_only_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool is_allowed_destination(Purpose purpose, std::string_view address) {
  if (is_cloud_purpose(purpose)) return false;
  auto parsed = url::Url::parse(address);
  if (!parsed) return false;
  if (purpose == Purpose::Continuity) {
    if (parsed->pathname() != kContinuityPath || parsed->query().has_value() || parsed->fragment().has_value()) {
      return false;
    }
  }
  if (!parsed->username().empty() || !parsed->password().empty()) return false;
  std::string_view scheme = parsed->scheme();
  // Settled before the https and port rules below, so a service on this computer may use plain
  // http and a port of its own.
  if (purpose == Purpose::LocalModel || purpose == Purpose::LocalControl) {
    return (scheme == "http" || scheme == "https") && url::is_loopback_url(address);
  }
  if (scheme != "https" || parsed->port_number().has_value() || parsed->host_kind() != url::HostKind::kDomain) {
    return false;
  }
  std::string_view host = parsed->host_serialized();
  // Web research reads public pages anywhere: its own reader narrows the addresses further and connects
  // only to public addresses, so the gate's part is the https rule and Local only.
  if (purpose == Purpose::WebBrowse) return true;
  // The match is on the whole host, so a subdomain of a listed host is refused. A purpose without
  // a list gets an empty span here and is refused too.
  auto hosts = purpose_hosts(purpose);
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

std::expected<void, Refused> check_outbound_request(Purpose purpose, std::string_view address) {
  bool allowed = is_allowed_destination(purpose, address);
  if (!local_only()) {
    record_outbound_attempt(purpose, address, allowed);
    if (allowed) return {};
    return std::unexpected(Refused{false, purpose});
  }
  // With Local only on, fitting the purpose is not enough: an Update request to a listed host has
  // allowed true but passes false, while a ModelWeights one still passes.
  bool passes = allowed && (purpose == Purpose::ModelWeights || url::is_loopback_url(address));
  record_outbound_attempt(purpose, address, passes);
  if (passes) return {};
  // The flag tells the user which rule to blame. An address that was allowed, or a cloud purpose,
  // is put down to Local only; an unlisted host for Update gets the "does not connect there"
  // message even while the setting is on.
  return std::unexpected(Refused{allowed || is_cloud_purpose(purpose), purpose});
}

}  // namespace quorvel::app
