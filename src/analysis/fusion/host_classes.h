// Address-only tests: known AI services, private addresses, signed-in personal pages, and what a host
// alone says about AI building. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/fusion/fusion.h"

namespace quorvel::analysis {

inline constexpr std::string_view kSignedInPageNote =
    "Looks like a signed-in page; sent to the cloud only when you ask (Rescan or Explain)";

// The sign-in host list, when the caller has one: a host on it is never a known AI service.
using SensitiveHostTest = bool (*)(std::string_view host);

// The display name of the AI service (chat assistant, image, music or video generator) at `host` or a
// subdomain of it; none for a host on the sign-in list.
std::optional<std::string_view> known_ai_service(std::string_view host, SensitiveHostTest is_sensitive_host = nullptr);

// True for private and local addresses, and for text that is not a URL or has no host.
bool is_private_url(std::string_view url);

// The note for a signed-in personal page (mail, chat, documents, banking, account areas), else none.
std::optional<std::string_view> signed_in_page_note(std::string_view url);

struct HostVerdict {
  std::optional<std::string> builder;
  std::string_view label;
  std::string_view kind;  // "ai_service" or "builder_host"
  bool flag_a = false;    // both flags are false in every host-only verdict
  bool flag_b = false;
  uint8_t level = 2;  // 0 likely, 1 possible, 2 none
  VerdictBasis basis = VerdictBasis::indirect;
  uint8_t score = 0;
};

// A known AI service (score 100) or a host of the builder hosting table (scored by the row's weight).
std::optional<HostVerdict> builder_host_verdict(std::string_view host, SensitiveHostTest is_sensitive_host = nullptr);

}  // namespace quorvel::analysis
