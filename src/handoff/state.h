// The profile's continuity state on the main thread: continuity.json, the vault from the keyring, the
// opened inbox and the lists the relay fills, loaded on first use and saved whole after every change.
// The busy flag and the page-check counter live beside it; the work generation is shared with workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/ui_text.h"
#include "handoff/handoff_host.h"
#include "handoff/metadata.h"
#include "handoff/vault.h"

namespace quorvel::handoff {

inline constexpr std::string_view kNoSavedProfile = "This browser has no saved profile.";
// continuity.json exists but cannot be opened (no permission): it is left as it is and nothing is loaded.
inline constexpr std::string_view kContinuityFileRefused = "The continuity file could not be opened";
inline constexpr std::string_view kContinuityFileSetAside = base::ui_text(
    "The continuity file was damaged, so it was set aside; paired devices and queued handoffs it held are not shown.");
inline constexpr std::string_view kNoBrowserProfile = "No browser profile.";
inline constexpr std::chrono::seconds kUpkeepInterval{900};
inline constexpr std::string_view kContinuityFile = "continuity.json";

struct ContinuityState {
  std::filesystem::path path;
  std::string secret_name;
  Metadata metadata;
  std::vector<base::json> devices;  // memory only: as the relay last listed them
  std::vector<base::json> pending;  // memory only: join requests waiting for approval
  std::optional<Vault> vault;
  std::optional<base::json> invitation;  // memory only
  std::optional<std::string> damage_notice;  // memory only: said once, in the next status

  friend bool operator==(const ContinuityState&, const ContinuityState&) = default;
};

// The process-wide counter of continuity work: workers capture it and stop once it moves on.
std::atomic<uint64_t>& continuity_generation();

class Continuity {
 public:
  explicit Continuity(HandoffHost& host) : host_(host) {}
  Continuity(const Continuity&) = delete;
  Continuity& operator=(const Continuity&) = delete;

  HandoffHost& host() { return host_; }
  uint64_t now() { return host_.now_secs(); }

  // The loaded state, loading it into the empty cell first; an error leaves the cell empty.
  base::Result<ContinuityState*> ensure_state();
  bool loaded() const { return cell_.has_value(); }
  // The notice of a damaged continuity.json set aside by the load, while the next status has not said it.
  std::optional<std::string> damage_notice() const { return cell_ ? cell_->damage_notice : std::nullopt; }
  // Writes continuity.json and then, when there is a vault whose text changed, the keyring secret.
  base::Status save_state(const ContinuityState& state);
  // The snapshot rule: copies the whole state, applies `change`, saves, and puts the copy back when the
  // change or the save fails.
  base::Status change_state(const std::function<base::Status(ContinuityState&)>& change);
  // Removes the vault's secret from the keyring (a missing one counts as removed).
  base::Status delete_vault_secret(const std::string& name);

  // Start-up and every 900 s after: loads the state when continuity.json exists and drops what expired.
  void load_continuity_state();

  // Ends every piece of continuity work in progress and empties the inbox and the send queue; with no state
  // loaded and no continuity.json there is nothing to empty and nothing is read or written.
  base::Status erase_continuity_work();

  bool busy = false;
  uint64_t page_check = 0;

 private:
  base::Result<ContinuityState> load();

  HandoffHost& host_;
  std::optional<ContinuityState> cell_;
  // The vault text last read from or written to the keyring, so a save that leaves it as it was costs no
  // keyring round trip.
  std::optional<std::string> keyring_text_;
};

}  // namespace quorvel::handoff
