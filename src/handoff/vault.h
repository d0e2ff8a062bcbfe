// The device vault: this device's identity and keys, its relay token, its group, its certificate, the
// progress of a pairing and the sequence counters. One keyring secret per profile folder holds it as
// compact JSON; nothing of it is written anywhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "continuity/records.h"

namespace quorvel::handoff {

struct Vault {
  base::json identity;  // the protocol library's "init" result, stored whole
  std::string account_id;
  std::string owner_key;
  bool owner = false;
  std::optional<continuity::Certificate> certificate;
  std::optional<std::string> pending_id;
  bool approved = false;
  base::json pending_request;  // null: none
  std::map<std::string, uint64_t> received_sequences;
  uint64_t sent_sequence = 0;

  Vault() = default;
  Vault(const Vault&) = default;
  Vault(Vault&&) = default;
  Vault& operator=(const Vault&) = default;
  Vault& operator=(Vault&&) = default;
  // The identity and the kept join request hold keys and tokens: their texts are zeroed when the value goes.
  ~Vault();

  friend bool operator==(const Vault&, const Vault&) = default;

  std::string serialize() const;
  static base::Result<Vault> deserialize(std::string_view text);
};

// "continuity:" and the SHA-256 of the folder path's bytes (invalid UTF-8 replaced) in lower-case hex.
std::string continuity_secret_name(const std::filesystem::path& profile_folder);

// The identity's text member "device_token", else the empty text.
std::string identity_device_token(const Vault& vault);
// A text member of the identity's "keys" object; none when missing.
std::optional<std::string> identity_key(const Vault& vault, std::string_view member);

}  // namespace quorvel::handoff
