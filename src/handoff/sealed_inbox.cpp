/*
 * Turns the inbox into one encrypted text for storage and back again. Sealing drops expired
 * entries, writes the rest as a JSON array, encrypts it with XChaCha20-Poly1305 and encodes nonce,
 * ciphertext and tag together as base64url. Opening runs the same steps backwards and answers none
 * when one of them fails. Both directions derive the key afresh from the vault's encryption
 * secret, so a sealed text opens only with a vault that holds the same secret.
 */
#include "handoff/sealed_inbox.h"

#include <sodium.h>

#include "base/random.h"
#include "continuity/json_read.h"
#include "continuity/records.h"
#include "handoff/strict_record.h"

namespace quorvel::handoff {

// The key is SHA-256 over the label followed by the secret. Changing the label or the order would
// make every inbox already sealed unreadable.
std::optional<continuity::SecretArray<32>> inbox_storage_key(const Vault& vault) {
  auto secret = identity_key(vault, "encryption_secret");
  if (!secret || secret->empty()) {
    if (secret) sodium_memzero(secret->data(), secret->size());
    return std::nullopt;
  }
  continuity::SecretArray<32> key;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const uint8_t*>(kInboxKeyLabel.data()), kInboxKeyLabel.size());
  crypto_hash_sha256_update(&st, reinterpret_cast<const uint8_t*>(secret->data()), secret->size());
  crypto_hash_sha256_final(&st, key.data());
  // The hash state has absorbed the secret, so it is wiped as well as the secret's text.
  sodium_memzero(&st, sizeof st);
  sodium_memzero(secret->data(), secret->size());
  return key;
}

namespace {

// Unpadded base64url written straight into a text of its final size: the sealed inbox is megabytes long and
// is encoded at every save. What it encodes is ciphertext, so a table lookup leaks nothing.
std::string encode_base64url(const std::vector<uint8_t>& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Four characters per three bytes, rounded up: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  std::string out((in.size() * 4 + 2) / 3, '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  if (std::size_t rest = in.size() - i; rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Zeros the whole allocation of a text (its used and its spare bytes) before it goes.
void wipe_string(std::string& s) {
  // Growing to the capacity never reallocates; it only brings the spare bytes within size(), so
  // the wipe may reach them.
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}
}  // namespace

base::Result<std::optional<std::string>> seal_inbox(const Vault* vault, const std::vector<Incoming>& inbox, uint64_t now) {
  std::vector<const Incoming*> live;
  for (const auto& in : inbox)
    if (now < in.expires_at) live.push_back(&in);
  // Nothing to seal is a success without a text, and so is a null vault, even when live entries
  // exist.
  if (live.empty() || vault == nullptr) return std::optional<std::string>();
  auto key = inbox_storage_key(*vault);
  if (!key) return base::fail(std::string(kNoContinuityKey));
  std::array<uint8_t, kInboxNonceBytes> nonce{};
  // The key stays the same from save to save, so each sealing needs a fresh nonce.
  if (!base::fill_random(nonce)) return base::fail(std::string(kNoSystemRandomness));
  // Sized once: a text that grew would leave copies of the received pages in the blocks it gave up.
  std::size_t size = 2;
  // Whatever append_incoming writes besides the payload and these three texts, plus the comma,
  // must fit in the 128, or the text reallocates.
  for (const Incoming* in : live) size += continuity::handoff_json_text_size(in->payload) + in->id.size() + in->sender.size() +
                                          in->platform.size() + 128;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (i) text += ',';
    append_incoming(text, *live[i]);
  }
  text += ']';
  // Layout: nonce, ciphertext, tag. Opening finds the parts by these offsets.
  std::vector<uint8_t> sealed(kInboxNonceBytes + text.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  std::copy(nonce.begin(), nonce.end(), sealed.begin());
  unsigned long long written = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + kInboxNonceBytes, &written, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
      reinterpret_cast<const uint8_t*>(kInboxAssociatedData.data()), kInboxAssociatedData.size(), nullptr,
      nonce.data(), key->data());
  wipe_string(text);
  if (rc != 0) return base::fail(std::string(kCouldNotEncryptInbox));
  sealed.resize(kInboxNonceBytes + written);
  return std::optional<std::string>(encode_base64url(sealed));
}

std::optional<std::vector<Incoming>> open_sealed_inbox(const Vault& vault, std::string_view sealed) {
  auto bytes = base::base64url_decode(sealed);
  if (!bytes || bytes->size() <= kInboxNonceBytes) return std::nullopt;
  // Guarantees room for the tag; without it the subtraction that sizes the plaintext would wrap
  // around.
  if (bytes->size() < kInboxNonceBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;
  auto key = inbox_storage_key(vault);
  if (!key) return std::nullopt;
  std::string text(bytes->size() - kInboxNonceBytes - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<uint8_t*>(text.data()), &len, nullptr, bytes->data() + kInboxNonceBytes,
      bytes->size() - kInboxNonceBytes, reinterpret_cast<const uint8_t*>(kInboxAssociatedData.data()),
      kInboxAssociatedData.size(), bytes->data(), key->data());
  // A different key, altered bytes or different associated data all end here.
  if (rc != 0) {
    wipe_string(text);
    return std::nullopt;
  }
  text.resize(len);
  std::optional<std::vector<Incoming>> out;
  if (auto parsed = parse_strict(text)) {
    if (auto list = deserialize_incoming(*parsed)) out = std::move(*list);
    continuity::wipe_json(*parsed);
  }
  wipe_string(text);
  return out;
}

}  // namespace quorvel::handoff
