#include "handoff/state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "app/secrets.h"
#include "base/files.h"
#include "handoff/sealed_inbox.h"

namespace quorvel::handoff {

uint64_t wall_clock_secs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : static_cast<uint64_t>(ts.tv_sec);
}

uint64_t HandoffHost::now_secs() { return wall_clock_secs(); }

std::atomic<uint64_t>& continuity_generation() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}

namespace {

void drop_expired(std::vector<Incoming>& inbox, uint64_t now) {
  std::erase_if(inbox, [now](const Incoming& in) { return in.expires_at <= now; });
}

// continuity.json as it stands, or the empty document. A file that exists but cannot be used is set aside
// first: it may hold the send queue and the revoked list, which the next save would otherwise replace.
// One that merely cannot be opened is refused with its reason and left alone.
base::Result<Metadata> read_or_set_aside(const std::filesystem::path& path, std::optional<std::string>& notice) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return Metadata{};
  if (auto opened = base::open_regular_file(path); !opened && opened.error() != EINVAL && opened.error() != ENOENT) {
    return base::fail(base::Error(std::string(kContinuityFileRefused), {base::file_error_text(opened.error())}));
  } else if (opened) {
    ::close(*opened);
  }
  auto bytes = base::read_file_limited(path, kMaxMetadataBytes);
  std::string why = bytes ? std::string() : bytes.error().to_string();
  if (bytes) {
    auto doc = read_continuity_metadata(*bytes);
    if (doc) return std::move(*doc);
    why = doc.error().to_string();
  }
  std::fprintf(stderr, "continuity.json was unreadable (%s); setting it aside\n", why.c_str());
  if (auto aside = base::set_aside_bad(path); !aside)
    std::fprintf(stderr, "could not set aside continuity.json: %s\n", aside.error().to_string().c_str());
  notice = std::string(kContinuityFileSetAside);
  return Metadata{};
}

}  // namespace

base::Result<ContinuityState> Continuity::load() {
  auto folder = host_.profile_folder();
  if (!folder) return base::fail(std::string(kNoSavedProfile));
  ContinuityState s;
  s.secret_name = continuity_secret_name(*folder);
  s.path = *folder / kContinuityFile;
  // The vault first: a keyring that cannot be read leaves continuity.json where it is.
  auto secret = app::read_secret(s.secret_name);
  if (!secret) return base::fail(secret.error());
  if (*secret) {
    auto vault = Vault::deserialize(**secret);
    if (!vault) return base::fail(vault.error());
    s.vault = std::move(*vault);
  }
  auto metadata = read_or_set_aside(s.path, s.damage_notice);
  if (!metadata) return base::fail(metadata.error());
  s.metadata = std::move(*metadata);
  if (s.metadata.sealed_inbox) {
    std::optional<std::vector<Incoming>> opened;
    if (s.vault) opened = open_sealed_inbox(*s.vault, *s.metadata.sealed_inbox);
    s.metadata.inbox = opened ? std::move(*opened) : std::vector<Incoming>{};
    s.metadata.sealed_inbox.reset();
  }
  drop_expired(s.metadata.inbox, now());
  keyring_text_ = *secret;
  return s;
}

base::Result<ContinuityState*> Continuity::ensure_state() {
  if (!cell_) {
    auto s = load();
    if (!s) return base::fail(s.error());
    cell_ = std::move(*s);
  }
  return &*cell_;
}

base::Status Continuity::save_state(const ContinuityState& s) {
  if (!s.path.has_parent_path()) return base::fail(std::string(kNoBrowserProfile));
  std::error_code ec;
  std::filesystem::create_directories(s.path.parent_path(), ec);
  if (ec) return base::fail(base::Error("could not create the profile folder", {ec.message()}));
  auto sealed = seal_inbox(s.vault ? &*s.vault : nullptr, s.metadata.inbox, now());
  if (!sealed) return base::fail(sealed.error());
  std::string text = write_continuity_metadata(s.metadata, *sealed);
  if (text.size() > kMaxMetadataBytes) return base::fail(std::string(kStorageFull));
  if (auto st = base::write_file_atomic(s.path, text); !st) return st;
  if (!s.vault) return {};
  std::string vault_text = s.vault->serialize();
  if (keyring_text_ && *keyring_text_ == vault_text) return {};
  if (auto st = app::write_secret(s.secret_name, vault_text); !st) {
    // A write that failed part way may have left its staged copy, which a read prefers: what the keyring
    // holds is no longer known, so the next save writes the vault whatever it holds.
    keyring_text_.reset();
    return st;
  }
  keyring_text_ = std::move(vault_text);
  return {};
}

base::Status Continuity::change_state(const std::function<base::Status(ContinuityState&)>& change) {
  auto s = ensure_state();
  if (!s) return base::fail(s.error());
  ContinuityState snapshot = **s;
  base::Status st = change(**s);
  if (st) st = save_state(**s);
  if (!st) **s = std::move(snapshot);
  return st;
}

base::Status Continuity::delete_vault_secret(const std::string& name) {
  auto st = app::delete_secret(name);
  // Whatever the outcome, the keyring may no longer hold what was last written.
  keyring_text_.reset();
  return st;
}

void Continuity::load_continuity_state() {
  [&] {
    if (!cell_) {
      auto folder = host_.profile_folder();
      std::error_code ec;
      if (!folder || !std::filesystem::exists(*folder / kContinuityFile, ec)) return;
      if (!ensure_state()) return;
    }
    uint64_t t = now();
    const auto& m = cell_->metadata;
    bool stale = std::any_of(m.inbox.begin(), m.inbox.end(), [t](const Incoming& in) { return in.expires_at <= t; }) ||
                 std::any_of(m.receipts.begin(), m.receipts.end(), [t](const auto& r) { return r.second <= t; });
    if (!stale) return;
    (void)change_state([t](ContinuityState& s) -> base::Status {
      drop_expired(s.metadata.inbox, t);
      std::erase_if(s.metadata.receipts, [t](const auto& r) { return r.second <= t; });
      return {};
    });
  }();
  host_.arm_timer(std::chrono::duration_cast<std::chrono::milliseconds>(kUpkeepInterval),
                  [this] { load_continuity_state(); });
}

base::Status Continuity::erase_continuity_work() {
  continuity_generation().fetch_add(1);
  ++page_check;
  busy = false;
  // A profile that never used continuity has no inbox or queue to empty: its keyring is not asked (a
  // locked or missing one would otherwise stop the erase for nothing) and no file is written.
  if (!cell_) {
    auto folder = host_.profile_folder();
    std::error_code ec;
    if (folder && !std::filesystem::exists(std::filesystem::symlink_status(*folder / kContinuityFile, ec))) return {};
  }
  return change_state([](ContinuityState& s) -> base::Status {
    s.metadata.inbox.clear();
    s.metadata.outbox.clear();
    return {};
  });
}

}  // namespace quorvel::handoff
