/*
 * Seals a Snapshot into one encrypted file and opens such a file again. Going out, the record
 * becomes JSON, a key is derived from the passphrase and a fresh salt, and header and ciphertext
 * fill one buffer, which write_snapshot_file stores under a new name. Coming in, open_snapshot
 * reads the file, checks the header, derives the key from the stored salt, decrypts, parses and
 * validates. Both directions must agree on offsets, key derivation limits and associated data, or
 * existing files stop opening.
 */
#include "personal/snapshot_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sodium.h>

#include "base/files.h"
#include "base/json_text.h"
#include "base/random.h"
#include "personal/sync_random.h"

namespace quorvel::personal {

namespace {

// Owns one descriptor and closes it on scope exit; -1 means none is held. Code that closes early
// must put -1 back, and a copy would close the same number twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void ensure_sodium() {
  // Idempotent and thread-safe; a failure only means the portable code paths are used.
  static const int once = sodium_init();
  (void)once;
}

std::span<const uint8_t> magic() {
  return {reinterpret_cast<const uint8_t*>(kSnapshotMagic.data()), kSnapshotMagic.size()};
}

base::Status fill(std::span<uint8_t> out) {
  if (!detail::fill_sync_random(out)) return base::fail(std::string(kSyncRandomUnavailable));
  return {};
}

// write may take fewer bytes than offered, so the loop goes on from `done`: with 100 bytes and a
// first write of 60, the second call offers the last 40.
base::Status write_all(int fd, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Moves `from` to `to` in `dir` only when `to` does not exist. Synced folders are often FUSE mounts that
// refuse the no-replace flag; a hard link fails the same way on an existing name, so it stands in there.
int move_without_replacing(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  // EEXIST is not in this list, so a taken name is returned as an error; the hard link is tried
  // only where the call or its flag is refused.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::linkat(dir, from, dir, to, 0) != 0) return errno;
  (void)::unlinkat(dir, from, 0);
  // The snapshot already has its final name here, so a temporary name that could not be removed
  // does not count as a failure.
  return 0;
}

}  // namespace

bool detail::xchacha_seal(std::span<const uint8_t, kSnapshotKeyBytes> key,
                          std::span<const uint8_t, kSnapshotNonceBytes> nonce, std::span<const uint8_t> associated,
                          std::span<const uint8_t> plaintext, uint8_t* out) {
  ensure_sodium();
  unsigned long long written = 0;
  return crypto_aead_xchacha20poly1305_ietf_encrypt(out, &written, plaintext.data(), plaintext.size(), associated.data(),
                                                    associated.size(), nullptr, nonce.data(), key.data()) == 0 &&
         written == plaintext.size() + kSnapshotTagBytes;
}

bool detail::xchacha_open(std::span<const uint8_t, kSnapshotKeyBytes> key,
                          std::span<const uint8_t, kSnapshotNonceBytes> nonce, std::span<const uint8_t> associated,
                          std::span<const uint8_t> sealed, uint8_t* out) {
  ensure_sodium();
  if (sealed.size() < kSnapshotTagBytes) return false;
  unsigned long long written = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &written, nullptr, sealed.data(), sealed.size(),
                                                    associated.data(), associated.size(), nonce.data(), key.data()) == 0;
}

base::Status derive_snapshot_key(std::string_view passphrase, std::span<const uint8_t, kSnapshotSaltBytes> salt,
                                 SnapshotKey& key) {
  ensure_sodium();
  // The file keeps the salt but not these limits, so changing either one gives another key for the
  // same passphrase and existing snapshots no longer open. The usual cause of a failure is memory
  // that cannot be allocated.
  if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt.data(), kSnapshotOpsLimit,
                    kSnapshotMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return base::fail(std::string(kKeyDerivationFailed));
  return {};
}

base::Result<std::vector<uint8_t>> seal_snapshot(const Snapshot& snapshot, std::string_view passphrase) {
  // Counted first, so the plaintext is written into one buffer of its final size: no reallocation leaves
  // an unwiped copy behind.
  base::TextOut counter;
  write_snapshot_text(counter, snapshot);
  // The limit is the file limit less header and tag, 16,777,216 - 64 = 16,777,152 bytes, so what
  // passes here also passes the size check in open_snapshot.
  if (counter.size() > kMaxSnapshotPlaintextBytes) return base::fail(std::string(kSnapshotTooLarge));
  std::string plaintext;
  base::WipeOnExit wipe_plaintext(plaintext);
  plaintext.reserve(counter.size());
  base::TextOut out(plaintext);
  write_snapshot_text(out, snapshot);

  // Fresh for each file: the same passphrase then gives a different key, and a nonce must not be
  // used twice with one key.
  std::array<uint8_t, kSnapshotSaltBytes> salt{};
  std::array<uint8_t, kSnapshotNonceBytes> nonce{};
  if (auto s = fill(salt); !s) return std::unexpected(s.error());
  if (auto s = fill(nonce); !s) return std::unexpected(s.error());
  SnapshotKey key;
  if (auto s = derive_snapshot_key(passphrase, salt, key); !s) return std::unexpected(s.error());

  std::vector<uint8_t> file(kSnapshotHeaderBytes + plaintext.size() + kSnapshotTagBytes);
  std::memcpy(file.data(), kSnapshotMagic.data(), kSnapshotMagic.size());
  // Layout: magic at 0, salt at 8, nonce at 24, ciphertext from 48, tag in the last 16 bytes.
  // open_snapshot reads with the same offsets.
  std::memcpy(file.data() + 8, salt.data(), salt.size());
  std::memcpy(file.data() + 8 + kSnapshotSaltBytes, nonce.data(), nonce.size());
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size());
  if (!detail::xchacha_seal(key.bytes, nonce, magic(), bytes, file.data() + kSnapshotHeaderBytes))
    return base::fail(std::string(kEncryptionFailed));
  return file;
}

base::Result<std::string> snapshot_file_name(uint64_t created_ms) {
  std::array<uint8_t, kSnapshotNameRandomBytes> suffix{};
  if (auto s = fill(suffix); !s) return std::unexpected(s.error());
  return "quorvel-" + std::to_string(created_ms) + "-" + base::hex_encode(suffix) + ".quosync";
}

base::Status write_snapshot_file(const std::filesystem::path& folder, uint64_t created_ms,
                                 std::span<const uint8_t> bytes) {
  auto name = snapshot_file_name(created_ms);
  if (!name) return std::unexpected(name.error());
  // The temporary file and the move both go through this descriptor, so they stay in one directory
  // even if the path is renamed meanwhile.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return base::fail(base::errno_text(errno));

  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string temporary;
  Fd file;
  for (int attempt = 0; file.fd < 0; ++attempt) {
    if (attempt == kMaxTemporaryNameAttempts) return base::fail(std::string(kTooManyTemporaryFiles));
    std::array<uint8_t, 6> draw{};
    if (auto s = fill(draw); !s) return std::unexpected(s.error());
    temporary = ".tmp";
    for (uint8_t b : draw) temporary += kLetters[b % kLetters.size()];
    // Exclusive and never through a link: a name that exists, whatever it is, is drawn again.
    file.fd = ::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd < 0 && errno != EEXIST) return base::fail(base::errno_text(errno));
  }
  auto written = write_all(file.fd, bytes);
  // Each step runs only if those before it worked, so `written` keeps the first error. The data is
  // synced before the move, so that the final name does not appear ahead of its contents.
  if (written && ::fsync(file.fd) != 0) written = base::fail(base::errno_text(errno));
  // The exchange leaves -1 in `file`, so its destructor does not close the number again.
  if (written && ::close(std::exchange(file.fd, -1)) != 0) written = base::fail(base::errno_text(errno));
  if (written) {
    if (int err = move_without_replacing(dir.fd, temporary.c_str(), name->c_str()); err != 0)
      written = base::fail(base::errno_text(err));
  }
  if (!written) {
    (void)::unlinkat(dir.fd, temporary.c_str(), 0);
    return written;
  }
  // The new name is in place; a folder that cannot be synced (some FUSE mounts) still holds it.
  (void)::fsync(dir.fd);
  return {};
}

base::Result<Snapshot> open_snapshot(const std::filesystem::path& path, base::SecretText passphrase) {
  auto opened = base::open_regular_file(path);
  if (!opened) return base::fail(base::file_error_text(opened.error()));
  Fd fd{*opened};
  // One byte more than the limit, so a file that is too large shows as got > kMaxSnapshotFileBytes
  // without being read to its end.
  std::vector<uint8_t> file(kMaxSnapshotFileBytes + 1);
  std::size_t got = 0;
  while (got < file.size()) {
    ssize_t n = ::read(fd.fd, file.data() + got, file.size() - got);
    if (n < 0) {
      // The descriptor does not block; a file that is a regular file never answers EAGAIN.
      if (errno == EINTR) continue;
      return base::fail(base::errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxSnapshotFileBytes) return base::fail(std::string(kSnapshotTooLarge));
  file.resize(got);
  // The minimum of 64 bytes, header 48 and tag 16, also keeps the two subtractions below from
  // wrapping. A file of exactly 64 leaves an empty plaintext, which parse_snapshot refuses.
  if (got < kMinSnapshotFileBytes || std::memcmp(file.data(), kSnapshotMagic.data(), kSnapshotMagic.size()) != 0)
    return base::fail(std::string(kNotASnapshot));

  SnapshotKey key;
  std::span<const uint8_t, kSnapshotSaltBytes> salt(file.data() + 8, kSnapshotSaltBytes);
  if (auto s = derive_snapshot_key(passphrase.text(), salt, key); !s) return std::unexpected(s.error());
  passphrase.clear();
  const std::size_t sealed = got - kSnapshotHeaderBytes;
  std::string plaintext;
  base::WipeOnExit wipe_plaintext(plaintext);
  plaintext.resize(sealed - kSnapshotTagBytes);
  std::span<const uint8_t, kSnapshotNonceBytes> nonce(file.data() + 8 + kSnapshotSaltBytes, kSnapshotNonceBytes);
  std::span<const uint8_t> body(file.data() + kSnapshotHeaderBytes, sealed);
  // A wrong passphrase and an altered byte both show only as a tag that does not verify, hence one
  // message for both.
  if (!detail::xchacha_open(key.bytes, nonce, magic(), body, reinterpret_cast<uint8_t*>(plaintext.data())))
    return base::fail(std::string(kSnapshotDoesNotOpen));
  base::wipe(key.data(), key.size());
  auto snapshot = parse_snapshot(plaintext);
  base::wipe(plaintext);
  if (!snapshot) return snapshot;
  if (auto s = validate_snapshot(*snapshot); !s) return std::unexpected(s.error());
  return snapshot;
}

}  // namespace quorvel::personal
