// An in-memory keychain that can be told to fail from its N-th operation on, to test what an interrupted
// write leaves behind.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.h"

namespace quorvel::test {

// get, set and remove each take the lock and pass through tick() before they touch items_, so an
// injected failure leaves the map as it was. put() and items() skip the count, which lets a test
// prepare and inspect the contents without moving the point of failure.
class FakeKeychain : public platform::KeychainAccess {
 public:
  using Key = std::pair<std::string, std::string>;  // (service, account)

  base::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu_);
    if (auto f = tick()) return std::unexpected(*f);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  base::Status set(std::string_view service, std::string_view account, std::string_view value) override {
    std::lock_guard lock(mu_);
    if (auto f = tick()) return std::unexpected(*f);
    items_[{std::string(service), std::string(account)}] = std::string(value);
    return {};
  }
  base::Status remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu_);
    if (auto f = tick()) return std::unexpected(*f);
    // Erasing an absent key is a success too.
    items_.erase({std::string(service), std::string(account)});
    return {};
  }

  // Operations from number `n` on (0-based, counted from now) fail.
  void fail_from(std::size_t n) {
    std::lock_guard lock(mu_);
    // Counts from the operations already made: after 5 of them, fail_from(2) stores 7, so numbers
    // 5 and 6 still work and 7 onwards fail.
    fail_at_ = ops_ + n;
  }
  void heal() {
    std::lock_guard lock(mu_);
    // Ends the failures but keeps the items and the running count.
    fail_at_.reset();
  }
  std::size_t operations() const {
    std::lock_guard lock(mu_);
    return ops_;
  }
  std::map<Key, std::string> items() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  void put(std::string service, std::string account, std::string value) {
    std::lock_guard lock(mu_);
    items_[{std::move(service), std::move(account)}] = std::move(value);
  }

 private:
  // The caller must hold mu_, which cannot be locked twice by one thread. Failed operations are
  // counted as well.
  std::optional<base::Error> tick() {
    std::size_t n = ops_++;
    if (fail_at_ && n >= *fail_at_) return base::Error("keychain failure injected");
    return std::nullopt;
  }
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;
  std::size_t ops_ = 0;
  std::optional<std::size_t> fail_at_;
};

}  // namespace quorvel::test
