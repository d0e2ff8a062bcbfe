#include "app/secrets.h"

#include <mutex>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace quorvel::app {

namespace {

constexpr std::string_view kStagedSuffix = "~staged";

std::string count_account(std::string_view name) { return std::string(name) + "#count"; }
std::string chunk_account(std::string_view name, std::size_t i) { return fmt::format("{}#{}", name, i); }

// An unsigned decimal after trimming white space, with an optional '+'.
std::optional<uint64_t> parse_count(std::string_view text) {
  text = base::trim_ascii_isspace(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The committed count of a name for overwriting and deleting: absent or invalid is 0, beyond 64 is 64.
base::Result<std::size_t> stored_count_or_zero(LayeredSecretStore& store, std::string_view name) {
  auto count = store.get(count_account(name));
  if (!count) return std::unexpected(count.error());
  if (!*count) return std::size_t{0};
  auto n = parse_count(**count);
  if (!n) return std::size_t{0};
  return static_cast<std::size_t>(std::min<uint64_t>(*n, kMaxSecretChunks));
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('#') == std::string_view::npos && name.find('~') == std::string_view::npos;
}

std::mutex& provider_cache_mutex() {
  static std::mutex m;
  return m;
}
std::array<uint8_t, 5>& provider_cache() {
  static std::array<uint8_t, 5> cache = {2, 2, 2, 2, 2};
  return cache;
}

std::mutex& keychain_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<platform::KeychainAccess>& keychain_slot() {
  static std::shared_ptr<platform::KeychainAccess> k;
  return k;
}

}  // namespace

base::Result<std::optional<std::string>> LayeredSecretStore::get(std::string_view account) {
  return get_from(0, account);
}

base::Result<std::optional<std::string>> LayeredSecretStore::get_from(std::size_t layer, std::string_view account) {
  auto here = keychain_.get(kSecretServices[layer], account);
  if (!here) return std::unexpected(here.error());
  if (*here || layer + 1 == kSecretServices.size()) return here;
  auto below = get_from(layer + 1, account);
  if (!below || !*below) return below;
  if (keychain_.set(kSecretServices[layer], account, **below)) {
    (void)keychain_.remove(kSecretServices[layer + 1], account);
  }
  return below;
}

base::Status LayeredSecretStore::set(std::string_view account, std::string_view value) {
  return keychain_.set(kSecretServices[0], account, value);
}

base::Status LayeredSecretStore::remove(std::string_view account) {
  for (auto service : kSecretServices) {
    if (auto r = keychain_.remove(service, account); !r) return r;
  }
  return {};
}

std::vector<std::string_view> split_secret_chunks(std::string_view text) {
  std::vector<std::string_view> chunks;
  while (!text.empty()) {
    std::size_t cut = std::min(kSecretChunkBytes, text.size());
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = std::min(kSecretChunkBytes, text.size());  // no boundary at all: not UTF-8 text
    chunks.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  return chunks;
}

base::Result<std::optional<std::string>> read_secret_chunks(LayeredSecretStore& store, std::string_view name) {
  auto count_text = store.get(count_account(name));
  if (!count_text) return std::unexpected(count_text.error());
  if (!*count_text) return std::optional<std::string>();
  auto count = parse_count(**count_text);
  if (!count || *count > kMaxSecretChunks) return base::fail(fmt::format("corrupt secret {}", name));
  std::string out;
  for (std::size_t i = 0; i < *count; ++i) {
    auto chunk = store.get(chunk_account(name, i));
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return std::optional<std::string>();
    out += **chunk;
  }
  return std::optional<std::string>(std::move(out));
}

base::Status write_secret_chunks(LayeredSecretStore& store, std::string_view name,
                                 const std::vector<std::string_view>& chunks) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (auto r = store.set(chunk_account(name, i), chunks[i]); !r) return r;
  }
  return store.set(count_account(name), std::to_string(chunks.size()));
}

base::Status delete_secret_chunks(LayeredSecretStore& store, std::string_view name) {
  auto count = stored_count_or_zero(store, name);
  if (!count) return std::unexpected(count.error());
  if (auto r = store.remove(count_account(name)); !r) return r;
  for (std::size_t i = 0; i < *count; ++i) {
    if (auto r = store.remove(chunk_account(name, i)); !r) return r;
  }
  for (std::size_t i = *count; i < kMaxSecretChunks; ++i) {
    auto left = store.get(chunk_account(name, i));
    if (!left) return std::unexpected(left.error());
    if (!*left) break;
    if (auto r = store.remove(chunk_account(name, i)); !r) return r;
  }
  return {};
}

base::Result<std::optional<std::string>> read_secret(platform::KeychainAccess& keychain, std::string_view name) {
  LayeredSecretStore store(keychain);
  std::string staged = std::string(name) + std::string(kStagedSuffix);
  if (auto s = read_secret_chunks(store, staged); s && *s) return s;
  return read_secret_chunks(store, name);
}

base::Status write_secret(platform::KeychainAccess& keychain, std::string_view name, std::string_view text) {
  if (!valid_name(name)) return base::fail("invalid secret name");
  auto chunks = split_secret_chunks(text);
  if (chunks.size() > kMaxSecretChunks) return base::fail("secret is too large for the keychain");
  LayeredSecretStore store(keychain);
  std::string staged = std::string(name) + std::string(kStagedSuffix);
  if (auto r = delete_secret_chunks(store, staged); !r) return r;
  if (auto r = write_secret_chunks(store, staged, chunks); !r) return r;
  auto old_count = stored_count_or_zero(store, name);
  if (!old_count) return std::unexpected(old_count.error());
  if (auto r = write_secret_chunks(store, name, chunks); !r) return r;
  for (std::size_t i = chunks.size(); i < *old_count; ++i) {
    if (auto r = store.remove(chunk_account(name, i)); !r) return r;
  }
  return delete_secret_chunks(store, staged);
}

base::Status delete_secret(platform::KeychainAccess& keychain, std::string_view name) {
  LayeredSecretStore store(keychain);
  if (auto r = delete_secret_chunks(store, std::string(name) + std::string(kStagedSuffix)); !r) return r;
  return delete_secret_chunks(store, name);
}

void set_process_keychain(std::shared_ptr<platform::KeychainAccess> keychain) {
  std::lock_guard lock(keychain_mutex());
  keychain_slot() = std::move(keychain);
}

std::shared_ptr<platform::KeychainAccess> process_keychain() {
  std::lock_guard lock(keychain_mutex());
  if (!keychain_slot()) keychain_slot() = platform::secret_service_keychain();
  return keychain_slot();
}

base::Result<std::optional<std::string>> read_secret(std::string_view name) {
  return read_secret(*process_keychain(), name);
}
base::Status write_secret(std::string_view name, std::string_view text) {
  return write_secret(*process_keychain(), name, text);
}
base::Status delete_secret(std::string_view name) { return delete_secret(*process_keychain(), name); }

ProviderKind provider_kind_from_id(std::string_view id) {
  if (id == "vararero") return ProviderKind::Vararero;
  if (id == "openrouter") return ProviderKind::OpenRouter;
  if (id == "anthropic") return ProviderKind::Anthropic;
  if (id == "openai") return ProviderKind::OpenAi;
  return ProviderKind::Unknown;
}

std::string_view provider_id(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Vararero: return "vararero";
    case ProviderKind::OpenRouter: return "openrouter";
    case ProviderKind::Anthropic: return "anthropic";
    case ProviderKind::OpenAi: return "openai";
    case ProviderKind::Unknown: break;
  }
  return "unknown";
}

base::Status set_provider_key(platform::KeychainAccess& keychain, ProviderKind kind, std::string_view key) {
  for (char c : key) {
    if (!base::ascii_isspace(c)) return base::fail("Provider API keys are no longer supported; use an installed local model");
  }
  base::Status result;
  for (auto service : kSecretServices) {
    result = keychain.remove(service, provider_id(kind));
    if (!result) break;
  }
  {
    std::lock_guard lock(provider_cache_mutex());
    provider_cache().fill(2);
  }
  return result;
}

base::Result<bool> provider_key_stored(platform::KeychainAccess& keychain, ProviderKind kind) {
  if (kind == ProviderKind::Unknown) return base::fail("unknown provider");
  bool stored = false;
  for (auto service : kSecretServices) {
    auto found = keychain.get(service, provider_id(kind));
    if (!found) return std::unexpected(found.error());
    if (found->has_value()) {
      stored = true;
      break;
    }
  }
  std::lock_guard lock(provider_cache_mutex());
  provider_cache()[static_cast<std::size_t>(kind)] = stored ? 1 : 0;
  return stored;
}

uint8_t provider_key_cache_state(ProviderKind kind) {
  std::lock_guard lock(provider_cache_mutex());
  return provider_cache()[static_cast<std::size_t>(kind)];
}

namespace {

// Decodes the code point at `i`, advancing `i`; invalid bytes are taken one at a time.
uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (len == 1 || i + len > s.size()) {
    ++i;
    return c;
  }
  uint32_t cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

bool is_delimiter(uint32_t cp) {
  switch (cp) {
    case '"': case '\'': case '&': case '?': case ',': case ';': case ':': case '{': case '}':
    case '[': case ']': case '(': case ')': case '<': case '>': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string redact_key_like_tokens(std::string_view text) {
  static constexpr std::string_view kKeyWords[] = {"code",         "token",         "api_key",      "id_token",
                                                   "access_token", "refresh_token", "client_secret", "code_verifier"};
  std::string out;
  out.reserve(text.size());
  bool value_pending = false;
  bool key_seen = false;
  std::size_t i = 0;
  std::size_t token_start = std::string_view::npos;
  auto flush_token = [&](std::size_t end) {
    if (token_start == std::string_view::npos) return;
    std::string_view token = text.substr(token_start, end - token_start);
    token_start = std::string_view::npos;
    if (value_pending) {
      out += "[redacted]";
      value_pending = key_seen = false;
      return;
    }
    std::string lower = base::ascii_lower(token);
    if (lower.starts_with("sk-")) {
      out += "[redacted]";
      value_pending = key_seen = false;
      return;
    }
    out += token;
    if (lower == "bearer") {
      value_pending = true;
      key_seen = false;
    } else if (std::find(std::begin(kKeyWords), std::end(kKeyWords), lower) != std::end(kKeyWords)) {
      key_seen = true;
      value_pending = false;
    } else {
      key_seen = value_pending = false;
    }
  };
  while (i < text.size()) {
    std::size_t start = i;
    uint32_t cp = next_code_point(text, i);
    if (base::is_unicode_white_space(cp) || is_delimiter(cp)) {
      flush_token(start);
      out.append(text.substr(start, i - start));
      if (key_seen && (cp == ':' || cp == '=')) value_pending = true;
    } else if (token_start == std::string_view::npos) {
      token_start = start;
    }
  }
  flush_token(text.size());
  return out;
}

SecretWorker::SecretWorker(std::shared_ptr<platform::KeychainAccess> keychain) : keychain_(std::move(keychain)) {
  auto [tx, rx] = base::make_channel<base::Job>();
  jobs_ = std::move(tx);
  thread_ = base::spawn_named_thread("quorvel-secrets", [rx = std::move(rx)]() mutable {
    while (auto job = rx.recv()) (*job)();
  });
}

SecretWorker::~SecretWorker() {
  jobs_ = base::Sender<base::Job>();
  if (thread_.joinable()) thread_.join();
}

void SecretWorker::read(std::string name,
                        std::move_only_function<void(base::Result<std::optional<std::string>>)> done) {
  jobs_.send([k = keychain_, name = std::move(name), done = std::move(done)]() mutable {
    done(read_secret(*k, name));
  });
}

void SecretWorker::write(std::string name, std::string text, std::move_only_function<void(base::Status)> done) {
  jobs_.send([k = keychain_, name = std::move(name), text = std::move(text), done = std::move(done)]() mutable {
    done(write_secret(*k, name, text));
  });
}

void SecretWorker::remove(std::string name, std::move_only_function<void(base::Status)> done) {
  jobs_.send([k = keychain_, name = std::move(name), done = std::move(done)]() mutable {
    done(delete_secret(*k, name));
  });
}

}  // namespace quorvel::app
