// The agent's page bridge in real pages: the snapshot's lines, refs and limits, what it leaves out and what
// it never shows (a password's value), the action checks, and the page ruler reading refs through it.
#include <gtest/gtest.h>

#include "agent/scripts.h"
#include "app/once_values.h"
#include "page_view_test.h"

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;

// Builds the page that the first test reads, one fragment for each thing the snapshot must write
// or drop. The caller gives the second frame's address and has to route /frame itself before
// opening the page, since the first frame loads that path from the page's own server.
std::string snapshot_page(const std::string& cross_origin_frame) {
  std::string options;
  // Thirty options are more than the 25 that the snapshot lists, so the shortening of long lists
  // can be seen.
  for (int i = 1; i <= 30; ++i) options += "<option value=v" + std::to_string(i) + ">Option " + std::to_string(i) + "</option>";
  return "<!doctype html><html lang=en><head><title>Snap</title></head><body>"
         "<nav aria-label=Top><a id=other href='/other'>Other page</a></nav>"
         "<main><h1>Heading</h1><button id=first>First</button><button id=signin>Sign in</button>"
         "<div hidden><button>HiddenAttr</button></div><div style='display:none'><button>NoDisplay</button></div>"
         "<div aria-hidden=true><button>AriaHidden</button></div><dialog><button>InDialog</button></dialog>"
         "<div inert><button>Inert</button></div>"
         "<ul><li hidden>gone</li></ul><span>Label:</span>"
         "<input type=password id=pw value='hunter2secret'>"
         "<select id=many>" + options + "</select>"
         "<div id=host></div>"
         "<iframe id=same src='/frame' title=Same></iframe>"
         "<iframe id=cross src='" + cross_origin_frame + "' title=Cross></iframe>"
         "</main>"
         "<script>document.getElementById('host').attachShadow({mode:'open'}).innerHTML='<button>Shadowed</button>';"
         "</script></body></html>";
}

class AgentBridge : public PageViewTest {
 protected:
  // Calls `expression` on the bridge object A, sending the bridge along.
  agent::CommandResult call(webview::WebView& v, const std::string& expression, bool install = true) {
    // Parsing is told not to throw, so an answer that is not JSON becomes a discarded value and
    // goes through parse_script_result like any other answer. With install false the script relies
    // on a bridge that an earlier call left in the page.
    auto text = base::json::parse(eval(v, agent::bridge_call_script(install, expression)), nullptr, false);
    return agent::parse_script_result(text);
  }
  // For calls that must succeed. A failure is recorded with the bridge's error text, and the test
  // goes on with a null value, so the checks that follow may fail as well; the first message is
  // the one to read.
  base::json ok(webview::WebView& v, const std::string& expression) {
    auto r = call(v, expression);
    EXPECT_TRUE(r.has_value()) << expression << ": " << (r ? "" : r.error());
    return r ? *r : base::json();
  }
  // For calls that must be refused. A call that succeeds returns its answer behind the word
  // "answered", so a comparison with the expected error fails and prints what came back.
  std::string error(webview::WebView& v, const std::string& expression) {
    auto r = call(v, expression);
    return r ? "answered " + r->dump() : r.error();
  }
  // The ref on the first snapshot line that holds `text`.
  static std::string ref_on_line(const std::string& snapshot, const std::string& text) {
    // The search goes back from the text to the start of its line and then forward to the ref,
    // because the text may stand after the ref, as [type=password] does. The line asked for must
    // carry a ref, since the forward search does not end at the line break.
    const auto at = snapshot.find(text);
    if (at == std::string::npos) return "";
    const auto start = snapshot.rfind('\n', at);
    const auto ref = snapshot.find("[ref=", start == std::string::npos ? 0 : start);
    if (ref == std::string::npos) return "";
    // The five skipped characters are "[ref=", so a line with [ref=e12] gives e12.
    return snapshot.substr(ref + 5, snapshot.find(']', ref) - ref - 5);
  }
};

TEST_F(AgentBridge, SnapshotWritesWhatIsShownAndNothingElse) {
  server_.route("/frame", test::Reply{.body = "<button>InFrame</button>"});
  std::string cross = server_.url("/frame");
  // Both names reach the same test server, but a different host makes a different origin, so the
  // page's scripts cannot enter this frame. The 9 is the length of 127.0.0.1.
  cross.replace(cross.find("127.0.0.1"), 9, "localhost");
  auto& v = open("/snap", snapshot_page(cross));
  // The frame loads on its own schedule, and a snapshot taken too early would lack its button.
  // eval answers in JSON, hence the quotes inside the expected string.
  ASSERT_TRUE(test::wait_until([&] { return eval(v, "document.getElementById('same').contentDocument.body.innerText") == "\"InFrame\""; }));
  // The secret is looked for in the whole raw answer, before any parsing, so a leak in the record
  // beside the outline would be caught too.
  const std::string raw = eval(v, agent::bridge_call_script(true, "A.snapshot({})"));
  EXPECT_EQ(raw.find("hunter2secret"), std::string::npos) << "a password's value never leaves the page";
  base::json s = ok(v, "A.snapshot({})");
  const std::string text = s.value("snapshot", "");
  EXPECT_NE(text.find("- navigation \"Top\":\n  - link \"Other page\" [ref="), std::string::npos) << text;
  EXPECT_NE(text.find("heading \"Heading\" [level=1]"), std::string::npos) << text;
  EXPECT_NE(text.find("button \"Sign in\" [ref="), std::string::npos) << text;
  EXPECT_NE(text.find("textbox [ref=") , std::string::npos);
  EXPECT_NE(text.find("[type=password]: [password]"), std::string::npos) << text;
  // The page has 30 options and 25 are written, which leaves 5 for the closing note. The two
  // checks after this one fix the border from both sides: option 25 is followed by a comma and
  // option 26 is absent.
  EXPECT_NE(text.find(", …5 more]"), std::string::npos) << "25 of 30 options are listed: " << text;
  EXPECT_NE(text.find("Option 25,"), std::string::npos);
  EXPECT_EQ(text.find("Option 26,"), std::string::npos);
  EXPECT_NE(text.find("button \"Shadowed\""), std::string::npos) << "open shadow roots are walked";
  EXPECT_NE(text.find("button \"InFrame\""), std::string::npos) << "same-origin frames are walked";
  EXPECT_NE(text.find("button \"Inert\" [ref=e"), std::string::npos);
  EXPECT_NE(text.find("[disabled]"), std::string::npos) << "inside inert is disabled";
  // Each word stands for another way of being hidden: the hidden attribute, display none,
  // aria-hidden and a dialog that is not open. The last two entries belong together, as a list
  // whose only item is hidden must not leave an empty list line behind.
  for (const char* left_out : {"HiddenAttr", "NoDisplay", "AriaHidden", "InDialog", "gone", "- list"}) {
    EXPECT_EQ(text.find(left_out), std::string::npos) << left_out << " in " << text;
  }
  EXPECT_NE(text.find("- text: Label:\n"), std::string::npos) << "a text ending in a colon is a text line: " << text;
  // The frame from the page's own origin counts as accessible, and the one reached through
  // localhost as unavailable.
  EXPECT_EQ(s["context"]["frames"], (base::json{{"accessible", 1}, {"unavailable", 1}}));
  EXPECT_EQ(s["context"]["language"], "en");
  EXPECT_EQ(s["truncated"], false);
  EXPECT_TRUE(s["dialogs"].is_array());

  // Refs stay with their elements; a second installation keeps them and the document id.
  const std::string signin = ref_on_line(text, "\"Sign in\"");
  ASSERT_FALSE(signin.empty());
  // The removed button stands before "Sign in", so refs handed out by position would move up by
  // one here. An unchanged ref shows that it belongs to the element.
  eval(v, "document.getElementById('first').remove()");
  base::json again = ok(v, "A.snapshot({})");
  EXPECT_EQ(ref_on_line(again["snapshot"], "\"Sign in\""), signin);
  EXPECT_EQ(again["document_id"], s["document_id"]);
  EXPECT_EQ(ok(v, "A.hasRef(" + base::json(signin).dump() + ")"), true);

  // The ruler reads the same refs and document id through the bridge (it stays off pages with a password
  // field).
  eval(v, "document.getElementById('pw').remove()");
  base::json inspected = run(v, ruler_script({{"op", "inspect"}, {"ref", signin}}));
  EXPECT_FALSE(inspected.contains("code")) << inspected;
  EXPECT_EQ(inspected["document_id"], s["document_id"]);

  // A new document numbers from e1 again; the old ref is gone for the bridge and the ruler.
  eval(v, "location.reload()");
  // Calls may fail while the page is being replaced, so a failed call only means another try. A
  // changed document id shows that the new document is there, and the ready state that its
  // elements have been parsed.
  ASSERT_TRUE(test::wait_until([&] {
    auto id = call(v, "A.documentId()");
    return id && *id != s["document_id"] && eval(v, "document.readyState") == "\"complete\"";
  }));
  // The old ref is tried before the new document has had a snapshot. Numbering starts again at e1,
  // so after a snapshot the same ref could name some other element and the call would no longer be
  // refused.
  EXPECT_EQ(error(v, "A.click(" + base::json(signin).dump() + ")"),
            "No element with ref " + signin + ". Take a new snapshot; the page may have changed.");
  eval(v, "document.getElementById('pw').remove()");
  EXPECT_EQ(run(v, ruler_script({{"op", "inspect"}, {"ref", signin}}))["code"], "STALE_REF");
  // The link in the navigation block is the first element of the page that gets a ref, which makes
  // it e1.
  EXPECT_EQ(ref_on_line(ok(v, "A.snapshot({})")["snapshot"], "\"Other page\""), "e1");
}

// The answer that carries the outline as its own JSON string holds the same record and outline, byte for
// byte; a text cut inside a surrogate pair still makes a string that strict readers accept.
TEST_F(AgentBridge, TheSplitAnswerCarriesTheSameOutline) {
  // The text mixes what an encoder can get wrong: two-, three- and four-byte UTF-8, quotes, a
  // backslash, a tab and a line break.
  auto& v = open("/split", "<!doctype html><title>Split</title><body><h1>Gro\xC3\x9F\xE2\x80\x94 \"quoted\" \\ back</h1>"
                           "<p>tab\tand\nline</p><button>\xF0\x9F\x98\x80 smile</button><input value='a\"b'></body>");
  const std::string options = R"({"maxChars":400000})";
  auto split = [&](bool install, const std::string& given) {
    // The body is a list of statements, so it needs a function around it to return a value. The
    // page returns a string and eval writes that as JSON, so one layer is parsed away before the
    // split answer is taken apart.
    const std::string raw = eval(v, "(() => { " + agent::bridge_split_snapshot_body(install, given) + " })()");
    return agent::take_split_snapshot(base::json::parse(raw).get<std::string>());
  };
  // The first round sends the bridge along; the second leaves it out and has to work with the one
  // already in the page.
  for (bool install : {true, false}) {
    auto taken = split(install, options);
    ASSERT_TRUE(taken.has_value()) << taken.error();
    base::json whole = ok(v, "A.snapshot(" + options + ")");
    // snapshot_json is still JSON text, not the outline itself, so it is parsed before it is
    // compared with the outline of the whole answer.
    EXPECT_EQ(base::json::parse(taken->snapshot_json), whole["snapshot"]);
    // The outline escapes names by its own rule, apart from any JSON around it: a quote in the
    // heading gets a backslash before it, and a single backslash is written as two.
    EXPECT_NE(whole["snapshot"].get<std::string>().find("heading \"Gro\xC3\x9F\xE2\x80\x94 \\\"quoted\\\" \\\\ back\" [level=1]"),
              std::string::npos) << whole["snapshot"];
    whole.erase("snapshot");
    // The two answers come from separate runs, so their elapsed times may differ. All other fields
    // of the record have to be equal.
    for (auto* record : {&whole, &taken->record}) (*record)["context"]["stats"].erase("elapsed_ms");
    EXPECT_EQ(taken->record, whole);
  }
  // The paragraph has 398 + 2 + 1 = 401 UTF-16 units, as the emoji takes two. The expected line
  // keeps 399 of them and adds an ellipsis, so the cut falls between the halves of the emoji, and
  // the lone first half must arrive as U+FFFD, the bytes EF BF BD.
  eval(v, "document.body.append(Object.assign(document.createElement('p'), {textContent: 'x'.repeat(398) + '\\u{1F600}y'}))");
  auto cut = split(false, options);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_NE(base::json::parse(cut->snapshot_json).get<std::string>().find("- text: " + std::string(398, 'x') + "\xEF\xBF\xBD\xE2\x80\xA6"),
            std::string::npos) << cut->snapshot_json;
  // The getter throws as soon as the options are read. The error's own message must come back
  // through the split answer, just as the outline does.
  auto refused = split(false, R"({get maxChars() { throw new Error("No options."); }})");
  EXPECT_EQ(refused ? std::string("answered") : refused.error(), "No options.");
}

TEST_F(AgentBridge, SnapshotLimitsAndViewport) {
  std::string buttons;
  // A line for one of these buttons takes about 75 characters, so 6000 of them come to roughly
  // 450000. That is above the highest limit of 400000, and so each limit below really cuts the
  // outline.
  for (int i = 0; i < 6000; ++i) buttons += "<button>Button number " + std::to_string(i) + " with a label long enough to fill</button>";
  auto& v = open("/many", "<!doctype html><body><button>Top button</button>"
                          "<nav style='margin-top:3000px' aria-label=Far><a href='/x'>Far link</a></nav>" + buttons + "</body>");
  // Each pair holds the value asked for and the limit that applies: 0 gives 30000, 1000 is raised
  // to 2000, and 10000000 is lowered to 400000.
  const std::pair<int64_t, int64_t> limits[] = {{0, 30000}, {1000, 2000}, {10000000, 400000}};
  for (const auto& [asked, limit] : limits) {
    base::json s = ok(v, "A.snapshot({maxChars: " + std::to_string(asked) + "})");
    const int64_t chars = s["context"]["stats"]["chars"];
    EXPECT_LE(chars, limit) << asked;
    // Lines here are shorter than 100 characters, so an outline that stops for lack of room ends
    // less than 100 below its limit. A larger gap would mean that it stopped too early.
    EXPECT_GT(chars, limit - 100) << asked;
    EXPECT_EQ(s["truncated"], true) << asked;
  }
  // The margin of 3000 pixels pushes the link, and all the numbered buttons after it, below the
  // visible part. Without truncation at the default limit, it follows that elements out of view do
  // not use up the room.
  base::json vp = ok(v, "A.snapshot({viewport: true})");
  const std::string text = vp["snapshot"];
  EXPECT_NE(text.find("button \"Top button\""), std::string::npos) << text;
  EXPECT_EQ(text.find("Far link"), std::string::npos) << "an off-screen link is left out";
  EXPECT_EQ(text.find("Button number 5999"), std::string::npos);
  EXPECT_EQ(vp["truncated"], false);
}

// The snapshot takes an element the engine calls shown (a box, visible) as not hidden without reading its
// computed style; on awkward elements that must agree with the full rule.
TEST_F(AgentBridge, ShownElementsPassTheFullHiddenRule) {
  // These elements have boxes, styles and visibility that do not go together in the usual way:
  // display contents without a box, a visible child in a hidden parent, a box of zero size,
  // skipped content, a light child without a slot, and a closed dialog that a style gives a box.
  auto& v = open("/shown",
                 "<!doctype html><body><div id=a><span id=empty></span><a id=bare></a><span id=blank> </span><br id=br>"
                 "<wbr id=wbr></div><div id=contents style='display:contents'><b id=inside>in</b></div>"
                 "<details id=closed><summary id=sum>More</summary><p id=folded>folded</p></details>"
                 "<table><colgroup id=cg><col id=col></colgroup><tr id=tr><td id=td></td></tr></table>"
                 "<map name=m><area id=area href='/x'></map><div id=cv style='content-visibility:hidden'><i id=skipped>x</i></div>"
                 "<div style='visibility:hidden'><span id=back style='visibility:visible'>back</span></div>"
                 "<div id=zero style='width:0;height:0;overflow:hidden'><u id=clipped>c</u></div>"
                 "<select><option id=opt>o</option></select><datalist><option id=listed>l</option></datalist>"
                 "<dialog id=shut style='display:block'>shut</dialog><dialog id=shown open>open</dialog>"
                 "<div id=host><span id=unslotted>u</span><em id=slotted slot=s>s</em></div>"
                 "<script>document.getElementById('host').attachShadow({mode:'open'}).innerHTML="
                 "'<slot name=s></slot><span id=deep>deep</span>';</script></body>");
  // The script applies the full rule to each element that checkVisibility calls shown, in the
  // document and in the shadow root, passing over WBR. The rule may call such an element hidden
  // only if it is a closed dialog; other differences are listed by tag and id, so a failure names
  // the element.
  const std::string mismatches = eval(v, R"((() => {
    const shown = { visibilityProperty: true };
    const hidden = (el) => {
      const s = getComputedStyle(el);
      if (s.display === "none" || s.visibility === "hidden" || s.visibility === "collapse") return true;
      if (el.tagName === "DIALOG" && !el.open) return true;
      if ((el.tagName === "OPTION" || el.tagName === "OPTGROUP") && el.closest("select")) return false;
      return el.getClientRects().length === 0 && s.display !== "contents";
    };
    const bad = [];
    for (const root of [document, document.getElementById("host").shadowRoot]) {
      for (const el of root.querySelectorAll("*")) {
        if (el.tagName === "WBR" || !el.checkVisibility(shown)) continue;
        if (hidden(el) !== (el.tagName === "DIALOG" && !el.open)) bad.push(el.tagName + "#" + el.id);
      }
    }
    return bad.join(" ");
  })())");
  EXPECT_EQ(mismatches, "\"\"");
  const std::string text = ok(v, "A.snapshot({})").value("snapshot", "");
  // The closed dialog is the one exception in the script above: the engine shows it, because of
  // its display style, and yet the snapshot must leave it out. The open dialog beside it has to
  // appear.
  EXPECT_EQ(text.find("shut"), std::string::npos) << "a closed dialog stays out even with a box: " << text;
  EXPECT_NE(text.find("dialog:\n  - text: open"), std::string::npos) << text;
}

// Names that come from an element's text are read from the text node itself where a chain of single
// children leads to one, and an inert ancestor is carried down the walk: both must give what the rendered
// text and the ancestors' inert attribute give, on children that are hidden, transformed, masked, clipped,
// boxless, replaced or shadow hosts, through nested lists, shadow roots and frames.
TEST_F(AgentBridge, TextNamesAndInertMatchTheRenderedRule) {
  server_.route("/chain-frame", test::Reply{.body = "<!doctype html><body><div role=button data-case><span><b>framed</b></span></div>"
                                                    "<div inert><div role=button data-case><i>framed inert</i></div></div></body>"});
  // Each entry becomes the content of one button. Some are plain chains down to one text node; in
  // others the node and the rendered text differ, as with "upper", which renders as UPPER. For
  // "gone" the rendered text is empty, so the name falls back to the text content. Names must stay
  // distinct, since lines are looked up by name.
  const std::string cases[] = {
      "<a href='#'>linked</a>",
      " <span> <b>spaced deep</b> </span> <!-- note --> ",
      "<span style='text-transform:uppercase'>upper</span>",
      "<span style='text-transform:capitalize'><i>inherited capitals</i></span>",
      "<span style='-webkit-text-security:disc'>masked</span>",
      "<span style='display:none'>gone</span>",
      "<span style='visibility:hidden'>ghost</span>",
      "<span style='display:contents'><b>boxless</b></span>",
      "<div style='height:0;overflow:hidden'>clipped</div>",
      "<div style='width:0;height:0;overflow:hidden'><span>clipped child</span></div>plus",
      "<div style='height:0;overflow-y:hidden'>clipped down</div>",
      "<div style='width:0;overflow-x:hidden'><span>clipped across</span></div>",
      "<span style='display:inline-block'>inline block</span>",
      "<span style='white-space:pre'>  pre   kept  </span>",
      "<pre>pre\n  block</pre>",
      "<b>one</b><br><b>two</b>",
      "<span>a</span><span>b</span>",
      "<b>bold</b>tail",
      "<textarea>typed</textarea>",
      "<select><option>opt</option></select>",
      "<span hidden>attr hidden</span>",
      "<ul><li><a href='#'>nested item</a></li></ul>",
      "<p>para</p>",
      "<span id=shadowhost>light</span>",
      "<span id=slothost>slotted</span>",
      "<div inert><span>inside inert</span></div>",
  };
  std::string body = "<!doctype html><body><div id=plain>";
  for (const auto& c : cases) body += "<div role=button data-case>" + c + "</div>";
  // The nested items show that an item's name takes in the lists below it: the outermost one is
  // expected as "first second third" and the next as "second third". The remaining parts put
  // uppercase, masking and inert on an ancestor or on the button itself, not on its content.
  body += "</div><ul><li><a href='#'>first</a><ul><li><a href='#'>second</a><ul><li><span><a href='#'>third</a></span></li>"
          "</ul></li></ul></li></ul><ul><li style='text-transform:uppercase'><span role=button data-case><b>loud</b></span></li>"
          "</ul><div role=button data-case style='-webkit-text-security:disc'>masked itself</div><div inert><span><div role=button data-case><b>under inert</b></div></span></div>"
          "<div id=inerthost inert></div><div id=texthost></div><iframe id=f src='/chain-frame'></iframe>"
          "<script>"
          "document.getElementById('shadowhost').attachShadow({mode:'open'}).innerHTML='<b>shadow text</b>';"
          "document.getElementById('slothost').attachShadow({mode:'open'}).innerHTML='<b>before </b><slot></slot>';"
          "document.getElementById('inerthost').attachShadow({mode:'open'}).innerHTML="
          "'<div role=button data-case><b>shadow under inert</b></div>';"
          "document.getElementById('texthost').attachShadow({mode:'open'}).innerHTML="
          "'<div role=button data-case><span style=\"text-transform:uppercase\"><i>shadow upper</i></span></div>';"
          "</script></body>";
  auto& v = open("/chains", body);
  // The frame's document has to be there before the expected lines are collected, because the
  // script below reads its elements directly.
  ASSERT_TRUE(test::wait_until([&] {
    return eval(v, "document.getElementById('f').contentDocument.querySelector('[data-case]') !== null") == "true";
  }));
  // What the rule gives when every name is taken from the rendered text and every inert ancestor is looked up.
  const std::string expected = eval(v, R"((() => {
    const squeeze = (t) => String(t == null ? "" : t).replace(/\s+/g, " ").trim();
    const cut = (s, n) => (s.length > n ? s.slice(0, n - 1) + "…" : s);
    const quote = (s) => '"' + s.replace(/\\/g, "\\\\").replace(/"/g, '\\"') + '"';
    const roots = [document, document.getElementById("inerthost").shadowRoot, document.getElementById("texthost").shadowRoot,
                   document.getElementById("f").contentDocument];
    const out = [];
    for (const root of roots) {
      for (const el of root.querySelectorAll("[data-case], li")) {
        if (el.tagName === "LI" && el.closest("[data-case]")) continue;
        // A shadow root is shown in place of its host's children, slots filled.
        const shown = el.querySelector("#shadowhost") ? "shadow text" : el.querySelector("#slothost") ? "before slotted" : null;
        const name = shown || cut(squeeze(el.innerText) || squeeze(el.textContent), el.tagName === "LI" ? 160 : 100);
        const role = el.tagName === "LI" ? "listitem" : "button";
        out.push(role + " " + quote(name) + (role === "button" ? " [ref=" : "") + "|" + (el.closest("[inert]") ? "disabled" : ""));
      }
    }
    return out;
  })())");
  const base::json wanted = base::json::parse(expected);
  // The cases, four list items and the button in the last, a masked button, one under inert, two in shadow
  // roots and two in the frame.
  ASSERT_EQ(wanted.size(), std::size(cases) + 11) << expected;
  const std::string text = ok(v, "A.snapshot({})").value("snapshot", "");
  for (const auto& w : wanted) {
    const std::string want = w.get<std::string>();
    const std::string line_start = want.substr(0, want.find('|'));
    const bool disabled = want.ends_with("|disabled");
    // The part before the bar must occur word for word after a dash. For a button it runs up to
    // "[ref=", because the number is not known in advance, and the rest of the line is then read
    // for the disabled mark.
    const auto at = text.find("- " + line_start);
    ASSERT_NE(at, std::string::npos) << line_start << " in\n" << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line.find("[disabled]") != std::string::npos, disabled) << line;
  }
}

// A snapshot reads no element's transform, masking, clipping or visibility where no style of the document
// could set them; every name must still be what the rendered text gives, and every hidden element stay out,
// wherever the style comes from: a sheet, a media or grouping rule, nesting, an imported or cross-origin
// sheet, style attributes (escaped, upper-case), a shadow root's own or adopted sheet, :host and ::slotted
// rules, a custom element's closed shadow root, an animation, a popover, a frame's sheet.
TEST_F(AgentBridge, TextNamesFollowEveryStyleSource) {
  const std::string css = ".t{text-transform:uppercase} .m{-webkit-text-security:disc} .o{width:5em;height:1em;line-height:1em;overflow:hidden}"
                          " .h{visibility:hidden}";
  // The same seven elements are built for each style source; the four arguments are attributes put
  // into the tags, for uppercase, masking, clipping and hiding. A variant can so use classes or
  // style attributes on equal markup. One ghost is hidden itself and the other by its parent.
  const auto cases = [](const std::string& t, const std::string& m, const std::string& o, const std::string& h) {
    return "<div role=button data-case><span " + t + "><b>upper one</b></span></div>"
           "<div role=button data-case " + t + ">upper itself</div>"
           "<div role=button data-case><span " + m + ">masked one</span></div>"
           "<div role=button data-case><div " + o + "><span>clipped one and the words below it</span></div></div>"
           "<div role=button data-case><span><b>plain one</b></span></div>"
           "<div role=button data-case " + h + ">ghost itself</div><div " + h + "><span role=button data-case>ghost inside</span></div>";
  };
  const std::string classes = cases("class=t", "class=m", "class=o", "class=h");
  // A JSON string is also a valid script string, so dump gives a literal with the quotes escaped.
  // The content must not hold a closing script tag, which would end the script element early.
  // Light children stay in the document and show only through a slot.
  const auto shadow = [](const std::string& inner, const std::string& light = "") {
    return "<div data-root>" + light + "</div><script>document.querySelector('[data-root]').attachShadow({mode:'open'}).innerHTML=" +
           base::json(inner).dump() + ";</script>";
  };
  server_.route("/census.css", test::Reply{.content_type = "text/css", .body = css});
  std::string framed = classes;
  // In the frame variant the outer page has the same elements without the sheet, so its ghosts are
  // visible. Other names for the frame's ghosts keep the outer ones from being taken for them.
  // Moving on by 7 skips the inserted word and the search goes on behind it.
  for (std::size_t at = 0; (at = framed.find(">ghost", at)) != std::string::npos; at += 7) framed.replace(at, 6, ">framed ghost");
  server_.route("/census-frame", test::Reply{.body = "<!doctype html><style>" + css + "</style><body>" + framed + "</body>"});
  // Through localhost the sheet belongs to another origin: the page applies it, but a script may
  // not read its rules, so the snapshot cannot tell from the rules whether they matter.
  std::string cross = server_.url("/census.css");
  cross.replace(cross.find("127.0.0.1"), 9, "localhost");
  // The two flags say what the variant must do to the page itself, uppercase a name or hide an
  // element. They are checked against the engine, so a style that never took effect cannot let its
  // variant pass unnoticed.
  struct Variant {
    std::string name, head, body;
    bool transforms, hides;
  };
  // Some variants set a property in a form that a plain search for its name would miss. In
  // te\xt-transform the escaped x is just an x to CSS, since it is no hex digit, and property
  // names ignore case. The :host and animation variants only change text, so they expect nothing
  // hidden.
  const Variant variants[] = {
      {"no style", "", classes, false, false},
      {"a sheet", "<style>" + css + "</style>", classes, true, true},
      {"a media rule", "<style>@media all{" + css + "}</style>", classes, true, true},
      {"grouping rules", "<style>@supports (color:red){@layer l{@scope (body){" + css + "}}}</style>", classes, true, true},
      {"nesting", "<style>body{color:black;" + css + "}</style>", classes, true, true},
      {"an imported sheet", "<style>@import url(/census.css);</style>", classes, true, true},
      {"a cross-origin sheet", "<link rel=stylesheet href='" + cross + "'>", classes, true, true},
      {"style attributes", "", cases("style='text-transform:uppercase'", "style='-webkit-text-security:disc'",
                                     "style='width:5em;height:1em;line-height:1em;overflow:hidden'", "style='visibility:hidden'"), true, true},
      {"escaped and upper-case attributes", "", cases("style='te\\xt-transform:uppercase'", "style='-WEBKIT-TEXT-SECURITY:disc'",
                                                      "style='width:5em;height:1em;line-height:1em;OVERFLOW:hidden'", "style='VISIBILIT\\Y:collapse'"), true, true},
      {"a shadow root's sheet", "", shadow("<style>" + css + "</style>" + classes), true, true},
      {"a shadow root's adopted sheet", "", shadow(classes) + "<script>const s = new CSSStyleSheet(); s.replaceSync(" +
                                                base::json(css).dump() + "); document.querySelector('[data-root]')"
                                                ".shadowRoot.adoptedStyleSheets = [s];</script>", true, true},
      {"the document's adopted sheet", "<script>const s = new CSSStyleSheet(); s.replaceSync(" + base::json(css).dump() +
                                           "); document.adoptedStyleSheets = [s];</script>", classes, true, true},
      {":host", "", shadow("<style>:host{text-transform:uppercase}</style><slot></slot>", classes), true, false},
      {"::slotted", "", shadow("<style>::slotted(*){text-transform:uppercase} ::slotted(.h){visibility:hidden}</style><slot></slot>", classes),
       true, true},
      {"an animation", "<style>@keyframes up{from,to{text-transform:uppercase}} .t{animation:up 1000s}</style>", classes, true, false},
      {"a custom element's closed shadow root", "", "<x-box>" + classes + "</x-box><script>document.querySelector('x-box')"
                                                    ".attachShadow({mode:'closed'}).innerHTML='<style>::slotted(*){text-transform:uppercase}"
                                                    " ::slotted(.h){visibility:hidden}</style><slot></slot>';</script>", true, true},
      {"a popover", "", "<div role=button data-case><div popover><b>in a popover</b></div></div>" + classes +
                            "<script>document.querySelector('[popover]').showPopover();</script>", false, false},
      {"a frame's sheet", "", classes + "<iframe id=f src='/census-frame'></iframe>", true, true},
  };
  for (const auto& variant : variants) {
    // The position in the table gives each variant a page address of its own.
    auto& v = open("/census" + std::to_string(&variant - variants),
                   "<!doctype html><head>" + variant.head + "</head><body>" + variant.body + "</body>");
    // Only one variant has a frame, so a page without one passes at once.
    ASSERT_TRUE(test::wait_until([&] {
      return eval(v, "!document.getElementById('f') || !!document.getElementById('f').contentDocument.querySelector('[data-case]')") == "true";
    })) << variant.name;
    // Each entry pairs the start of a button's line with whether the engine shows the element.
    // Open shadow roots are entered through their data-root hosts. The closed root needs no entry,
    // because its cases are light children of the custom element and are found in the document.
    const base::json wanted = base::json::parse(eval(v, R"((() => {
      const squeeze = (t) => String(t == null ? "" : t).replace(/\s+/g, " ").trim();
      const cut = (s, n) => (s.length > n ? s.slice(0, n - 1) + "…" : s);
      const roots = [document, ...Array.from(document.querySelectorAll("[data-root]"), (h) => h.shadowRoot)];
      if (document.getElementById("f")) roots.push(document.getElementById("f").contentDocument);
      return roots.flatMap((root) => Array.from(root.querySelectorAll("[data-case]"), (el) => [
        "button \"" + cut(squeeze(el.innerText) || squeeze(el.textContent), 100) + "\" [ref=", el.checkVisibility({ visibilityProperty: true })]));
    })())"));
    ASSERT_GE(wanted.size(), 7u) << variant.name;
    // Uppercase in the engine's own rendered text shows that the variant's style reached the page,
    // or, where the flag is false, that nothing changed the text.
    EXPECT_EQ(wanted.dump().find("UPPER ITSELF") != std::string::npos, variant.transforms) << variant.name << ": " << wanted;
    const std::string text = ok(v, "A.snapshot({})").value("snapshot", "");
    for (const auto& w : wanted) {
      const bool shown = w[1].get<bool>();
      // The check works in both directions: a shown element must have its line, and a hidden one
      // must have none under that name.
      EXPECT_EQ(text.find("- " + w[0].get<std::string>()) != std::string::npos, shown) << w << " in\n" << text << "\nunder " << variant.name;
    }
    EXPECT_EQ(wanted.dump().find("false") != std::string::npos, variant.hides) << variant.name << ": " << wanted;
  }
}

// A paragraph is one text line of its rendered text, whatever its inline content, hidden parts, generated
// content, first letter, masking or clipping make of it; the same under style sheets that add text through
// pseudo-elements (plain, inside a media rule, in a shadow tree) and under none, where the snapshot may take
// the text from the text nodes.
TEST_F(AgentBridge, ParagraphsAreWrittenAsRendered) {
  // Each case gets its index as a prefix, p0, p1 and so on, which keeps the lines distinct. The
  // checks further down name p0, p12 and p17, so new cases belong at the end of this list.
  const std::string cases[] = {
      "talks about <a href='#'>a link</a> with <em>emphasis</em> and <b><i>nesting</i></b>",
      "a <!-- note --> comment and  <span>  spaced   </span>  words",
      "broken<br>line",
      "<span hidden>hidden</span>shown",
      "<span style='display:none'>none</span>shown",
      "<span style='visibility:hidden'>ghost</span>shown",
      "x<span style='display:inline-block'>inline block</span>y",
      "x<span style='float:left'>floated</span>y",
      "x<span style='display:block'>block</span>y",
      "x<span style='display:contents'>contents</span>y",
      "x<span style='text-transform:uppercase'>upper</span>y",
      "x<span style='-webkit-text-security:disc'>masked</span>y",
      "<span class=before>generated</span> content",
      "soft\u00ADhyphen and&nbsp;&nbsp;spaces",
      "x<span style='white-space:pre'>  pre\n kept </span>y",
      "an <img alt=picture> image",
      "a <code>code</code>, <kbd>key</kbd> and <sub>sub</sub>",
      "a <span id=host>host</span> of a shadow root",
      "x<span class=upper>upper by class</span>y",
      "x<b class=masked>masked by class</b>y",
      "x<i class=pre>  pre\n by class </i>y",
      "x<span class=block>block by class</span>y",
      "x<em class=ib>inline block by class</em>y",
      "x<span class=gone>none by class</span>y",
      "x<a href='#' class=ghost>ghost by class</a>y",
      "x<span class=abs>positioned</span>y",
      "x<b class=replaced>replaced</b>y",
      "a <q>quoted</q> word and a <wbr>break",
      "a <span class=first>first letter</span> inline",
  };
  // These attributes go on the paragraph itself, so the style covers its whole text and not just
  // one inline part. Their numbers continue after those of the cases.
  const std::string styled[] = {
      "style='text-transform:capitalize'", "class=first", "style='-webkit-text-security:disc'",
      "style='height:0;overflow:hidden'", "style='font-variant:small-caps'", "class=upper", "class=masked",
      "class=narrow", "class=firstline",
  };
  // These rules change how existing text is drawn or whether it shows, but add none. They are kept
  // apart from the pseudo-element rules, so that one round runs with restyled elements and no
  // generated text.
  const std::string restyling = ".upper{text-transform:uppercase} .masked{-webkit-text-security:disc} .pre{white-space:pre}"
                                " .block{display:block} .ib{display:inline-block} .gone{display:none} .ghost{visibility:hidden}"
                                " .abs{position:absolute} .narrow{width:3em}"
                                " .replaced{content:url(data:image/gif;base64,R0lGODlhAQABAAAAACw=)}";
  const std::string pseudo = ".before::before{content:'GEN '} .first::first-letter{text-transform:uppercase}"
                             " .firstline::first-line{text-transform:uppercase}";
  // The rounds run from no rules, through restyling alone, to restyling with pseudo-elements,
  // first at the top level of the sheet and then inside a media rule. The order matters, as the
  // index tells later whether generated text is expected.
  const std::string sheets[] = {"", restyling, restyling + pseudo, restyling + "@media all{" + pseudo + "}"};
  for (const auto& sheet : sheets) {
    std::string body = "<!doctype html><head><style>" + sheet + "</style></head><body>";
    int n = 0;
    for (const auto& c : cases) body += "<p>p" + std::to_string(n++) + " " + c + "</p>";
    for (const auto& st : styled) body += "<p " + st + ">p" + std::to_string(n++) + " styled paragraph <b>text</b></p>";
    // The document's sheet does not reach into the shadow roots, so the classes in the first one
    // change nothing there in any round. The second root brings its own sheet, and its added text
    // is therefore expected in all rounds, even the one with no document rules.
    body += "<div id=plainshadow></div><div id=styledshadow></div><script>"
            "document.getElementById('host').attachShadow({mode:'open'}).innerHTML='<b>shadow</b>';"
            "document.getElementById('plainshadow').attachShadow({mode:'open'}).innerHTML="
            "'<p>in a shadow <b class=before>tree</b> <span class=upper>plain</span></p>';"
            "document.getElementById('styledshadow').attachShadow({mode:'open'}).innerHTML="
            "'<style>b::after{content:\" ADDED\"}</style><p>in a shadow <b>tree</b> with its own sheet</p>';"
            "</script></body>";
    auto& v = open("/paragraphs" + std::to_string(&sheet - sheets), body);
    // Each paragraph gives the line that its rendered text would make. Paragraphs with no rendered
    // text are dropped, since the snapshot is to write no line for them.
    const base::json wanted = base::json::parse(eval(v, R"((() => {
      const squeeze = (t) => String(t == null ? "" : t).replace(/\s+/g, " ").trim();
      const roots = [document, document.getElementById("plainshadow").shadowRoot, document.getElementById("styledshadow").shadowRoot];
      return roots.flatMap((root) => Array.from(root.querySelectorAll("p"), (p) => "- text: " + squeeze(p.innerText)))
                  .filter((l) => l !== "- text: ");
    })())"));
    ASSERT_GE(wanted.size(), std::size(cases)) << wanted;
    // What the rendered text leaves out and the page shows: a shadow root in place of its host's children,
    // and the text a sheet draws before or after an element.
    const bool drawn = &sheet - sheets >= 2;
    // Each row gives the line as innerText has it and then the line that the snapshot must write.
    // The row for p12 depends on the round: GEN is expected only from the third sheet on, and
    // before that both sides are the same.
    const std::pair<std::string, std::string> shown[] = {
        {"- text: p17 a of a shadow root", "- text: p17 a shadow of a shadow root"},
        {"- text: in a shadow tree with its own sheet", "- text: in a shadow tree ADDED with its own sheet"},
        {"- text: p12 generated content", drawn ? "- text: p12 GEN generated content" : "- text: p12 generated content"},
    };
    // The added line break lets the last line be found like the others. As each search ends in a
    // line break, a line with extra text at its end does not match.
    const std::string text = ok(v, "A.snapshot({})").value("snapshot", "") + "\n";
    for (const auto& w : wanted) {
      std::string line = w.get<std::string>();
      for (const auto& [rendered, seen] : shown) if (line == rendered) line = seen;
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << " in\n" << text << "\nunder " << sheet;
    }
    // A paragraph's controls follow it one level deeper.
    EXPECT_NE(text.find("- text: p0 talks about a link with emphasis and nesting\n  - link \"a link\" [ref="), std::string::npos) << text;
    // Only text lines without indentation are counted, at the very start or right after a line
    // break. An equal count means that no paragraph was split in two and none without rendered
    // text was written.
    std::ptrdiff_t text_lines = 0;
    for (std::size_t at = text.find("- text: "); at != std::string::npos; at = text.find("- text: ", at + 1)) {
      if (at == 0 || text[at - 1] == '\n') ++text_lines;
    }
    EXPECT_EQ(text_lines, static_cast<std::ptrdiff_t>(wanted.size())) << text;
  }
}

// A link's line shows its address unless the address resolves to nothing or to a javascript: URL, whether
// the attribute alone settles that or it has to be resolved.
TEST_F(AgentBridge, LinksShowTheirAddressUnlessTheyLeadNowhere) {
  // A browser drops leading spaces and control characters from an address, and tabs anywhere in
  // it, so the forms with a space, &#9; or &#1; still resolve to javascript addresses. The last
  // two only contain that word, in a path and in a fragment, and must keep their address.
  const std::string hrefs[] = {
      "/path", "#top", "?q=1", "https://example.test/a", "HTTP://example.test/b", "//example.test/c", "relative/page",
      "", "mailto:a@example.test", "javascript:void(0)", " javascript:void(0)", "JavaScript:void(0)",
      "java&#9;script:void(0)", "&#1;javascript:void(0)", "/javascript:void(0)", "#javascript:x",
  };
  std::string body = "<!doctype html><body>";
  int n = 0;
  for (const auto& h : hrefs) body += "<a data-case href=\"" + h + "\" target=_blank>L" + std::to_string(n++) + "</a> ";
  // These three have the link role but no address: an anchor without href, a plain div, and a div
  // whose href attribute means nothing to the engine. Their lines must end right after the ref.
  body += "<a data-case role=link>L" + std::to_string(n) + "</a> <div data-case role=link>L" + std::to_string(n + 1) +
          "</div> <div data-case role=link href=/x>L" + std::to_string(n + 2) + "</div></body>";
  auto& v = open("/links", body);
  // The engine resolves the address and so decides whether there is one to show, while the text
  // shown is the attribute as written, trimmed. The note about a new tab is expected only together
  // with an address.
  const base::json wanted = base::json::parse(eval(v, R"((() => {
    return Array.from(document.querySelectorAll("[data-case]"), (el) => {
      const href = el.href;
      const leads = !!href && typeof href === "string" && !/^javascript:/i.test(href);
      return [el.textContent, leads ? " /url=" + (el.getAttribute("href") || "").trim() + (el.target === "_blank" ? " [opens new tab]" : "") : ""];
    });
  })())"));
  ASSERT_EQ(wanted.size(), std::size(hrefs) + 3);
  const std::string text = ok(v, "A.snapshot({})").value("snapshot", "") + "\n";
  for (const auto& w : wanted) {
    const std::string name = w[0].get<std::string>(), suffix = w[1].get<std::string>();
    // The closing quote is part of the search, so L1 does not match L10.
    const auto at = text.find("link \"" + name + "\" [ref=");
    ASSERT_NE(at, std::string::npos) << name << " in\n" << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    const auto ref_end = line.find(']');
    // All that follows the ref is compared, so an unexpected mark fails as well. For the first
    // link the rest is " /url=/path [opens new tab]".
    EXPECT_EQ(line.substr(ref_end + 1), suffix) << line;
  }
}

// A snapshot finds each tree's labels once; every control must still be named by exactly the labels its
// `labels` list holds, in that order: by id or by wrapping, two for one control, a label whose id names
// another control, duplicate ids, and labels in shadow roots and frames that reach only their own tree.
TEST_F(AgentBridge, ControlsAreNamedByTheirOwnLabels) {
  // Each control has a title of its own, which becomes its name when no label applies, so a
  // missing label shows up as untitled. The label for e wraps the input called inner, yet names
  // only e; with the doubled id only the first input gets the label, and the second keeps its
  // title.
  const std::string controls =
      "<label for=a>Alpha</label><input id=a title=untitled-a data-l>"
      "<label>Wrapped <input id=b title=untitled-b data-l></label>"
      "<label for=c>First</label><input id=c title=untitled-c data-l><label for=c>Second</label>"
      "<label for=e>Outer <input id=inner title=untitled-inner data-l></label><input id=e title=untitled-e data-l>"
      "<label for=dup>Dup</label><input id=dup title=untitled-dup1 data-l><input id=dup title=untitled-dup2 data-l>"
      "<label><button data-l title=untitled-btn>Press</button></label>"
      "<label for=sel>Pick</label><select id=sel data-l title=untitled-sel><option>one</option></select>"
      "<label for=ta>Notes</label><textarea id=ta data-l title=untitled-ta></textarea>"
      "<label for=gone>Nothing</label><label for=d>Not a control</label><div id=d>text</div>"
      "<input id=lone title=untitled-lone data-l>";
  server_.route("/label-frame", test::Reply{.body = "<!doctype html><body>" + controls + "</body>"});
  // The shadow root and the page each hold a label for an id that exists only in the other tree.
  // Neither may take effect, so s2 keeps its title and the page's first input is named Alpha
  // alone.
  auto& v = open("/labels", "<!doctype html><body>" + controls +
                                "<label for=s2>Outside</label><div id=host></div><iframe id=f src='/label-frame'></iframe>"
                                "<script>document.getElementById('host').attachShadow({mode:'open'}).innerHTML="
                                "'<label for=s>Shadow label</label><input id=s title=untitled-s data-l>"
                                "<input id=s2 title=untitled-s2 data-l><label for=a>Alpha inside</label>';</script></body>");
  ASSERT_TRUE(test::wait_until([&] {
    return eval(v, "document.getElementById('f').contentDocument.querySelector('[data-l]') !== null") == "true";
  }));
  // Names come from the engine's own labels list, joined by spaces in its order, with the title as
  // fallback. The lines are collected for the document, the shadow root and the frame.
  const std::string expected = eval(v, R"((() => {
    const squeeze = (t) => String(t == null ? "" : t).replace(/\s+/g, " ").trim();
    const out = [];
    for (const root of [document, document.getElementById("host").shadowRoot, document.getElementById("f").contentDocument]) {
      for (const el of root.querySelectorAll("[data-l]")) {
        const named = squeeze(Array.from(el.labels, (l) => l.innerText || l.textContent || "").join(" "));
        const role = el.tagName === "BUTTON" ? "button" : el.tagName === "SELECT" ? "combobox" : "textbox";
        out.push(role + ' "' + (named || el.title) + '" [ref=');
      }
    }
    return out;
  })())");
  const base::json wanted = base::json::parse(expected);
  // The shared markup has 11 controls and is used in the page and in the frame; the shadow root
  // adds 2, which makes 24.
  ASSERT_EQ(wanted.size(), 24u) << expected;
  // This and the next check test the expectation itself: the two labels around one input are
  // joined in document order, and the label outside the shadow root does not reach in.
  EXPECT_NE(expected.find(R"(textbox \"First Second\")"), std::string::npos) << expected;
  EXPECT_NE(expected.find(R"(textbox \"untitled-s2\")"), std::string::npos) << expected;
  const std::string text = ok(v, "A.snapshot({})").value("snapshot", "");
  for (const auto& w : wanted) EXPECT_NE(text.find(w.get<std::string>()), std::string::npos) << w << " in\n" << text;
}

// The selector `:disabled` is asked only of elements that can match it; "[disabled]" must still be written
// exactly where the engine matches it, in HTML and in an XHTML frame (lower-case tag names; the roles are
// given, since the tag table knows upper-case names only).
TEST_F(AgentBridge, DisabledIsWhatTheEngineMatches) {
  // Attributes all have quoted values and the input closes itself, so the same markup is valid in
  // XHTML too. The cases set elements that can be disabled against ones where the attribute has no
  // effect, such as a div or an output. A button in the first legend of a disabled fieldset stays
  // enabled.
  const auto elements = [](const std::string& p) {
    return "<fieldset disabled=''><legend><button role='button' aria-label='" + p + "1' data-d=''>b</button></legend>"
           "<button role='button' aria-label='" + p + "2' data-d=''>b</button><input role='textbox' aria-label='" + p + "3' data-d=''/>"
           "<span role='button' aria-label='" + p + "4' data-d=''>s</span></fieldset>"
           "<div role='button' disabled='' aria-label='" + p + "5' data-d=''>d</div>"
           "<a role='link' href='#' disabled='' aria-label='" + p + "6' data-d=''>a</a>"
           "<output role='button' disabled='' aria-label='" + p + "7' data-d=''>o</output>"
           "<x-field role='button' disabled='' aria-label='" + p + "8' data-d=''>x</x-field>"
           "<textarea role='textbox' disabled='' aria-label='" + p + "9' data-d=''></textarea>"
           "<button role='button' disabled='' aria-label='" + p + "10' data-d=''>b</button>"
           "<select role='combobox' aria-label='" + p + "11' data-d=''><optgroup disabled='' label='g'>"
           "<option role='option' aria-label='" + p + "12' data-d=''>o</option></optgroup>"
           "<option role='option' disabled='' aria-label='" + p + "13' data-d=''>o</option><option role='option' aria-label='" + p + "14' data-d=''>o</option>"
           "</select><select role='combobox' disabled='' aria-label='" + p + "15' data-d=''><option role='option'>o</option></select>";
  };
  server_.route("/disabled.xhtml", test::Reply{.content_type = "application/xhtml+xml",
                                               .body = "<html xmlns='http://www.w3.org/1999/xhtml'><body>" + elements("x") +
                                                       "</body></html>"});
  auto& v = open("/disabled", "<!doctype html><body>" + elements("h") + "<iframe id=f src='/disabled.xhtml'></iframe></body>");
  // If the frame's document cannot be had, the count is taken from the outer page, which also has
  // 15 such elements. The content type is therefore what shows that the XHTML document has
  // arrived.
  ASSERT_TRUE(test::wait_until([&] {
    return eval(v, "(document.getElementById('f').contentDocument || document).querySelectorAll('[data-d]').length") == "15" &&
           eval(v, "document.getElementById('f').contentDocument.contentType") == "\"application/xhtml+xml\"";
  }));
  const base::json wanted = base::json::parse(eval(v, R"js((() => {
    const out = [];
    for (const doc of [document, document.getElementById("f").contentDocument]) {
      // The options of a closed list in XHTML are left out (their tag names are lower-case).
      for (const el of doc.querySelectorAll(doc === document ? "[data-d]" : "[data-d]:not(option)")) out.push(el.getAttribute("aria-label") + (el.matches(":disabled") ? "|disabled" : "|"));
    }
    return out;
  })())js"));
  // The page gives all 15 elements and the frame 12, as its three marked options are left out.
  ASSERT_EQ(wanted.size(), 27u) << wanted;
  // One element known to be disabled and one known not to be are checked by name, so the
  // comparison cannot pass with the same answer for all elements.
  EXPECT_NE(wanted.dump().find("x2|disabled"), std::string::npos) << wanted;
  EXPECT_NE(wanted.dump().find("h1|\""), std::string::npos) << wanted;
  const std::string text = ok(v, "A.snapshot({})").value("snapshot", "");
  for (const auto& w : wanted) {
    const std::string want = w.get<std::string>();
    // With the quotes around it, h1 does not match h10 to h15.
    const std::string name = "\"" + want.substr(0, want.find('|')) + "\" [ref=";
    const auto at = text.find(name);
    ASSERT_NE(at, std::string::npos) << name << " in\n" << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line.find("[disabled]") != std::string::npos, want.ends_with("|disabled")) << line;
  }
}

TEST_F(AgentBridge, ActionsCheckTheirTargets) {
  // The overlay is fixed over the top left corner, where the first button lies, and has a role and
  // a label so that the refusal can name it. The form's handler cancels each submit and counts it,
  // which keeps the page in place for the later steps.
  auto& v = open("/act",
                 "<!doctype html><body>"
                 "<button id=under onclick='window.clicks=(window.clicks||0)+1'>Under</button>"
                 "<div id=cover style='position:fixed;left:0;top:0;width:400px;height:100px;background:#fff' "
                 "aria-label=Overlay role=dialog></div>"
                 "<a id=blank href='/new' target=_blank>New tab</a> <a id=frag href='#part'>Part</a>"
                 "<select id=one><option value=a>b</option><option value=b>c</option></select>"
                 "<form id=f onsubmit='event.preventDefault(); window.submits=(window.submits||0)+1'>"
                 "<input id=chat name=chat value=old></form>"
                 "<div id=edit contenteditable>start</div><input type=password id=pw>"
                 "<script>document.getElementById('under').style.position='absolute';</script></body>");
  base::json s = ok(v, "A.snapshot({})");
  const std::string text = s["snapshot"];
  // All refs come from this one snapshot and are used to the end of the test. That works because
  // the steps change values and text but remove none of these elements.
  const std::string under = ref_on_line(text, "\"Under\""), blank = ref_on_line(text, "\"New tab\""),
                    frag = ref_on_line(text, "\"Part\""), one = ref_on_line(text, "combobox"),
                    chat = ref_on_line(text, "\"chat\""), edit = ref_on_line(text, "textbox \"start\""),
                    pw = ref_on_line(text, "[type=password]");
  // Turns a ref into a quoted script string for the call.
  auto q = [](const std::string& r) { return base::json(r).dump(); };
  EXPECT_EQ(error(v, "A.click(" + q(under) + ")"),
            "The element is covered by dialog \"Overlay\". Close or scroll past it, then take a new snapshot.");
  EXPECT_EQ(eval(v, "window.clicks || 0"), "0") << "a covered element gets no event";
  base::json b = ok(v, "A.locate(" + q(blank) + ")");
  // The link opens its address in a new tab, so this page itself stays where it is.
  EXPECT_EQ(b["may_open_tab"], true);
  EXPECT_EQ(b["may_navigate"], false);
  EXPECT_EQ(ok(v, "A.locate(" + q(frag) + ")")["may_navigate"], false) << "a fragment of the same page";

  // The first option has the label b and the second the value b. Labels and values both count, so
  // 'b' matches two options and a single select refuses it. 'c' is only the second option's label,
  // so it selects that one and comes back as a label.
  EXPECT_EQ(error(v, "A.select(" + q(one) + ", 'b')"), "This select allows only one option. Choose one value or label.");
  EXPECT_EQ(error(v, "A.select(" + q(one) + ", null)"), "No option matches null. Options: \"b\", \"c\"");
  EXPECT_EQ(ok(v, "A.select(" + q(one) + ", 'c')")["selected"], base::json::array({"c"}));

  // The third argument decides what happens to the old content: with false " more" is added to
  // "old", and with true "new" takes its place.
  ok(v, "A.type(" + q(chat) + ", ' more', false, false)");
  EXPECT_EQ(eval(v, "document.getElementById('chat').value"), "\"old more\"");
  ok(v, "A.type(" + q(chat) + ", 'new', true, false)");
  EXPECT_EQ(eval(v, "document.getElementById('chat').value"), "\"new\"");
  // An editable element has no value property, so its rendered text is read instead; replacing
  // works as it does for an input.
  ok(v, "A.type(" + q(edit) + ", 'typed', true, false)");
  EXPECT_EQ(eval(v, "document.getElementById('edit').innerText"), "\"typed\"");
  ok(v, "A.type(" + q(edit) + ", '', false, false)");
  EXPECT_EQ(eval(v, "document.getElementById('edit').innerText"), "\"typed\"") << "nothing typed, nothing deleted";
  EXPECT_EQ(error(v, "A.type(" + q(pw) + ", 'x', true, false)"),
            "Password fields are off limits unless --allow-sensitive is enabled.");

  // Enter submits the form once, and not at all when the page handled the keydown itself; the form's own
  // handler keeps the submit, so nothing navigates.
  ok(v, "A.focus(" + q(chat) + ", false)");
  // press takes no ref; the key goes to the focused element, so the call to focus before it is
  // what brings Enter to the form's input.
  EXPECT_EQ(ok(v, "A.press('Enter')")["may_navigate"], false);
  EXPECT_EQ(eval(v, "window.submits"), "1");
  // The listener cancels Enter alone, so the other keys pressed below are still handled as usual.
  // The count must stay at 1, where a second submit would make it 2.
  eval(v, "document.getElementById('chat').addEventListener('keydown', (e) => { if (e.key === 'Enter') e.preventDefault(); })");
  EXPECT_EQ(ok(v, "A.press('Enter')")["may_navigate"], false);
  EXPECT_EQ(eval(v, "window.submits"), "1") << "a cancelled keydown submits nothing";
  // The listeners sit on the document and see the events bubble up from the input. A character key
  // is logged twice, for keydown and for keypress, while F5 types no character and is logged once,
  // which makes three entries for two keys.
  eval(v, "window.keys = []; document.addEventListener('keypress', (e) => keys.push(e.code)); "
          "document.addEventListener('keydown', (e) => keys.push(e.code))");
  ok(v, "A.press('1')");
  ok(v, "A.press('F5')");
  EXPECT_EQ(eval(v, "window.keys"), R"(["Key1","Key1","F5"])");
}

}  // namespace
}  // namespace quorvel::pagetools
