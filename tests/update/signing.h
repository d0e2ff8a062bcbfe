// Keys and signatures for the update tests: a signer of our own on libsodium (minisign's file formats,
// pre-hashed or legacy), and the minisign tool itself as the peer that makes and checks them.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "test_support/run_process.h"
#include "test_support/temp_dir.h"
#include "update/minisign.h"

namespace quorvel::update::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A key pair made here, signing the way minisign does.
// A trusted comment with a signing time and an expiry (2100-01-01) that every test run lies before.
inline constexpr std::string_view kGoodTrusted = "timestamp:1\texpires:4102444800";

class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  // The two-line .pub file.
  std::string public_file() const {
    std::string blob = "Ed" + bytes(key_id_) + bytes(public_key_);
    return "untrusted comment: minisign public key\n" + base64(blob) + "\n";
  }
  // One line of the update key list.
  std::string key_line() const { return base64(public_file()); }

  // The .minisig text over a BLAKE2b-512 digest (pre-hashed, "ED"), or over the raw bytes ("Ed").
  std::string signature_file(std::string_view data, std::string_view trusted_comment, bool legacy = false) const {
    std::array<unsigned char, 64> sig{};
    if (legacy) {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           secret_key_.data());
    } else {
      auto digest = blake2b_512(data);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    }
    return signature_over(sig, trusted_comment, legacy);
  }
  // The base64 signature text the manifest and its ".sig" carry.
  std::string signature_text(std::string_view data, std::string_view trusted_comment = kGoodTrusted, bool legacy = false) const {
    return base64(signature_file(data, trusted_comment, legacy));
  }
  // The same from a digest already made (large files are hashed as a stream).
  std::string signature_text_for_digest(const std::array<uint8_t, 64>& digest, std::string_view trusted_comment = "t") const {
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    return base64(signature_over(sig, trusted_comment, false));
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) { return std::string(reinterpret_cast<const char*>(a.data()), N); }

  std::string signature_over(const std::array<unsigned char, 64>& sig, std::string_view comment, bool legacy) const {
    std::string blob = std::string(legacy ? "Ed" : "ED") + bytes(key_id_) + bytes(sig);
    std::string global_input = bytes(sig) + std::string(comment);
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key_.data());
    return "untrusted comment: signature from a test key\n" + base64(blob) + "\ntrusted comment: " + std::string(comment) +
           "\n" + base64(bytes(global)) + "\n";
  }

  std::array<unsigned char, 8> key_id_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

// A password-less key made by the minisign tool, and signatures made with it.
class MinisignTool {
 public:
  MinisignTool() {
    auto made = test::run_process("/usr/bin/minisign", {"-G", "-W", "-p", pub().string(), "-s", key().string()});
    ok_ = made.exited(0);
  }
  bool ok() const { return ok_; }
  std::filesystem::path pub() const { return dir_.path() / "k.pub"; }
  std::filesystem::path key() const { return dir_.path() / "k.key"; }
  std::string key_line() const { return base64(read_text(pub())); }
  // Signs `file`; the base64 of the .minisig, or empty when minisign failed.
  std::string sign(const std::filesystem::path& file, std::string_view comment, bool legacy = false) const {
    std::filesystem::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {"-S", "-s", key().string(), "-m", file.string(), "-x", sig.string(), "-t", std::string(comment)};
    if (legacy) args.push_back("-l");
    if (!test::run_process("/usr/bin/minisign", args).exited(0)) return {};
    return base64(read_text(sig));
  }

 private:
  test::TempDir dir_;
  bool ok_ = false;
};

}  // namespace quorvel::update::testing
