#include "handoff/send.h"

#include "base/random.h"
#include "continuity/privacy.h"
#include "handoff/json_member.h"
#include "handoff/commands.h"
#include "handoff/send_queue.h"
#include "handoff/status.h"
#include "text/unicode.h"

namespace quorvel::handoff {

using base::json;

// Counts the roots it examines (documents and open shadow roots, same-origin frames among them) and gives up
// on the 33rd root or a root of more than 10,000 elements. A root's shadow roots are looked at before its
// frames, which gives the same answer as one walk in document order: either way every reachable root is
// counted and looked into unless an earlier one already blocked the page. On a page of 10,000 elements the
// walk is nearly all of the cost: it reads only `shadowRoot` of each element, fetched with `item()`, which
// the engine answers faster than an index. A document matches the selector against its live list of inputs
// only (the selector matches nothing else) instead of against every element; a shadow root has no such list.
const std::string_view kPageCheckScript = R"JS((() => {
  let roots = 0;
  const fields = 'input[type=password],input[autocomplete="one-time-code"]';
  const blocked = (root) => {
    if (++roots > 32) return true;
    if (root.nodeType === 9) {
      const inputs = root.getElementsByTagNameNS('*', 'input');
      for (let i = 0, n = inputs.length; i < n; i++) if (inputs.item(i).matches(fields)) return true;
    } else if (root.querySelector(fields)) {
      return true;
    }
    const all = root.querySelectorAll('*');
    const n = all.length;
    if (n > 10000) return true;
    for (let i = 0; i < n; i++) {
      const shadow = all.item(i).shadowRoot;
      if (shadow && blocked(shadow)) return true;
    }
    for (const frame of root.querySelectorAll('iframe')) {
      let d = null;
      try { d = frame.contentDocument; } catch (_) {}
      if (d && blocked(d)) return true;
    }
    return false;
  };
  const b = blocked(document);
  const room = Math.max(1, document.documentElement.scrollHeight - innerHeight);
  return JSON.stringify({url: location.href, blocked: b, fraction: Math.min(1, Math.max(0, scrollY / room))});
})())JS";

namespace {

// Control characters other than white space (U+0000 to U+001F, U+007F to U+009F) go; the rest of the text,
// invalid bytes included, stays as it was.
std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && !(b >= 0x09 && b <= 0x0D)) || b == 0x7F) continue;
    if (b == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F && n != 0x85) {
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

void end_send(Continuity& c, std::string_view message) {
  ++c.page_check;
  c.busy = false;
  post_continuity_status(c, message);
}

}  // namespace

std::string page_title_text(std::string_view title) { return text::collapse_whitespace(without_controls(title), 200); }

base::Result<json> page_check_value(const base::Result<std::string>& wrapped) {
  if (!wrapped) return base::fail(wrapped.error());
  json outer = base::parse_json_or_discarded(*wrapped);
  if (outer.is_discarded()) return base::fail("The page check gave no JSON.");
  if (!outer.is_object()) return outer;
  if (!outer.contains("ok"))
    return base::fail(std::string(member_of(outer, "err").is_string() ? member_of(outer, "err").get<std::string>()
                                                                     : "The page check gave no answer."));
  // The script answers its record as JSON text; an answer that is already a value is taken as it is.
  json text = outer["ok"];
  if (!text.is_string()) return text;
  json value = base::parse_json_or_discarded(text.get_ref<const std::string&>());
  if (value.is_discarded()) return base::fail("The page check gave no JSON.");
  return value;
}

void record_page_check_result(SendCheck& check, TabId tab, continuity::Page page) {
  if (check.active_tab == tab) check.handoff.selected_tab = page.tab_id;
  check.handoff.tabs.push_back(std::move(page));
}

void handle_send_command(Continuity& c, HandoffTabs& tabs, const json& message) {
  bool all = member_of(message, "all") == json(true);
  std::optional<TabId> active = tabs.active_tab();
  if (!all && active) {
    auto t = tabs.tab(*active);
    if (t && t->is_private) return post_continuity_status(c, kPrivateStaysHere);
  }
  uint64_t current = tabs.current_instance();
  auto entry = tabs.instance(current);
  uint64_t local_instance = entry ? entry->data_profile : 0;
  auto loaded = c.ensure_state();
  if (!loaded) return post_continuity_status(c, loaded.error().message);
  ContinuityState& s = **loaded;
  if (!s.vault || !s.vault->approved) return post_continuity_status(c, kPairBeforeSending);
  if (!s.vault->certificate) return post_continuity_status(c, kFinishPairing);
  if (s.metadata.outbox.size() > kMaxQueuedAtSend) return post_continuity_status(c, kQueueFull);

  // The instance's continuity id and its binding; kept in memory even when the save fails.
  auto& instance_id = s.metadata.profiles[local_instance];
  if (instance_id.empty()) {
    auto made = base::random_uuid();
    if (!made) {
      s.metadata.profiles.erase(local_instance);
      return post_continuity_status(c, made.error().message);
    }
    instance_id = *made;
  }
  std::string continuity_instance = instance_id;
  s.metadata.bindings[s.vault->account_id + ":" + continuity_instance] = local_instance;
  if (auto saved = c.save_state(s); !saved) return post_continuity_status(c, saved.error().message);

  json recipient = member_of(message, "recipient");
  if (!recipient.is_string()) return post_continuity_status(c, kChooseDevice);

  SendCheck check;
  if (all) {
    for (TabId id : tabs.ordered_tab_ids()) {
      if (tabs.tab_is_private(id)) ++check.left_out;
      else check.pending.push_back(id);
    }
  } else if (active) {
    check.pending.push_back(*active);
  }
  if (check.pending.size() > kMaxSendTabs) return post_continuity_status(c, kTooManyTabs);

  check.check = ++c.page_check;
  check.active_tab = active;
  check.recipient = recipient.get<std::string>();
  check.source_instance = current;
  check.handoff.instance_id = continuity_instance;
  check.handoff.instance_name = entry ? entry->name : std::string(kPersonalInstanceName);
  c.busy = true;
  post_continuity_status(c, kCheckingPages);
  uint64_t number = check.check;
  tabs.arm_instance_timer(std::chrono::duration_cast<std::chrono::milliseconds>(kPageCheckDeadline),
                          [&c, number] { send_check_deadline(c, number); });
  advance_send_check(c, tabs, std::move(check));
}

void advance_send_check(Continuity& c, HandoffTabs& tabs, SendCheck check) {
  while (true) {
    if (check.check != c.page_check) return;
    if (tabs.current_instance() != check.source_instance || tabs.visible_instance() != check.source_instance)
      return end_send(c, kSourceInstanceChanged);
    if (check.pending.empty()) {
      // Every chosen page stayed behind: nothing to seal, and the library's text for an empty hand-off
      // would tell the user nothing.
      ++c.page_check;
      tabs.save_session_now();
      if (check.handoff.tabs.empty() && check.left_out > 0) {
        c.busy = false;
        return post_continuity_status(c, kNothingCouldTravel);
      }
      auto queued = seal_and_queue_handoff(c, check.handoff, check.recipient, check.left_out);
      if (!queued) {
        c.busy = false;
        post_continuity_status(c, queued.error().message);
      }
      return;
    }
    TabId id = check.pending.front();
    check.pending.erase(check.pending.begin());
    auto t = tabs.tab(id);
    bool eligible = t && !t->is_private && t->scan_state != "sensitive" && t->scan_state != "password" && !t->sign_in &&
                    continuity::privacy::validate_url(t->url);
    if (!eligible) {
      ++check.left_out;
      continue;
    }
    if (!t->continuity_id) {
      auto made = base::random_uuid();
      if (!made) {
        ++check.left_out;
        continue;
      }
      t->continuity_id = *made;
      tabs.set_continuity_id(id, *made);
    }
    continuity::Page page;
    page.tab_id = *t->continuity_id;
    page.url = t->url;
    page.title = page_title_text(t->title);
    page.pinned = t->pinned;
    if (t->group_name) page.group = without_controls(*t->group_name);
    if (t->resting) {
      record_page_check_result(check, id, std::move(page));
      continue;
    }
    HandoffTabs* seam = &tabs;
    Continuity* target = &c;
    tabs.run_page_script(id, kPageCheckScript,
                         [target, seam, check = std::move(check), page = std::move(page), id](
                             base::Result<std::string> wrapped) mutable {
                           handle_page_check_result(*target, *seam, std::move(check), std::move(page), id,
                                                    page_check_value(wrapped));
                         });
    return;
  }
}

void handle_page_check_result(Continuity& c, HandoffTabs& tabs, SendCheck check, continuity::Page page, TabId tab,
                              base::Result<json> result) {
  if (check.check != c.page_check) return;
  bool passes = result && result->is_object() && member_of(*result, "blocked") == json(false) &&
                member_of(*result, "url") == json(page.url) && tabs.bookmarkable_tab_url(tab) == page.url &&
                !tabs.tab_is_private(tab);
  if (passes) {
    json fraction = member_of(*result, "fraction");
    if (fraction.is_number()) page.scroll_fraction = fraction.get<double>();
    record_page_check_result(check, tab, std::move(page));
  } else {
    ++check.left_out;
  }
  advance_send_check(c, tabs, std::move(check));
}

}  // namespace quorvel::handoff
