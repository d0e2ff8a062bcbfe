#include "handoff/removed_device.h"

#include "handoff/relay_client.h"
#include "handoff/status.h"

namespace quorvel::handoff {

bool end_pairing_if_removed(Continuity& c, const base::Error& e) {
  if (!relay_refused_token(e)) return false;
  auto loaded = c.ensure_state();
  if (!loaded || !(*loaded)->vault) return false;
  const Vault& v = *(*loaded)->vault;
  // The owner's group is the group: a refusal there is the relay's fault, not a removal.
  if (v.owner || !v.approved) return false;
  auto ended = c.change_state([&](ContinuityState& s) -> base::Status {
    if (auto st = c.delete_vault_secret(s.secret_name); !st) return st;
    s.vault.reset();
    s.metadata.inbox.clear();
    s.metadata.outbox.clear();
    s.devices.clear();
    s.pending.clear();
    s.invitation.reset();
    return {};
  });
  c.busy = false;
  post_continuity_status(c, ended ? kNoLongerPaired : std::string_view(ended.error().message));
  return true;
}

}  // namespace quorvel::handoff
