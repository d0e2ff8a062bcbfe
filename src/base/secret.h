// Wiping of secret material: every buffer that held a key, passphrase, seed, shared secret or plaintext in
// the clear is overwritten with zeros over its whole allocation before it is released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quorvel::base {

// Zeros the whole allocation of `s` (its capacity, the small-string buffer included) and leaves it empty.
void wipe(std::string& s);
// Zeros the whole allocation of `v` and leaves it empty.
void wipe(std::vector<uint8_t>& v);
// A write the compiler may not drop as dead.
void wipe(void* data, std::size_t size);
// Zeros every string value inside a JSON value and leaves it null.
void wipe_json(json& value);

// A fixed-size secret that zeros itself when it goes.
template <std::size_t N>
struct SecretArray {
  std::array<uint8_t, N> bytes{};

  SecretArray() = default;
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { wipe(bytes.data(), N); }

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }
};

// A growable secret buffer that zeros its allocation when it goes.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t n) : bytes_(n) {}
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(bytes_); }

  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A secret text that travels between threads by moving and zeros itself when it goes (a moved-from one
// holds nothing).
class SecretText {
 public:
  SecretText() = default;
  // Takes the text over; whatever its buffer held is wiped there.
  explicit SecretText(std::string&& text) : text_(std::move(text)) { wipe(text); }
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(SecretText&& o) noexcept : text_(std::move(o.text_)) { wipe(o.text_); }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      wipe(text_);
      text_ = std::move(o.text_);
      wipe(o.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text_); }

  const std::string& text() const { return text_; }
  void clear() { wipe(text_); }

 private:
  std::string text_;
};

// Wipes a string when the scope ends, on every path.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(&s) {}
  explicit WipeOnExit(std::vector<uint8_t>& v) : v_(&v) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    if (s_) wipe(*s_);
    if (v_) wipe(*v_);
  }

 private:
  std::string* s_ = nullptr;
  std::vector<uint8_t>* v_ = nullptr;
};

}  // namespace quorvel::base
