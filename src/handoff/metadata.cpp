/*
 * Converts the continuity document between its JSON text and a Metadata value. Reading parses
 * strictly, gathers a pointer to each known member from either an object or a ten-value array,
 * then checks and copies them one by one; the first bad member fails the read and the partly
 * filled Metadata is dropped. Writing appends straight to one string in a fixed member order, with
 * small lambdas sharing a flag that decides where commas go. Opened hand-offs do not reach the
 * text: the caller passes them in sealed form.
 */
#include "handoff/metadata.h"

#include <array>
#include <charconv>

#include "continuity/json_text.h"
#include "handoff/strict_record.h"

namespace quorvel::handoff {

using base::json;
using continuity::append_json_string;

namespace {

// Both the positions in the array form and the indexes used by read_continuity_metadata, so
// reordering this list changes what each index means.
constexpr std::array<std::string_view, 10> kMembers = {"profiles",     "bindings", "tab_ids",  "aliases", "sequence",
                                                       "inbox",        "sealed_inbox", "receipts", "outbox", "revoked"};

base::Error bad(std::string_view member) {
  return base::Error("continuity document: member \"" + std::string(member) + "\" has the wrong form");
}

// Passes each entry to `put` and stops at the first one it refuses. Entries put before that stay
// in the target map, which is harmless to callers because they discard the whole Metadata on
// failure.
template <typename F>
base::Status read_map(const json& v, std::string_view member, F&& put) {
  if (!v.is_object()) return base::fail(bad(member));
  for (auto it = v.begin(); it != v.end(); ++it)
    if (!put(it.key(), *it)) return base::fail(bad(member));
  return {};
}

// The largest 64-bit value, 18446744073709551615, has 20 digits, hence the length limit; a
// 20-digit number above it is caught by from_chars as out of range. The end check refuses trailing
// text such as "12a", and signs or leading spaces fail too.
std::optional<uint64_t> decimal_u64(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

base::Result<Metadata> read_continuity_metadata(std::string_view bytes) {
  auto parsed = parse_strict(bytes, kMaxMetadataBytes);
  if (!parsed) return base::fail(parsed.error());
  // Points into `parsed`, which has to outlive every use of `m`. A null entry means the object
  // form lacks that member.
  std::array<const json*, 10> m{};
  if (parsed->is_array()) {
    if (parsed->size() != kMembers.size()) return base::fail("continuity document: expected 10 values");
    for (std::size_t i = 0; i < kMembers.size(); ++i) m[i] = &(*parsed)[i];
  } else if (parsed->is_object()) {
    for (std::size_t i = 0; i < kMembers.size(); ++i)
      if (auto it = parsed->find(kMembers[i]); it != parsed->end()) m[i] = &*it;
  } else {
    return base::fail("continuity document: expected an object");
  }
  // Leaves out 5 and 6, "inbox" and "sealed_inbox", the two members a document may lack.
  for (std::size_t i : {0, 1, 2, 3, 4, 7, 8, 9})
    if (m[i] == nullptr) return base::fail("continuity document: missing member \"" + std::string(kMembers[i]) + "\"");

  Metadata d;
  // JSON member names are strings, so the numeric instance id is parsed back from its decimal
  // text.
  if (auto st = read_map(*m[0], "profiles", [&](const std::string& k, const json& v) {
        auto n = decimal_u64(k);
        if (!n || !v.is_string()) return false;
        d.profiles[*n] = v.get<std::string>();
        return true;
      }); !st)
    return base::fail(st.error());
  auto u64_map = [](std::map<std::string, uint64_t>& into) {
    return [&into](const std::string& k, const json& v) {
      auto n = as_unsigned(v);
      if (!n) return false;
      into[k] = *n;
      return true;
    };
  };
  auto text_map = [](std::map<std::string, std::string>& into) {
    return [&into](const std::string& k, const json& v) {
      if (!v.is_string()) return false;
      into[k] = v.get<std::string>();
      return true;
    };
  };
  if (auto st = read_map(*m[1], "bindings", u64_map(d.bindings)); !st) return base::fail(st.error());
  if (auto st = read_map(*m[2], "tab_ids", text_map(d.tab_ids)); !st) return base::fail(st.error());
  if (auto st = read_map(*m[3], "aliases", text_map(d.aliases)); !st) return base::fail(st.error());
  auto sequence = as_unsigned(*m[4]);
  if (!sequence) return base::fail(bad("sequence"));
  d.sequence = *sequence;
  // The array form has no way to omit a value, so null stands for absence there. In the object
  // form absence is a missing member, and a null is handed on to be read as an inbox.
  if (m[5] != nullptr && !(parsed->is_array() && m[5]->is_null())) {
    auto inbox = deserialize_incoming(*m[5]);
    if (!inbox) return base::fail(inbox.error());
    d.inbox = std::move(*inbox);
  }
  // As with the inbox, null means absent in the array form; in the object form a null
  // "sealed_inbox" is refused as not a string.
  if (m[6] != nullptr && !(parsed->is_array() && m[6]->is_null())) {
    if (!m[6]->is_string()) return base::fail(bad("sealed_inbox"));
    d.sealed_inbox = m[6]->get<std::string>();
  }
  if (auto st = read_map(*m[7], "receipts", u64_map(d.receipts)); !st) return base::fail(st.error());
  auto outbox = deserialize_envelope(*m[8]);
  if (!outbox) return base::fail(outbox.error());
  d.outbox = std::move(*outbox);
  if (!m[9]->is_array()) return base::fail(bad("revoked"));
  for (const auto& id : *m[9]) {
    if (!id.is_string()) return base::fail(bad("revoked"));
    d.revoked.push_back(id.get<std::string>());
  }
  return d;
}

std::string write_continuity_metadata(const Metadata& d, const std::optional<std::string>& sealed) {
  // One allocation for the common case: the sealed inbox and the queued ciphertexts are nearly all of it.
  std::size_t estimate = 4096 + (sealed ? sealed->size() : 0);
  // The 1024 covers an envelope's remaining fields and punctuation. The estimate need not be
  // exact: if escaping or large maps exceed it, the string grows.
  for (const auto& e : d.outbox) estimate += e.ciphertext.size() + e.enc.size() + e.signature.size() + 1024;
  for (const auto& m : {&d.tab_ids, &d.aliases})
    for (const auto& [k, v] : *m) estimate += k.size() + v.size() + 8;
  std::string out;
  out.reserve(estimate);
  out += "{\"profiles\":{";
  bool first = true;
  // Puts a comma before every entry but the first. `first` is shared by all sections, so each has
  // to set it back to true before its loop, or its first entry would get a stray comma.
  auto sep = [&] {
    if (!first) out += ',';
    first = false;
  };
  for (const auto& [instance, id] : d.profiles) {
    sep();
    append_json_string(out, std::to_string(instance));
    out += ':';
    append_json_string(out, id);
  }
  // Starts by closing the object before it, so it has to be called while one is still open. With
  // one profile 3 named "a" and no bindings, the text runs {"profiles":{"3":"a"},"bindings":{ and
  // the next call supplies the closing brace.
  auto u64_map = [&](std::string_view name, const std::map<std::string, uint64_t>& map) {
    out += "},\"";
    out += name;
    out += "\":{";
    first = true;
    for (const auto& [k, v] : map) {
      sep();
      append_json_string(out, k);
      out += ':' + std::to_string(v);
    }
  };
  auto text_map = [&](std::string_view name, const std::map<std::string, std::string>& map) {
    out += "},\"";
    out += name;
    out += "\":{";
    first = true;
    for (const auto& [k, v] : map) {
      sep();
      append_json_string(out, k);
      out += ':';
      append_json_string(out, v);
    }
  };
  u64_map("bindings", d.bindings);
  text_map("tab_ids", d.tab_ids);
  text_map("aliases", d.aliases);
  // Closes "aliases", the last map opened by the lambdas. d.inbox is not written, and neither is
  // d.sealed_inbox: the sealed text comes from the `sealed` argument alone.
  out += "},\"sequence\":" + std::to_string(d.sequence) + ",\"inbox\":[]";
  if (sealed) {
    out += ",\"sealed_inbox\":";
    append_json_string(out, *sealed);
  }
  // Written out by hand because no object is open at this point, so the brace that u64_map begins
  // with would close the document itself.
  out += ",\"receipts\":{";
  first = true;
  for (const auto& [k, v] : d.receipts) {
    sep();
    append_json_string(out, k);
    out += ':' + std::to_string(v);
  }
  out += "},\"outbox\":[";
  first = true;
  for (const auto& e : d.outbox) {
    sep();
    append_envelope(out, e);
  }
  out += "],\"revoked\":[";
  first = true;
  for (const auto& id : d.revoked) {
    sep();
    append_json_string(out, id);
  }
  out += "]}";
  return out;
}

}  // namespace quorvel::handoff
