// The browser's keys in the address field, pressed as a person presses them: Ctrl+Shift+U mutes the tab
// (GTK's Unicode entry never starts there), the emoji chooser's keys open nothing, and after typing and one
// Escape (which closes the suggestions) Ctrl+L selects the whole address again. In English and German.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kQuayPage{60, 140, 90};

struct AddressWords {
  const char* tag;
  const char* muted;  // the notice of a muted tab
};

const AddressWords kAddressWords[] = {{"en", "Tab muted."}, {"de", "Tab stummgeschaltet."}};

class AddressKeys : public Walk, public ::testing::WithParamInterface<AddressWords> {
 protected:
  void open_page() {
    server.route("/quay", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Quay", kQuayPage), "text/html"); });
    in_language(GetParam().tag);
    if (HasFatalFailure()) return;
    start();
    if (IsSkipped() || HasFatalFailure()) return;
    locate();
    std::size_t mark = b->messages().size();
    go(server.url("/quay"));
    ASSERT_TRUE(gate_state("open", server.url("/quay"), mark));
    ASSERT_TRUE(shows(page_shows("quay", kQuayPage), kQuayPage));
  }
  std::string address_value() {
    auto v = b->eval_json("JSON.stringify(document.getElementById('address').value)");
    return v.is_string() ? v.get<std::string>() : "";
  }
  // The keyboard is in the chrome's address field and the whole address is selected.
  bool address_selected() {
    return b->eval("(() => { const a = document.getElementById('address'); return document.hasFocus() &&"
                   " document.activeElement === a && a.value.length > 0 && a.selectionStart === 0 &&"
                   " a.selectionEnd === a.value.length; })()") == "true";
  }
};

TEST_P(AddressKeys, CtrlShiftUInTheAddressFieldMutesTheTab) {
  open_page();
  if (IsSkipped() || HasFatalFailure()) return;
  click("document.getElementById('address')");
  key("ctrl+a");
  type("abc");
  ASSERT_TRUE(eventually([&] { return address_value() == "abc"; })) << address_value();
  key("ctrl+shift+u");
  EXPECT_TRUE(eventually_drawn("document.querySelector('#toastRoot .toast:last-child .toast-text')",
                               [&](const std::string& t) { return t == GetParam().muted; }))
      << "the tab is muted: " << drawn_text("document.querySelector('#toastRoot .toast:last-child .toast-text')");
  // No Unicode entry took over: the next letter is typed as it is.
  type("d");
  EXPECT_TRUE(eventually([&] { return address_value() == "abcd"; })) << address_value();
}

TEST_P(AddressKeys, AfterTypingAndOneEscapeCtrlLSelectsTheAddress) {
  open_page();
  if (IsSkipped() || HasFatalFailure()) return;
  click("document.getElementById('address')");
  key("ctrl+a");
  type("harbour");
  ASSERT_TRUE(eventually([&] { return b->eval("!document.getElementById('commandBar').hidden") == "true"; }))
      << "the suggestions are open";
  key("Escape");
  ASSERT_TRUE(eventually([&] { return b->eval("document.getElementById('commandBar').hidden") == "true"; }))
      << "one Escape closes the suggestions";
  key("ctrl+l");
  EXPECT_TRUE(eventually([&] { return address_selected(); })) << "Ctrl+L selects the address: " << address_value();
  // Typing now replaces it.
  type("ferry");
  EXPECT_TRUE(eventually([&] { return address_value() == "ferry"; })) << address_value();
}

// Ctrl+. and Ctrl+; (the engine's keys for GTK's emoji chooser) open nothing over the address field: the
// letters typed next are in the field, as they are after any key the browser does not use.
TEST_P(AddressKeys, KeysOfTheEmojiChooserLeaveTypingInTheAddressField) {
  open_page();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* combo : {"ctrl+period", "ctrl+semicolon", "ctrl+shift+period"}) {
    SCOPED_TRACE(combo);
    click("document.getElementById('address')");
    key("ctrl+a");
    type("ab");
    ASSERT_TRUE(eventually([&] { return address_value() == "ab"; })) << address_value();
    const int windows = input->visible_windows();
    key(combo);
    type("cd");
    EXPECT_TRUE(eventually([&] { return address_value() == "abcd"; })) << "typing went elsewhere: " << address_value();
    EXPECT_EQ(input->visible_windows(), windows) << "a pop-over opened";
    if (input->visible_windows() > windows) key("Escape");
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, AddressKeys, ::testing::ValuesIn(kAddressWords),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace quorvel::shell::test
