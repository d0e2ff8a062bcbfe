// Sending tabs: the checks of "continuity.send" in order, then each chosen tab checked one after another,
// first against what the tab model knows of it and the address rule, then inside its page by a fixed
// script that looks for password and one-time-code fields, and the pages that passed sealed as one hand-off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/handoff.h"
#include "handoff/browser_seams.h"
#include "handoff/state.h"

namespace quorvel::handoff {

inline constexpr std::size_t kMaxSendTabs = 64;
inline constexpr std::size_t kMaxQueuedAtSend = 31;
inline constexpr std::string_view kPersonalInstanceName = "Personal";

inline constexpr std::string_view kPrivateStaysHere =
    "Private browsing stays on this device. Switch to a normal tab first.";
inline constexpr std::string_view kPairBeforeSending = "Pair this device before sending pages.";
inline constexpr std::string_view kFinishPairing = "Finish pairing this device first.";
inline constexpr std::string_view kQueueFull = "The send queue is full. Retry or stop queued sends first.";
inline constexpr std::string_view kChooseDevice = "Choose a paired device.";
inline constexpr std::string_view kTooManyTabs = "Send up to 64 tabs at once. Select fewer pages.";
// What a send says when every chosen page stayed behind: the panel's own words for what never travels.
inline constexpr std::string_view kNothingCouldTravel =
    "Private tabs, sign-in pages and pages with password fields stay on this device.";
inline constexpr std::string_view kCheckingPages = "Checking which pages can travel\u2026";
inline constexpr std::string_view kSourceInstanceChanged =
    "The source instance changed. Nothing was sent; send again from the intended instance.";

// The page check: evaluated unchanged in every page that is sent.
extern const std::string_view kPageCheckScript;

// One send, passed by value from step to step.
struct SendCheck {
  std::optional<TabId> active_tab;
  continuity::Handoff handoff;
  std::vector<TabId> pending;  // not yet checked, in selection order
  std::string recipient;
  uint64_t check = 0;
  uint64_t source_instance = 0;
  uint64_t left_out = 0;
};

void handle_send_command(Continuity& continuity, HandoffTabs& tabs, const base::json& message);
void advance_send_check(Continuity& continuity, HandoffTabs& tabs, SendCheck check);
void handle_page_check_result(Continuity& continuity, HandoffTabs& tabs, SendCheck check, continuity::Page page,
                              TabId tab, base::Result<base::json> result);
void record_page_check_result(SendCheck& check, TabId tab, continuity::Page page);

// The script's answer out of the evaluation wrapper's text: its returned text parsed as JSON; a failed
// evaluation, an exception and a text that is not JSON are failures.
base::Result<base::json> page_check_value(const base::Result<std::string>& wrapped);

// A title or group name as a page carries it: white space collapsed and trimmed, control characters other
// than white space dropped, at most 200 characters.
std::string page_title_text(std::string_view title);

}  // namespace quorvel::handoff
