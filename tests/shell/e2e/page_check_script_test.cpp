// The privacy check that every sent page goes through, in a real WebKitGTK view on loopback pages: password
// and one-time-code fields in the document, in open shadow roots and in frames of the same origin (not in
// frames of another), and the limits of 10,000 elements in one root and 32 roots.
#include "handoff/send.h"
#include "shell/core/glue.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::shell {
namespace {

using webview::test::page;
using webview::test::wait_until;

// The fixture adds nothing of its own: the server, the view builder and the script evaluation that
// the test uses come from ViewTest.
class PageCheckScriptTest : public webview::test::ViewTest {};

TEST_F(PageCheckScriptTest, WhatKeepsAPageHere) {
  const std::string form = "<form><input type=password></form>";
  server_.route("/form", {.body = page("Form", form)});
  server_.route("/plain", {.body = page("Plain", "<p>Nothing to hide.</p>")});
  const std::string plain_frame = "<iframe src=\"" + server_.url("/plain") + "\"></iframe>";
  // Gives a script that hangs the wanted number of open shadow roots on new divs, with the inner
  // markup in the first and the rest empty. The markup is dumped as JSON so that its quotes
  // survive inside the script. The document is itself a root, so 31 here makes 32 in all.
  auto shadow = [](int roots, const std::string& inner) {
    return "<script>for (let i = 0; i < " + std::to_string(roots) +
           "; i++) { const d = document.createElement('div'); document.body.append(d);"
           " d.attachShadow({mode: 'open'}).innerHTML = i === 0 ? " + base::json(inner).dump() + " : ''; }</script>";
  };
  // Tops the page up to an exact total. The elements already parsed, this script's own included,
  // are subtracted once before the loop: with 5 present, a total of 10,000 appends 9,995. Markup
  // parsed after the script would push the page over the total.
  auto elements = [](int total) {
    return "<script>for (let n = " + std::to_string(total) +
           " - document.querySelectorAll('*').length; n > 0; n--) document.body.append(document.createElement('i'));</script>";
  };
  struct Case {
    const char* name;
    std::string body;
    // True also where a limit is passed, though such a page holds no field to find.
    bool blocked;
  } cases[] = {
      {"a plain page", "<p>Some news.</p>", false},
      {"a password field", form, true},
      {"a one-time-code field", "<input autocomplete=\"one-time-code\">", true},
      // The type is matched as the selector matches it, whatever its case.
      {"a password field typed in capitals", "<input type=PASSWORD>", true},
      {"fields that are neither", "<input type=text><input type=search autocomplete=\"username\">", false},
      {"a one-time-code field in an open shadow root", shadow(1, "<input autocomplete=\"one-time-code\">"), true},
      {"a password field in an open shadow root", shadow(1, form), true},
      {"a closed shadow root is not seen",
       "<script>document.body.append(document.createElement('div'));"
       "document.body.lastChild.attachShadow({mode: 'closed'}).innerHTML = '<input type=password>';</script>",
       false},
      {"a frame of the same origin", "<iframe src=\"" + server_.url("/form") + "\"></iframe>", true},
      {"a frame of another origin", "<iframe src=\"" + server_.other_origin_url("/form") + "\"></iframe>", false},
      {"10,000 elements", elements(10000), false},
      {"10,001 elements", elements(10001), true},
      {"32 roots", shadow(31, ""), false},
      {"33 roots", shadow(32, ""), true},
      // Frames count among the roots as shadow roots do.
      {"32 roots with a frame among them", plain_frame + shadow(30, ""), false},
      {"33 roots with a frame among them", plain_frame + shadow(31, ""), true},
  };
  // A path for each case, so the address in an answer tells which page was checked.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/case" + std::to_string(n++);
    server_.route(path, {.body = page("Case", c.body)});
    bool finished = false;
    webview::WebViewBuilder builder;
    builder.set_url(server_.url(path)).set_load_event_handler([&](webview::LoadEvent e, const std::string&) {
      if (e == webview::LoadEvent::Finished) finished = true;
    });
    auto view = build(builder);
    ASSERT_TRUE(wait_until([&] { return finished; })) << c.name;
    // The value comes back as JSON, hence the inner quotes. A complete document has its frames
    // loaded too, so the check can look into them.
    ASSERT_TRUE(wait_until([&] { return eval(view, "document.readyState") == "\"complete\""; })) << c.name;
    // The outer optional says that an answer has come, the inner result whether the script
    // succeeded; a failure is reported by the assertion on the parsed value below.
    std::optional<base::Result<std::string>> got;
    call_async_js_in_page(view, handoff::kPageCheckScript, [&](base::Result<std::string> r) { got = std::move(r); });
    ASSERT_TRUE(wait_until([&] { return got.has_value(); })) << c.name;
    auto value = handoff::page_check_value(*got);
    ASSERT_TRUE(value) << c.name << ": " << value.error().to_string();
    EXPECT_EQ((*value)["blocked"], c.blocked) << c.name;
    EXPECT_EQ((*value)["url"], server_.url(path)) << c.name;
    EXPECT_TRUE((*value)["fraction"].is_number()) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::shell
