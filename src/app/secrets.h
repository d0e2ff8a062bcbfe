// Named secrets in the system keyring. A secret is split into numbered chunks with a count, staged before it
// is committed so an interrupted write leaves the old or the new value readable, never a mixture; items
// left by the two earlier product names are moved to the current service the first time they are read.
// Every call blocks on the keyring; GUI code goes through `SecretWorker`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "base/thread.h"
#include "platform/keychain.h"

namespace quorvel::app {

inline constexpr std::string_view kSecretService = "app.quorvel.browser";
inline constexpr std::array<std::string_view, 3> kSecretServices = {"app.quorvel.browser", "app.tolvina.browser",
                                                                    "app.plonix.browser"};
inline constexpr std::size_t kSecretChunkBytes = 1200;
inline constexpr std::size_t kMaxSecretChunks = 64;

// Reads and deletes reach the current service, then the earlier ones; writes go to the current one only.
class LayeredSecretStore {
 public:
  explicit LayeredSecretStore(platform::KeychainAccess& keychain) : keychain_(keychain) {}
  // A value found under an earlier service is copied up and then removed from where it was found.
  base::Result<std::optional<std::string>> get(std::string_view account);
  base::Status set(std::string_view account, std::string_view value);
  base::Status remove(std::string_view account);

 private:
  base::Result<std::optional<std::string>> get_from(std::size_t layer, std::string_view account);
  platform::KeychainAccess& keychain_;
};

// Chunks of at most 1200 bytes, each ending on a UTF-8 character boundary.
std::vector<std::string_view> split_secret_chunks(std::string_view text);

base::Result<std::optional<std::string>> read_secret_chunks(LayeredSecretStore& store, std::string_view name);
base::Status write_secret_chunks(LayeredSecretStore& store, std::string_view name,
                                 const std::vector<std::string_view>& chunks);
base::Status delete_secret_chunks(LayeredSecretStore& store, std::string_view name);

// The secret, nothing when there is none, or an error (a keyring error, or "corrupt secret {name}").
base::Result<std::optional<std::string>> read_secret(platform::KeychainAccess& keychain, std::string_view name);
base::Status write_secret(platform::KeychainAccess& keychain, std::string_view name, std::string_view text);
base::Status delete_secret(platform::KeychainAccess& keychain, std::string_view name);

// The same on the process-wide keychain (the user's Secret Service unless replaced).
base::Result<std::optional<std::string>> read_secret(std::string_view name);
base::Status write_secret(std::string_view name, std::string_view text);
base::Status delete_secret(std::string_view name);
// Replaces the process-wide keychain (tests, or a platform with another store).
void set_process_keychain(std::shared_ptr<platform::KeychainAccess> keychain);
std::shared_ptr<platform::KeychainAccess> process_keychain();

// The cloud providers whose API keys earlier versions kept; they can now only be removed.
enum class ProviderKind : uint8_t { Vararero, OpenRouter, Anthropic, OpenAi, Unknown };
ProviderKind provider_kind_from_id(std::string_view id);
std::string_view provider_id(ProviderKind kind);

// A blank key deletes the stored one under all three services; any other key is refused.
base::Status set_provider_key(platform::KeychainAccess& keychain, ProviderKind kind, std::string_view key);
// Per provider: 0 no key stored, 1 a key stored, 2 nothing known yet.
uint8_t provider_key_cache_state(ProviderKind kind);
// Whether a key of the provider is kept under any of the three services (an earlier version may have
// left one). Only the answer leaves this call, never the value; the cache above takes it.
base::Result<bool> provider_key_stored(platform::KeychainAccess& keychain, ProviderKind kind);

// Replaces key-like values (after "Bearer", after a key word such as token= or "token":, and anything that
// looks like a provider API key) with "[redacted]".
std::string redact_key_like_tokens(std::string_view text);

// Runs secret operations one after another on a worker thread ("quorvel-secrets"), so the GTK main thread
// never waits on the keyring. Each callback runs on the worker thread; GUI code posts its result into the
// main loop from there. Destruction finishes the queued operations and joins the thread.
class SecretWorker {
 public:
  explicit SecretWorker(std::shared_ptr<platform::KeychainAccess> keychain);
  ~SecretWorker();
  SecretWorker(const SecretWorker&) = delete;
  SecretWorker& operator=(const SecretWorker&) = delete;

  void read(std::string name, std::move_only_function<void(base::Result<std::optional<std::string>>)> done);
  void write(std::string name, std::string text, std::move_only_function<void(base::Status)> done);
  void remove(std::string name, std::move_only_function<void(base::Status)> done);

 private:
  std::shared_ptr<platform::KeychainAccess> keychain_;
  base::Sender<base::Job> jobs_;
  std::thread thread_;
};

}  // namespace quorvel::app
