/*
 * Turns minisign keys and signatures, wrapped in base64, into fixed-size fields and checks data
 * against them. Keys and signature texts take the same road: base64 to text, text to lines, the
 * second line to a binary blob, the blob to fields. A check parses the signature, picks the keys
 * with its key id, hashes the data with BLAKE2b-512 and asks libsodium about two signatures, the
 * one over the digest and the one over the trusted comment. Failures travel back as text in an
 * Outcome, while signature_verifies itself gives a plain yes or no.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/error.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace quorvel::update {
namespace {

// Compared byte for byte with the space at the end, so a line that stops at the colon is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both blobs share a layout: 2 bytes of algorithm, 8 of key id, then the payload. That makes 42
// bytes for a key and 74 for a signature, and it is where the copy offsets 2 and 10 below come
// from.
constexpr std::size_t kKeyBlobBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBlobBytes = 2 + 8 + 64;

bool sodium_ready() {
  // sodium_init gives 1 when the library was already started, so anything from 0 up is success.
  // The static keeps the first answer for later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Standard base64 with correct padding, the whole text consumed.
std::optional<std::vector<uint8_t>> base64_bytes(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for the largest possible result: 56 characters reserve 45 bytes and decode to 42. The
  // spare 3 cover a length that is not a multiple of four.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so the pointer
  // must be compared with the end of the text. No characters are set to be ignored, so a space or
  // line break inside the text is refused too.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Lines split at LF with a CR before it dropped.
std::vector<std::string_view> file_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. A final LF adds no empty line:
  // "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no LF. Without this break, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Copies N bytes with no bounds check: the caller must already know that `from` holds at least at
// + N bytes, which is why the parsers test the blob's length first.
template <std::size_t N>
void copy_into(std::array<uint8_t, N>& to, const std::vector<uint8_t>& from, std::size_t at) {
  std::memcpy(to.data(), from.data() + at, N);
}

}  // namespace

Outcome<std::string> decode_base64_text(std::string_view text) {
  auto bytes = base64_bytes(base::trim_ascii_isspace(text));
  if (!bytes) return std::unexpected(std::string("not base64"));
  std::string out(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(out)) return std::unexpected(std::string("not text"));
  return out;
}

Outcome<UpdateKey> parse_minisign_public_key(std::string_view file_text) {
  auto lines = file_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(std::string("the first line is not an untrusted comment"));
  // Blank lines after the second are tolerated; any other text there makes the key unreadable.
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!base::trim_ascii_isspace(lines[i]).empty()) return std::unexpected(std::string("more than two lines"));
  auto blob = base64_bytes(base::trim_ascii_isspace(lines[1]));
  if (!blob) return std::unexpected(std::string("the key line is not base64"));
  if (blob->size() != kKeyBlobBytes) return std::unexpected(std::string("the key line has the wrong length"));
  UpdateKey key;
  // The algorithm is two ASCII letters at the front of the blob, tested before the id and key are
  // copied out.
  key.algorithm.assign(blob->begin(), blob->begin() + 2);
  if (key.algorithm != "Ed") return std::unexpected(std::string("the key is not an Ed25519 key"));
  copy_into(key.key_id, *blob, 2);
  copy_into(key.public_key, *blob, 10);
  return key;
}

Outcome<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = file_lines(file_text);
  if (lines.size() < 4) return std::unexpected(std::string("fewer than four lines"));
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!base::trim_ascii_isspace(lines[i]).empty()) return std::unexpected(std::string("more than four lines"));
  if (!lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(std::string("the first line is not an untrusted comment"));
  auto blob = base64_bytes(base::trim_ascii_isspace(lines[1]));
  if (!blob) return std::unexpected(std::string("the signature line is not base64"));
  if (blob->size() != kSignatureBlobBytes) return std::unexpected(std::string("the signature line has the wrong length"));
  MinisignSignature sig;
  sig.algorithm.assign(blob->begin(), blob->begin() + 2);
  // Both kinds parse here. The legacy "Ed" is turned away later by prehashed(), so it fails as a
  // signature that cannot be checked and not as an unreadable one.
  if (sig.algorithm != "ED" && sig.algorithm != "Ed")
    return std::unexpected(std::string("the signature is not an Ed25519 signature"));
  copy_into(sig.key_id, *blob, 2);
  copy_into(sig.signature, *blob, 10);
  if (!lines[2].starts_with(kTrustedPrefix)) return std::unexpected(std::string("the third line is not a trusted comment"));
  // Kept untrimmed, apart from the CR file_lines drops: the global signature covers these exact
  // bytes, so trimming a space here would make a good signature fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_bytes(base::trim_ascii_isspace(lines[3]));
  if (!global || global->size() != sig.global_signature.size())
    return std::unexpected(std::string("the global signature is unreadable"));
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

Outcome<MinisignSignature> parse_minisign_text(std::string_view text) {
  auto decoded = decode_base64_text(text);
  if (!decoded) return std::unexpected(decoded.error());
  // The parsed signature holds copies of its bytes and comment, so it may outlive the local
  // `decoded`.
  auto sig = parse_minisign_signature(*decoded);
  if (!sig) return std::unexpected("unreadable signature: " + sig.error());
  return sig;
}

// Works in two passes: key lines are gathered and counted first, then decoded. One bad line fails
// the whole list, so a caller never gets part of it.
Outcome<std::vector<UpdateKey>> load_update_keys(std::string_view list_text) {
  struct KeyLine {
    std::size_t number;
    std::string_view text;
  };
  std::vector<KeyLine> key_lines;
  std::size_t number = 0;
  for (std::string_view line : file_lines(list_text)) {
    ++number;
    line = base::trim_ascii_isspace(line);
    if (line.empty() || line.front() == '#') continue;
    key_lines.push_back({number, line});
  }
  if (key_lines.size() > kMaxUpdateKeys)
    return std::unexpected("the built-in update key list holds " + std::to_string(key_lines.size()) + " keys, and " +
                           std::to_string(kMaxUpdateKeys) + " is the most it may hold");
  if (key_lines.empty()) return std::unexpected(std::string("the built-in update key list is empty"));
  std::vector<UpdateKey> keys;
  for (const auto& [n, text] : key_lines) {
    auto fail = [n](const std::string& why) {
      return std::unexpected("line " + std::to_string(n) + " of the built-in update key list: " + why);
    };
    auto decoded = decode_base64_text(text);
    if (!decoded) return fail(decoded.error());
    auto key = parse_minisign_public_key(*decoded);
    if (!key) return fail("the update key is unreadable: " + key.error());
    keys.push_back(*key);
  }
  return keys;
}

std::array<uint8_t, 64> blake2b_512(std::string_view bytes) {
  std::array<uint8_t, 64> digest{};
  (void)sodium_ready();
  // Unkeyed, with a 64-byte output. BLAKE2b mixes the output length into the hash, so the
  // streaming version must also ask for 64 to get the same digest.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return digest;
}

Outcome<std::array<uint8_t, 64>> blake2b_512_of_fd(int fd) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<unsigned char> buf(kDigestReadBytes);
  off_t at = 0;
  for (;;) {
    // Reads at its own offset, which moves by what was really read, so short reads are fine. A
    // file of 150,000 bytes may come as 65,536, 65,536 and 18,928, then 0 ends the loop.
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    // An interrupted read delivered nothing, so the same offset is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::errno_text(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
  std::array<uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

bool signature_verifies(const UpdateKey& key, const MinisignSignature& sig, std::span<const uint8_t, 64> digest) {
  // The key id merely selects a key and proves nothing; it spares the curve arithmetic for keys
  // that cannot match.
  if (!sig.prehashed() || sig.key_id != key.key_id || !sodium_ready()) return false;
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.public_key.data()) != 0)
    return false;
  // The global signature is over the 64 signature bytes followed by the comment, 84 bytes for a
  // comment of 20. This ties the comment to this one signature, so a comment taken from another
  // release does not verify.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  return crypto_sign_verify_detached(sig.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                     signed_comment.size(), key.public_key.data()) == 0;
}

// Has one text for every failure: a legacy signature, an unknown key id and an empty key list also
// end as "does not match".
Outcome<void> verify_bytes(const std::vector<UpdateKey>& keys, std::string_view bytes, const MinisignSignature& sig) {
  auto digest = blake2b_512(bytes);
  for (const UpdateKey& key : keys)
    if (signature_verifies(key, sig, digest)) return {};
  return std::unexpected(std::string("the signature does not match"));
}

namespace {

// The keys in list order whose id is the signature's, when it is of the pre-hashed kind.
std::vector<const UpdateKey*> candidate_keys(const std::vector<UpdateKey>& keys, const MinisignSignature& sig) {
  // The pointers refer into `keys`, which must stay unchanged while they are used. Two keys with
  // the same id are both kept, and both get tried.
  std::vector<const UpdateKey*> out;
  if (!sig.prehashed()) return out;
  for (const UpdateKey& key : keys)
    if (key.key_id == sig.key_id) out.push_back(&key);
  return out;
}

// No candidates means a legacy signature or an unknown key id, and gets its own text. With
// candidates, one success is enough.
Outcome<void> check_candidates(const std::vector<const UpdateKey*>& candidates, const MinisignSignature& sig,
                               const std::array<uint8_t, 64>& digest) {
  for (const UpdateKey* key : candidates)
    if (signature_verifies(*key, sig, digest)) return {};
  return std::unexpected(std::string(candidates.empty() ? "the signature cannot check a file this way"
                                                        : "the signature does not match"));
}

}  // namespace

Outcome<void> verify_digest(const std::vector<UpdateKey>& keys, const std::array<uint8_t, 64>& digest,
                            std::string_view signature_text) {
  // Parsed before the key list is looked at, so an unreadable signature is reported even when
  // there are no keys. The file checks below keep the same order.
  auto sig = parse_minisign_text(signature_text);
  if (!sig) return std::unexpected(sig.error());
  if (keys.empty()) return std::unexpected(std::string("no update key is trusted"));
  return check_candidates(candidate_keys(keys, *sig), *sig, digest);
}

Outcome<void> verify_update_signature(const std::vector<UpdateKey>& keys, int fd, std::string_view signature_text) {
  auto sig = parse_minisign_text(signature_text);
  if (!sig) return std::unexpected(sig.error());
  if (keys.empty()) return std::unexpected(std::string("no update key is trusted"));
  auto candidates = candidate_keys(keys, *sig);
  // The file is read only when some key could have made the signature.
  if (candidates.empty()) return check_candidates(candidates, *sig, {});
  auto digest = blake2b_512_of_fd(fd);
  // A read error is passed on as it is, so it is not mistaken for a bad signature.
  if (!digest) return std::unexpected(digest.error());
  return check_candidates(candidates, *sig, *digest);
}

Outcome<void> verify_update_signature(const std::vector<UpdateKey>& keys, const std::filesystem::path& path,
                                      std::string_view signature_text) {
  // Parsed here as well as in the overload called below, so a bad signature text or an empty key
  // list is reported before the file is opened.
  auto sig = parse_minisign_text(signature_text);
  if (!sig) return std::unexpected(sig.error());
  if (keys.empty()) return std::unexpected(std::string("no update key is trusted"));
  auto fd = base::open_regular_file(path);
  if (!fd) return std::unexpected(base::file_error_text(fd.error()));
  // The result is held in a variable so that the descriptor opened here is closed whatever the
  // check says.
  auto result = verify_update_signature(keys, *fd, signature_text);
  ::close(*fd);
  return result;
}

}  // namespace quorvel::update
