// Stable page keys: the same page content gives the same 64-bit key in every run and every process, so a
// snapshot that repeats the one already being scanned can be told apart from a new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "verdict/page_report.h"

namespace quorvel::verdict {

// SipHash-1-3, both keys zero, over a, 0xFF, b, 0xFF, c, 0xFF and n as one byte.
uint64_t page_key_hash(std::string_view a, std::string_view b, std::string_view c, uint8_t n);

// The content key of one snapshot: the page key over its url, html, text and sign-in flag, in this order.
uint64_t snapshot_content_key(std::string_view url, std::string_view html, std::string_view text, bool sign_in);

// The page key of a report that names a page (a snapshot: url, html, text, sign_in, and its covering frame's
// document when it has one); none for the others.
std::optional<uint64_t> deliver_scan_outcome(const PageReport& report);

}  // namespace quorvel::verdict
