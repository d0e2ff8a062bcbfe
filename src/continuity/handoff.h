// Hand-off payload records: the tabs that one browser instance sends to another of the user's devices.
// Written as byte-exact compact JSON text (what is encrypted and measured) or as a JSON value (members
// ordered by key); read back from either the object or the array form. Nothing is checked here beyond the
// JSON types: what makes a hand-off acceptable is validation's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::continuity {

// One tab.
struct Page {
  std::string tab_id;
  std::string url;
  std::string title;
  bool pinned = false;
  std::optional<std::string> group;
  std::optional<double> scroll_fraction;  // 0 at the top, 1 at the bottom

  friend bool operator==(const Page&, const Page&) = default;
};

struct Handoff {
  uint8_t version = 1;
  std::string instance_id;
  std::string instance_name;
  std::vector<Page> tabs;                   // strip order
  std::optional<std::string> selected_tab;  // the tab_id of the active tab

  friend bool operator==(const Handoff&, const Handoff&) = default;
};

// The compact JSON text in declared member order; absent optionals are null members.
std::string handoff_to_json_text(const Handoff& handoff);
// The size in bytes of that text, counted without writing it.
std::size_t handoff_json_text_size(const Handoff& handoff);
base::json handoff_to_json(const Handoff& handoff);

// Exactly one JSON value (JSON white space around it allowed), UTF-8, no repeated member names. Reads the
// text straight into the record, leaving no copy of it behind.
base::Result<Handoff> handoff_from_json_text(std::string_view text);
// A Handoff from a JSON value, its tabs through pages_from_json.
base::Result<Handoff> handoff_from_json(const base::json& value);
base::Result<std::vector<Page>> pages_from_json(const base::json& value);

// Zero every text over its whole buffer and leave the record empty: for the copies of a payload that the
// library makes while it works, which must not outlive their use.
void wipe_page(Page& page);
void wipe_handoff(Handoff& handoff);

}  // namespace quorvel::continuity
