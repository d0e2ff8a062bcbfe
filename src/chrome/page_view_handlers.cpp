/*
 * Makes the callbacks of a page view, which turn engine events into PageViewEvents calls for one
 * tab. Messages take the longest path: PageMessageGuard checks size, frame, script world and rate,
 * then reports a browser-world message with the right token as a shortcut and passes other
 * admitted ones on as page messages. The load handler shares a gate with the guard, so that a load
 * start lets one large message through. Reserved keys are matched against the shortcut table
 * without any script. TitleHistoryMemory keeps per-tab state that decides when titles are written
 * and which are sent.
 */
#include "chrome/page_view_handlers.h"

#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "base/random.h"
#include "base/strings.h"
#include "chrome/sensitive.h"
#include "text/unicode.h"
#include "url/predicates.h"
#include "url/url.h"

namespace quorvel::chrome {

// Ends the process when the system gives no random bytes, so no view ever runs with a predictable
// token.
std::string make_key_token() {
  std::array<uint8_t, kKeyTokenBytes> bytes{};
  if (auto st = base::fill_random(bytes); !st) {
    std::fprintf(stderr, "system randomness for the shortcut token: %s\n", st.error().to_string().c_str());
    std::abort();
  }
  return base::hex_encode(bytes);
}

namespace {

// Equal length and bytes, compared over the whole length.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered without leaving the loop early, so the time taken does not tell where
  // the first one is.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<std::pair<ShortcutAction, uint8_t>> shortcut_in_message(std::string_view body, std::string_view token) {
  // An empty token refuses everything; without this, a message carrying an empty token would match
  // a view that has none.
  if (token.empty() || body.size() > kMaxShortcutMessageBytes) return std::nullopt;
  base::json v = base::parse_json_or_discarded(body);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "shortcut") return std::nullopt;
  auto given = v.find("token");
  if (given == v.end() || !given->is_string() || !same_token(given->get_ref<const std::string&>(), token))
    return std::nullopt;
  auto action = v.find("action");
  if (action == v.end() || !action->is_string()) return std::nullopt;
  auto index = v.find("index");
  // The index is optional: a null pointer tells the table lookup that the message had none.
  return shortcut_action_name(action->get_ref<const std::string&>(), index == v.end() ? nullptr : &*index);
}

PageMessageGuard::PageMessageGuard(std::shared_ptr<PageViewEvents> events, TabId tab, std::string key_token,
                                   std::shared_ptr<LargeMessageGate> gate)
    : events_(std::move(events)), tab_(tab), token_(std::move(key_token)), gate_(std::move(gate)) {}

bool page_world_may_post(std::string_view body) {
  // Size is tested before parsing, and nesting is capped, so a page's message costs little to
  // judge. Only the two kinds below pass, and the rest of the record is not checked here.
  if (body.size() > kMaxPageWorldMessageBytes) return false;
  auto v = base::parse_json(body, {.max_bytes = kMaxPageWorldMessageBytes, .max_depth = 2});
  if (!v || !v->is_object()) return false;
  auto kind = v->find("kind");
  if (kind == v->end() || !kind->is_string()) return false;
  const auto& name = kind->get_ref<const std::string&>();
  return name == "shortcut" || name == "close_self";
}

void PageMessageGuard::handle(webview::IpcRequest request, RateLimiter::Instant now) {
  const std::string& body = request.body;
  // Frames inside the page are not heard at all, whichever world their script runs in.
  if (body.size() > kMaxPageMessageBytes || !request.main_frame) return;
  // A blob: or written blank document a page made speaks as the page of its origin, as its tab shows it.
  request.uri = url::judged_document_url(request.uri, request.origin);
  // The page's world has its own limiter, so a page that floods messages does not use up the
  // allowance of the browser's scripts. Even a "shortcut" record from here goes to page_ipc and
  // never to page_shortcut.
  if (!request.browser_world) {
    // The page's own scripts: never a key press, and only what the page may say for itself.
    if (!page_world_limiter_.allow(now) || !page_world_may_post(body)) return;
    events_->page_ipc(tab_, request.uri, std::move(request.body));
    return;
  }
  if (!limiter_.allow(now)) return;
  // Only small messages are parsed as shortcuts. One that is not a shortcut, or has the wrong
  // token, falls through and is reported as a page message.
  if (body.size() < kLargePageMessageBytes) {
    if (auto shortcut = shortcut_in_message(body, token_)) {
      events_->page_shortcut(tab_, static_cast<uint8_t>(shortcut->first), shortcut->second);
      return;
    }
  } else {
    // The flag is cleared by the first large message after a load start, whether or not it was
    // needed. That message passes even if the limiter refuses it; a second one before the next
    // start passes only if the limiter agrees. The limiter is asked in both cases.
    bool was_armed = gate_->armed;
    gate_->armed = false;
    if (!gate_->limiter.allow(now) && !was_armed) return;
  }
  events_->page_ipc(tab_, request.uri, std::move(request.body));
}

webview::IpcHandler page_ipc_handler(std::shared_ptr<PageViewEvents> events, TabId tab, std::string key_token,
                                     std::shared_ptr<LargeMessageGate> gate) {
  auto guard = std::make_shared<PageMessageGuard>(std::move(events), tab, std::move(key_token), std::move(gate));
  return [guard](webview::IpcRequest request) { guard->handle(std::move(request), std::chrono::steady_clock::now()); };
}

webview::LoadEventHandler page_load_handler(std::shared_ptr<PageViewEvents> events,
                                            std::shared_ptr<LargeMessageGate> gate, TabId tab) {
  return [events = std::move(events), gate = std::move(gate), tab](webview::LoadEvent code, const std::string& url) {
    // Armed before the report, so the new document's first large message already finds the gate
    // open.
    if (code == webview::LoadEvent::Started) gate->armed = true;
    events->page_load(tab, static_cast<uint8_t>(code), url);
  };
}

// Gives nothing for an address that does not parse, is not http(s) or is a sensitive one; the
// reporter then drops the headers without a report.
std::optional<std::string> header_report_origin(std::string_view address) {
  auto u = url::Url::parse(address);
  if (!u) return std::nullopt;
  if (u->scheme() != "http" && u->scheme() != "https") return std::nullopt;
  if (is_sensitive_url(address)) return std::nullopt;
  return u->origin();
}

webview::ResponseHeaderReporter page_headers_reporter(std::shared_ptr<PageViewEvents> events, TabId tab) {
  webview::ResponseHeaderReporter r;
  for (auto name : kKeptResponseHeaders) r.names.emplace_back(name);
  r.handler = [events = std::move(events), tab](const std::string& address, const HeaderPairs& headers) {
    auto origin = header_report_origin(address);
    if (!origin) return;
    events->response_headers(tab, std::move(*origin), headers);
  };
  return r;
}

std::string clean_page_title(std::string_view title) { return text::collapse_whitespace(title, kMaxPageTitleChars); }

webview::TitleHandler page_title_handler(std::shared_ptr<PageViewEvents> events, TabId tab) {
  return [events = std::move(events), tab](const std::string& title) { events->page_title(tab, clean_page_title(title)); };
}

// True lets the navigation go on. Leading white space and letter case are ignored, so "
// DATA:text/html" is refused like "data:text/html".
bool page_navigation_filter(const std::string& address) {
  std::string_view a = address;
  while (!a.empty() && base::ascii_isspace(a.front())) a.remove_prefix(1);
  // Ten characters are enough, since "blob:null/", the longer of the two prefixes, is exactly that
  // long.
  std::string head = base::ascii_lower(std::string(a.substr(0, 10)));
  return !(head.starts_with("data:") || head.starts_with("blob:null/"));
}

webview::MediaAnswer ask_media_permission(webview::MediaCaptureKind) { return webview::MediaAnswer::Prompt; }

namespace {

// The key of a GDK key name as the shortcut table writes it ("t", "tab", "pagedown"), or "" for digits
// (their combinations name the physical key instead).
std::string table_key(std::string_view gdk_name) {
  std::string k = base::ascii_lower(gdk_name);
  // GDK reports Tab under this name when Shift is held; both names must meet for a Shift+Tab
  // combination to match.
  if (k == "iso_left_tab") return "tab";
  if (k == "page_down" || k == "next") return "pagedown";
  if (k == "page_up" || k == "prior") return "pageup";
  if (k == "left" || k == "right" || k == "up" || k == "down") return "arrow" + k;
  // A digit comes back as itself: "5" stays "5", and key_matches builds "Digit5" from it.
  return k;
}

struct ReservedCombo {
  ShortcutCombo combo;
  ShortcutAction action;
  uint8_t index;
};

std::vector<ReservedCombo> table_combos(bool reserved_only) {
  std::vector<ReservedCombo> out;
  const auto& rows = shortcut_table();
  base::ordered_json json = shortcuts_json();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The reserved mark is read from the JSON form by row number, so shortcuts_json() must list
    // the rows in the order of shortcut_table(). A row without the mark counts as not reserved.
    if (reserved_only && !json[i].value("reserved", false)) continue;
    for (auto text : rows[i].combos)
      if (auto c = parse_shortcut_combo(text)) out.push_back({*c, rows[i].action, rows[i].index});
  }
  return out;
}

const std::vector<ReservedCombo>& reserved_combos() {
  // Built on the first call and kept for the life of the process, so key presses do not parse the
  // table again.
  static const std::vector<ReservedCombo> combos = table_combos(true);
  return combos;
}

const std::vector<ReservedCombo>& all_combos() {
  static const std::vector<ReservedCombo> combos = table_combos(false);
  return combos;
}

bool key_matches(const ShortcutCombo& c, const webview::KeyStroke& key, const std::string& name) {
  if (c.ctrl != key.ctrl || c.alt != key.alt || c.meta != key.super) return false;
  // Shift is compared only when the combination states it; otherwise the key matches with or
  // without Shift. Ctrl, Alt and Super must always agree exactly.
  if (c.shift && *c.shift != key.shift) return false;
  // A combination with no key name is matched by physical key, which works here for digits only:
  // the code "Digit5" matches the name "5".
  if (c.key.empty()) return c.code && name.size() == 1 && *c.code == "Digit" + name;
  return c.key == name;
}

}  // namespace

std::optional<std::pair<ShortcutAction, uint8_t>> reserved_shortcut_for_key(const webview::KeyStroke& key) {
  std::string name = table_key(key.name);
  // The first match in table order wins, so the order of rows matters if two share a combination.
  for (const auto& r : reserved_combos())
    if (key_matches(r.combo, key, name)) return std::pair{r.action, r.index};
  return std::nullopt;
}

std::optional<std::pair<ShortcutAction, uint8_t>> shortcut_for_key(const webview::KeyStroke& key) {
  std::string name = table_key(key.name);
  for (const auto& r : all_combos())
    if (key_matches(r.combo, key, name)) return std::pair{r.action, r.index};
  return std::nullopt;
}

webview::KeyCaptureHandler page_key_handler(std::shared_ptr<PageViewEvents> events, TabId tab) {
  return [events = std::move(events), tab](const webview::KeyStroke& key) {
    // Escape is taken only if full screen was really left; otherwise it goes on to the lookup
    // below. Modifiers and repeats are tested first, so leave_fullscreen is not called for them.
    if (key.name == "Escape" && !key.ctrl && !key.alt && !key.shift && !key.super && !key.repeat && events->leave_fullscreen())
      return true;
    auto shortcut = reserved_shortcut_for_key(key);
    if (!shortcut) return false;
    // A held key is still taken from the page, but acts once.
    if (key.repeat) return true;
    const ShortcutAction action = shortcut->first;
    // The keyboard moves before the shortcut is reported, so the next keys typed reach the address
    // field. The flag asks for a cleared field for both kinds of new tab, but not for
    // FocusAddress.
    if (action == ShortcutAction::NewTab || action == ShortcutAction::NewPrivateTab || action == ShortcutAction::FocusAddress)
      events->keyboard_to_address_now(tab, action != ShortcutAction::FocusAddress);
    events->page_key_shortcut(tab, static_cast<uint8_t>(action), shortcut->second);
    return true;
  };
}

PageDownloadHandlers page_download_view_handlers(std::shared_ptr<PageViewEvents> events, TabId tab,
                                                 bool is_private, uint64_t instance) {
  PageDownloadHandlers names =
      page_download_handlers(tab, is_private, [events](PageDownloadStarted d) { events->download_started(std::move(d)); });
  PageDownloadHandlers h;
  h.start = std::move(names.start);
  // The wrapped finish handler runs first, then the browser is told, with the instance added.
  h.finish = [events, instance, finish = std::move(names.finish)](
                 const std::string& address, const std::optional<std::filesystem::path>& path, bool ok,
                 webview::DownloadId id) {
    finish(address, path, ok, id);
    events->download_finished(address, path, instance, ok, id);
  };
  return h;
}

// True means the title may be written now: the tab has no entry, the entry is for another address,
// or fewer than kTitlesAtOnce writes were counted. Otherwise the change is only noted, for
// title_due to find.
bool TitleHistoryMemory::title_changed(TabId tab, const std::string& url) {
  auto it = armed_.find(tab);
  if (it == armed_.end() || it->second.url != url || it->second.written < kTitlesAtOnce) return true;
  it->second.changed = true;
  return false;
}

// Counts a write and clears the noted change. A new address restarts the count, but the result is
// true only if the tab had no entry at all.
bool TitleHistoryMemory::title_written(TabId tab, const std::string& url) {
  auto [it, fresh] = armed_.try_emplace(tab);
  if (fresh || it->second.url != url) it->second = Armed{url, false, 0};
  it->second.changed = false;
  ++it->second.written;
  return fresh;
}

// True asks for a write of a title that was held back, and the entry stays for another round. With
// nothing held back the entry is removed, so the next title_written gives true again.
bool TitleHistoryMemory::title_due(TabId tab) {
  auto it = armed_.find(tab);
  if (it == armed_.end()) return false;
  if (it->second.changed) {
    // A new gap: the check's write is its first.
    it->second.changed = false;
    it->second.written = 0;
    return true;
  }
  armed_.erase(it);
  return false;
}

bool TitleHistoryMemory::should_send(TabId tab, const std::string& url, const std::string& title) {
  auto it = pairs_.find(tab);
  if (it != pairs_.end()) {
    // Only an exact repeat of the tab's last address and title is held back; a change in either is
    // sent.
    if (it->second.first == url && it->second.second == title) return false;
    it->second = {url, title};
    return true;
  }
  // When full, the whole memory is emptied instead of one entry. The cost is small: a pair sent
  // before may be sent once more. A tab already known is updated above and never causes this.
  if (pairs_.size() >= kMaxTabs) pairs_.clear();
  pairs_.emplace(tab, std::pair{url, title});
  return true;
}

}  // namespace quorvel::chrome
