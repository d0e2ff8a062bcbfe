// The outbound network policy: every HTTP request the browser makes on its own behalf names a purpose, and
// `check_outbound_request` decides from the purpose and the full address whether it may be made. Loopback
// purposes reach only this computer, the others only fixed hosts over https; the cloud purposes are never
// allowed; Local only lets nothing leave but loopback requests and model downloads. Every decision is
// recorded in the connection log.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::app {

enum class Purpose : uint8_t {
  Ormik,
  Claude,
  OpenAi,
  ChatGptSignIn,
  LocalModel,
  ModelWeights,
  WebBrowse,
  Continuity,
  LocalControl,
  Update,
};

inline constexpr std::array<Purpose, 10> kAllPurposes = {
    Purpose::Ormik,        Purpose::Claude,    Purpose::OpenAi,     Purpose::ChatGptSignIn, Purpose::LocalModel,
    Purpose::ModelWeights, Purpose::WebBrowse, Purpose::Continuity, Purpose::LocalControl,  Purpose::Update};

// "local_model": the name written in JSON.
std::string_view purpose_serialized_name(Purpose p);
// "Local model": the English label shown to the user and used in refusals.
std::string_view purpose_label(Purpose p);
// "LocalModel".
std::string_view purpose_debug_name(Purpose p);
// Ormik, Claude, OpenAi and ChatGptSignIn: requests that would send page content to cloud AI services.
bool is_cloud_purpose(Purpose p);

// The fixed destinations of the purposes that leave the computer. Deployment configuration: the counts,
// exact matching and https-only rule are fixed, the names are ours to choose.
// The model hub and the storage host its file addresses redirect to.
inline constexpr std::array<std::string_view, 2> kModelWeightsHosts = {"huggingface.co", "cas-bridge.xethub.hf.co"};
// The continuity relay's host is a build setting (the CMake cache variable QUORVEL_RELAY_HOST), so whoever
// runs the relay service names it; only net_policy.cpp sees the setting.
extern const std::array<std::string_view, 1> kContinuityHosts;
inline constexpr std::array<std::string_view, 2> kUpdateHosts = {"api.quorvel.app", "downloads.quorvel.app"};
inline constexpr std::string_view kContinuityPath = "/api/continuity";

// The host list of a purpose (empty for the loopback, cloud and web-research purposes).
std::span<const std::string_view> purpose_hosts(Purpose p);

// The refusal of one request.
struct Refused {
  bool local_only = false;
  Purpose purpose = Purpose::Ormik;

  // "Local only is on: nothing leaves this computer" or "Quorvel does not connect there for {label}".
  std::string message() const;
  // "Refused { purpose: Claude, local_only: false }".
  std::string debug() const;
  friend bool operator==(const Refused&, const Refused&) = default;
};

// The process-wide mirror of the "local_only" setting. The shell sets it at start, before any request can
// be made, and whenever changed settings are applied. Relaxed: a request racing a change sees either value.
std::atomic<bool>& local_only_flag();
inline void set_local_only(bool on) { local_only_flag().store(on, std::memory_order_relaxed); }
inline bool local_only() { return local_only_flag().load(std::memory_order_relaxed); }

// Whether the address fits the purpose's destination rule. Pure.
bool is_allowed_destination(Purpose purpose, std::string_view address);

// The gate: succeeds or answers the refusal; records the attempt in the connection log exactly once.
std::expected<void, Refused> check_outbound_request(Purpose purpose, std::string_view address);

}  // namespace quorvel::app
