// An account with an owner device and two certified devices, made fresh for a test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "continuity/handoff.h"
#include "continuity/identity.h"
#include "continuity/records.h"

namespace quorvel::continuity::test {

inline constexpr uint64_t kNow = 1'800'000'000;

struct Account {
  DeviceKeys owner;
  std::string account_id;
  DeviceKeys alice;  // the sender
  DeviceKeys bob;    // the recipient
  Certificate alice_cert;
  Certificate bob_cert;

  const std::string& owner_key() const { return owner.signing_key; }
  const std::string& owner_secret() const { return owner.signing_secret; }
};

inline Account make_account(uint64_t issued_at = kNow - 3600, uint64_t expires_at = kNow + 86400 * 30) {
  Account a;
  a.owner = *generate_identity();
  a.account_id = *new_uuid_text();
  a.alice = *generate_identity();
  a.bob = *generate_identity();
  a.alice_cert = *issue_certificate(a.owner_secret(), a.account_id, a.alice, issued_at, expires_at);
  a.bob_cert = *issue_certificate(a.owner_secret(), a.account_id, a.bob, issued_at, expires_at);
  return a;
}

inline Handoff sample_payload(std::size_t pages = 2) {
  Handoff h;
  h.instance_id = *new_uuid_text();
  h.instance_name = "Personal";
  for (std::size_t i = 0; i < pages; ++i) {
    Page p;
    p.tab_id = *new_uuid_text();
    p.url = "https://example.org/page/" + std::to_string(i);
    p.title = "Page " + std::to_string(i);
    p.pinned = i == 0;
    if (i % 2 == 1) p.group = "Reading";
    p.scroll_fraction = 0.5;
    h.tabs.push_back(p);
  }
  h.selected_tab = h.tabs.front().tab_id;
  return h;
}

}  // namespace quorvel::continuity::test
