#include "tabs/navigate.h"

#include <cstdio>

#include "chrome/address_text.h"
#include "text/unicode.h"

namespace quorvel::tabs {

std::optional<OpenDisposition> parse_open_target(const std::optional<std::string>& where) {
  if (!where || *where == "current") return OpenDisposition::CurrentTab;
  if (*where == "new_tab") return OpenDisposition::NewTab;
  if (*where == "new_background_tab") return OpenDisposition::NewBackgroundTab;
  if (*where == "new_private_tab") return OpenDisposition::NewPrivateTab;
  return std::nullopt;
}

std::optional<NavTransition> parse_nav_transition(const std::optional<std::string>& transition) {
  if (!transition || *transition == "typed") return NavTransition::Typed;
  if (*transition == "link") return NavTransition::Link;
  if (*transition == "bookmark") return NavTransition::Bookmark;
  if (*transition == "history") return NavTransition::History;
  return std::nullopt;
}

void navigate_command(TabModel& model, std::string_view text, const std::optional<std::string>& where,
                      const std::optional<std::string>& transition) {
  auto target = parse_open_target(where);
  auto how = parse_nav_transition(transition);
  if (!target || !how) {
    std::fprintf(stderr, "ignored navigate: unknown target or transition\n");
    return;
  }
  std::string trimmed(text::trim_white_space(text));
  if (trimmed.size() > kMaxTypedTextBytes) return;
  std::string lower = trimmed;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "about:blank" || lower == "about:newtab" || lower == "about:home") {
    model.open_url_in_new_tab(*target);
    return;
  }
  const app::Settings& s = model.host().settings();
  std::string address = chrome::address_or_search(trimmed, s.search_engine, s.custom_search_url);
  // The keyboard goes to the page unless the person typed on in the chrome since the Enter (a busy machine
  // answers late): their keys stay where they press them.
  if (model.open_url(address, *target, *how) && !model.host().chrome_typed_on()) model.focus_active_tab();
}

}  // namespace quorvel::tabs
