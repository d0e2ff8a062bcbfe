// The largest continuity save: 32 queued envelopes of the largest hand-off and a sealed inbox of 32 such
// hand-offs, written through continuity.json's full path (seal, compact text, temporary file, fsync,
// rename), next to `dd conv=fsync` writing as many bytes in the same run. Target: the save at most 1.5
// times dd (medians). Beside it, the keyring time of a save that changes the vault: the Secret Service
// of the session when run under scripts/with-test-display, else an in-memory one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/secrets.h"
#include "app/settings/fake_keychain.h"
#include "base/random.h"
#include "continuity/identity.h"
#include "continuity/sealing.h"
#include "continuity/validate.h"
#include "handoff/state.h"
#include "handoff/status.h"
#include "handoff/support/fake_host.h"
#include "platform/keychain.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 9;
constexpr std::size_t kEntries = 32;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 64 pages whose addresses grow until one more byte would break the payload limit.
continuity::Handoff largest_payload() {
  continuity::Handoff h;
  h.instance_id = *base::random_uuid();
  h.instance_name = "Personal";
  for (int i = 0; i < 64; ++i) {
    continuity::Page p;
    p.tab_id = *base::random_uuid();
    p.title = std::string(200, 't');
    p.url = "https://example.org/" + std::to_string(i) + "/";
    h.tabs.push_back(p);
  }
  std::size_t step = 1024;
  while (step > 0) {
    for (auto& p : h.tabs) p.url += std::string(step, 'a');
    if (!continuity::validate_payload(h)) {
      for (auto& p : h.tabs) p.url.resize(p.url.size() - step);
      step /= 2;
    }
  }
  return h;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main() {
  auto fake = std::make_shared<test::FakeKeychain>();
  bool real_keyring = std::getenv("QUORVEL_IN_TEST_SESSION") != nullptr;
  app::set_process_keychain(fake);
  handoff::test::FakeHost host;
  handoff::Continuity continuity(host);

  auto identity = handoff::continuity_call(base::json{{"op", "init"}, {"role", "owner"}});
  auto owner = *continuity::device_keys_from_json((*identity)["keys"]);
  std::string account = (*identity)["account_id"];
  auto owner_cert = *continuity::issue_certificate(owner.signing_secret, account, owner, host.clock - 10, host.clock + 86400);
  auto peer = *continuity::generate_identity();
  auto peer_cert = *continuity::issue_certificate(owner.signing_secret, account, peer, host.clock - 10, host.clock + 86400);
  continuity::Handoff payload = largest_payload();

  auto built = continuity.change_state([&](handoff::ContinuityState& s) -> base::Status {
    handoff::Vault v;
    v.identity = *identity;
    v.account_id = account;
    v.owner_key = owner.signing_key;
    v.owner = true;
    v.approved = true;
    v.certificate = owner_cert;
    s.vault = v;
    for (std::size_t i = 0; i < kEntries; ++i) {
      auto e = continuity::seal(owner, owner_cert, peer_cert, owner.signing_key, payload, host.clock, i + 1, {});
      if (!e) return base::fail(e.error());
      s.metadata.outbox.push_back(*e);
      s.metadata.inbox.push_back(handoff::Incoming{*base::random_uuid(), peer.device_id, "linux", host.clock + 3600, payload});
    }
    return {};
  });
  if (!built) {
    std::fprintf(stderr, "could not build the state: %s\n", built.error().to_string().c_str());
    return 1;
  }
  const handoff::ContinuityState& state = **continuity.ensure_state();
  std::filesystem::path file = host.dir.path() / "continuity.json";

  std::vector<double> saves, dds;
  std::size_t bytes = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto t = Clock::now();
    if (auto st = continuity.save_state(state); !st) {
      std::fprintf(stderr, "save failed: %s\n", st.error().to_string().c_str());
      return 1;
    }
    saves.push_back(ms_since(t));
    bytes = std::filesystem::file_size(file);
    std::string dd = "dd if=/dev/zero of='" + (host.dir.path() / "dd.out").string() + "' bs=" + std::to_string(bytes) +
                     " count=1 conv=fsync status=none";
    t = Clock::now();
    if (std::system(dd.c_str()) != 0) return 1;
    dds.push_back(ms_since(t));
  }

  // A save that changes the vault pays the keyring's round trips too.
  if (real_keyring) app::set_process_keychain(platform::secret_service_keychain());
  std::vector<double> keyring;
  for (int i = 0; i < kRuns; ++i) {
    auto t = Clock::now();
    auto st = app::write_secret(state.secret_name, state.vault->serialize() + std::string(i % 2, ' '));
    if (!st) {
      std::fprintf(stderr, "keyring write failed: %s\n", st.error().to_string().c_str());
      return 1;
    }
    keyring.push_back(ms_since(t));
  }
  if (real_keyring) (void)app::delete_secret(state.secret_name);

  double s = median(saves), d = median(dds);
  std::printf("continuity save: %zu bytes, median %.1f ms; dd conv=fsync of as many bytes: median %.1f ms; ratio %.2f (target <= 1.5)\n",
              bytes, s, d, s / d);
  std::printf("keyring write of the vault (%s): median %.1f ms\n", real_keyring ? "Secret Service" : "in memory",
              median(keyring));
  return 0;
}
