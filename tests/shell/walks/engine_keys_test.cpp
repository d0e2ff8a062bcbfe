// The keys GTK and the engine act on by themselves, whatever the browser binds: caret browsing (F7), the
// context-menu key and Shift+F10, the emoji chooser, the input method's code-point entry, the menu bar's
// F10, GTK's focus key F6, Insert (overwrite in GTK's text views), and the developer tools' keys. Each is
// pressed as a person presses it, in the page, in a text field of the page where the caret blinks, and in
// the address field; Escape puts away whatever it opened. After every key the browser is alive and its chrome answers, and after
// the walk the address field takes typing and opens a page that is drawn. One browser for the table.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kFieldPage{230, 200, 60}, kAfterKeys{40, 70, 200};

// Keys pressed twice are toggles (caret browsing, the developer tools): the second press puts the state
// back, so every place starts as the one before.
struct EngineKey {
  const char* combo;
  bool toggle;
};
constexpr EngineKey kEngineKeys[] = {
    {"F7", true},           {"Menu", false}, {"shift+F10", false}, {"ctrl+period", false}, {"ctrl+shift+u", false},
    {"F10", false},         {"F6", false},   {"Insert", true},     {"F12", true},          {"ctrl+shift+c", true},
};

class EngineKeys : public Walk {
 protected:
  // Whether the browser's process is still there: a crash reads as its exit, not as a slow answer.
  bool alive() {
    if (b->process().err_so_far().find("ERROR") != std::string::npos) return false;
    return b->eval("1") == "1";
  }
  void into_page() {
    auto a = page_area();
    ASSERT_TRUE(input->click((a[0] + a[2]) / 2, (3 * a[1] + a[3]) / 4));
    ASSERT_TRUE(eventually([&] { return b->eval("document.hasFocus()") == "false"; })) << "the page took the keyboard";
  }
  // The page's text field, clicked where it is drawn (found once per page: the keys move nothing above
  // it): its caret blinks.
  void into_field() {
    if (field_.first < 0) {
      auto xy = b->eval_json("JSON.stringify(null)");
      std::string at;
      ASSERT_TRUE(eventually([&] {
        at = b->page_eval("(() => { const r = document.getElementById('note').getBoundingClientRect();"
                          " return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]); })()");
        auto outer = base::json::parse(at, nullptr, false);
        xy = outer.is_string() ? base::json::parse(outer.get<std::string>(), nullptr, false) : outer;
        return xy.is_array();
      })) << at;
      auto a = page_area();
      field_ = {a[0] + xy[0].get<int>(), a[1] + xy[1].get<int>()};
    }
    ASSERT_TRUE(input->click(field_.first, field_.second));
    ASSERT_TRUE(eventually([&] { return b->page_eval("document.activeElement && document.activeElement.id") == "\"note\""; }))
        << "the field took the keyboard";
  }
  std::pair<int, int> field_{-1, -1};
  void walk_keys(const std::string& where, const std::function<void()>& reach) {
    for (const auto& k : kEngineKeys) {
      SCOPED_TRACE(std::string(k.combo) + " " + where);
      reach();
      if (HasFatalFailure()) return;
      for (int press = 0; press < (k.toggle ? 2 : 1); ++press) {
        key(k.combo);
        ASSERT_TRUE(alive()) << k.combo << " " << where << " ended the browser: " << b->process().err_so_far();
      }
      key("Escape");
      key("Escape");
      ASSERT_TRUE(alive()) << k.combo << " " << where << ", then Escape: " << b->process().err_so_far();
    }
  }
};

TEST_F(EngineKeys, EveryKeyTheEngineOrGTKTakesLeavesTheBrowserAnswering) {
  server.route("/field", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(
        200,
        colour_page("Field", kFieldPage,
                    "Notes for the trip.</p><p><input id=note value=\"the ferry leaves at nine\" "
                    "style=\"font-size:28px;width:600px\"><textarea id=more rows=3 cols=40>and comes back at six</textarea>"),
        "text/html");
  });
  server.route("/after", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("After", kAfterKeys), "text/html"); });
  allow_developer_tools();
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();

  const std::pair<const char*, std::function<void()>> places[] = {
      {"in the page", [&] { into_page(); }},
      {"in a field of the page", [&] { into_field(); }},
      {"in the address field", [&] { focus_address(); }},
  };
  std::size_t mark = b->messages().size();
  go(server.url("/field"));
  ASSERT_TRUE(gate_state("open", server.url("/field"), mark)) << b->process().err_so_far();
  ASSERT_TRUE(shows(page_shows("field", kFieldPage), kFieldPage));
  for (const auto& [where, reach] : places) {
    walk_keys(where, reach);
    if (HasFatalFailure()) return;
  }
  // The person goes on: the address field takes typing and the page it opens is drawn.
  mark = b->messages().size();
  go(server.url("/after"));
  ASSERT_TRUE(gate_state("open", server.url("/after"), mark))
      << "typed after the keys: the field holds " << b->eval("document.getElementById('address').value");
  ASSERT_TRUE(shows(page_shows("after", kAfterKeys), kAfterKeys)) << "drawn after the keys";
  EXPECT_EQ(b->process().err_so_far().find("CRITICAL"), std::string::npos) << b->process().err_so_far();
}

}  // namespace
}  // namespace quorvel::shell::test
