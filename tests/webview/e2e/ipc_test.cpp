// The "ipc" channel: every message arrives with the address and origin of the document that was given
// the function its script called, so a sub-frame cannot pose as the main frame and a kept function of a
// gone document cannot pose as its frame's new document; only text bodies pass, whole; views without a
// handler give pages no channel; nothing arrives after the view is dropped.
#include "e2e_support.h"

namespace quorvel::webview::test {
namespace {

using IpcTest = ViewTest;

struct Received {
  std::vector<IpcRequest> list;
  IpcHandler handler() {
    return [this](const IpcRequest& r) { list.push_back(r); };
  }
  const IpcRequest* find(const std::string& body) const {
    for (const auto& r : list)
      if (r.body == body) return &r;
    return nullptr;
  }
};

TEST_F(IpcTest, EachFrameSendsWithItsOwnAddress) {
  std::string cross = server_.other_origin_url("/cross");
  server_.route("/top", {.body = page("Top",
                                       "<script>window.ipc.postMessage('from-main');"
                                       "window.ipc.postMessage({not: 'text'});"
                                       "window.ipc.postMessage(42);</script>"
                                       "<iframe src='/same'></iframe>"
                                       "<iframe src='" + cross + "'></iframe>"
                                       "<iframe sandbox='allow-scripts' srcdoc=\"<script>"
                                       "window.webkit.messageHandlers.ipc.postMessage('from-sandbox')"
                                       "</script>\"></iframe>")});
  server_.route("/same", {.body = page("Same",
                                       "<script>window.webkit.messageHandlers.ipc.postMessage("
                                       "'from-same:' + typeof window.ipc)</script>")});
  server_.route("/cross", {.body = page("Cross",
                                        "<script>let posed = 'blocked';"
                                        "try { parent.ipc.postMessage('posing'); posed = 'posed'; } catch (e) {}"
                                        "window.webkit.messageHandlers.ipc.postMessage('from-cross:' + posed)"
                                        "</script>")});
  Received got;
  WebViewBuilder b;
  b.set_ipc_handler(got.handler()).set_url(server_.url("/top"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return got.list.size() >= 4; }));
  settle();
  ASSERT_EQ(got.list.size(), 4u);
  const IpcRequest* main = got.find("from-main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->uri, server_.url("/top"));
  EXPECT_EQ(main->origin, server_.url(""));
  EXPECT_TRUE(main->main_frame);
  const IpcRequest* same = got.find("from-same:undefined");  // window.ipc is the main frame's only
  ASSERT_TRUE(same);
  EXPECT_EQ(same->uri, server_.url("/same"));
  EXPECT_FALSE(same->main_frame);
  const IpcRequest* other = got.find("from-cross:blocked");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->uri, cross);
  EXPECT_EQ(other->origin, server_.other_origin_url(""));
  EXPECT_FALSE(other->main_frame);
  const IpcRequest* sandboxed = got.find("from-sandbox");
  ASSERT_TRUE(sandboxed);
  EXPECT_EQ(sandboxed->uri, "about:srcdoc");
  EXPECT_EQ(sandboxed->origin, "null");
  EXPECT_FALSE(sandboxed->main_frame);
}

TEST_F(IpcTest, IpcObjectIsFrozenAndOnlyWithAHandler) {
  Events ev;
  Received got;
  WebViewBuilder b;
  // The "ipc" script comes first, then the view's own scripts in the order given.
  b.set_load_event_handler(ev.handler())
      .set_ipc_handler(got.handler())
      .add_user_script({"window.order = [typeof window.ipc, 'A'];", true, ""})
      .add_user_script({"window.order.push('B');", true, ""})
      .set_html(page("Blank"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  EXPECT_EQ(eval(view, "window.order.join(' ')"), "\"object A B\"");
  eval(view, "try { window.ipc.postMessage = () => {}; } catch (e) {} try { window.ipc = {}; } catch (e) {} "
             "window.ipc.postMessage('still-ours'); 1");
  ASSERT_TRUE(wait_until([&] { return got.find("still-ours") != nullptr; }));
  EXPECT_EQ(got.find("still-ours")->uri, "about:blank");
  EXPECT_TRUE(got.find("still-ours")->main_frame);
  // A NUL inside a body arrives with everything after it.
  eval(view, "window.ipc.postMessage('before\\u0000after'); 1");
  const std::string with_nul("before\0after", 12);
  EXPECT_TRUE(wait_until([&] { return got.find(with_nul) != nullptr; }));

  // Neither the main frame nor a sub-frame of a view without a handler has a channel of any name.
  Events ev2;
  WebViewBuilder b2;
  b2.set_load_event_handler(ev2.handler()).set_html(page("None", "<iframe srcdoc='<p>inner</p>'></iframe>"));
  WebView plain = build(b2);
  ASSERT_TRUE(wait_until([&] { return ev2.has(2); }));
  EXPECT_EQ(eval(plain, "typeof window.ipc"), "\"undefined\"");
  const std::string probe = "(w) => typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.ipc)";
  EXPECT_EQ(eval(plain, "(" + probe + ")(window)"), "\"undefined\"");
  EXPECT_EQ(eval(plain, "(" + probe + ")(frames[0])"), "\"undefined\"");
}

// The closed shadow roots a page's scripts attach, and the declarative one an element's internals give,
// reach the browser's world of the main frame (with those of a frame of the page's site, not of another
// site), and the open roots its scripts attach come apart with them; the page itself sees the engine's
// functions as ever (attachShadow, and the WebSocket and its send a held page's sockets wait in): the same name,
// length and printed source, the same roots and internals, the same refusal of a second root, and no
// ipc.shadowRoots of its own.
TEST_F(IpcTest, ClosedShadowRootsReachOnlyTheBrowserWorld) {
  const std::string closed_div =
      "<div id=%ID%></div><script>document.getElementById('%ID%').attachShadow({mode: 'closed'}).innerHTML ="
      " '<p>%ID% inside</p>';</script>";
  auto div = [&](const std::string& id) {
    std::string s = closed_div;
    for (std::size_t at; (at = s.find("%ID%")) != std::string::npos;) s.replace(at, 4, id);
    return s;
  };
  server_.route("/frame", {.body = page("Frame", div("framed"))});
  server_.route("/cross", {.body = page("Cross", div("crossed"))});
  server_.route("/top", {.body = page("Top",
      div("plain") +
      "<div id=opened></div><div id=parsed><template shadowrootmode=open><p>parsed inside</p></template></div>"
      "<script>document.getElementById('opened').attachShadow({mode: 'open'}).innerHTML = '<p>opened inside</p>';</script>"
      "<x-el id=element></x-el><y-el id=declared><template shadowrootmode=closed><p>declared inside</p></template></y-el>"
      "<script>"
      "customElements.define('x-el', class extends HTMLElement { constructor() { super();"
      "  this.r = this.attachShadow({mode: 'closed'}); this.r.innerHTML = '<p>element inside</p>'; this.i = this.attachInternals(); } });"
      "customElements.define('y-el', class extends HTMLElement { constructor() { super(); this.i = this.attachInternals(); } });"
      "</script><iframe src='/frame'></iframe><iframe src='" + server_.other_origin_url("/cross") + "'></iframe>")});
  Events ev;
  Received got;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_ipc_handler(got.handler()).set_url(server_.url("/top"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  const std::string seen_by_page = eval(view,
      "(() => { const a = Element.prototype.attachShadow, out = [a.name, a.length, typeof a];"
      "  const x = document.getElementById('element');"
      "  out.push(x.shadowRoot === null, x.i.shadowRoot === x.r, document.getElementById('declared').i.shadowRoot !== null);"
      "  try { x.attachShadow({mode: 'open'}); out.push('attached twice'); } catch (e) { out.push(e.name); }"
      "  out.push(typeof window.webkit.messageHandlers.ipc.shadowRoots);"
      "  const print = Function.prototype.toString;"
      "  out.push(print.call(a) === 'function attachShadow() {\\n    [native code]\\n}',"
      "    frames[0].Function.prototype.toString.call(a) === print.call(a),"
      "    String(HTMLElement.prototype.attachInternals).includes('attachInternals()'), print.call(print).includes('toString()'),"
      "    a.hasOwnProperty('prototype'));"
      "  const send = WebSocket.prototype.send;"
      "  out.push(send.name, send.length, print.call(send) === 'function send() {\\n    [native code]\\n}');"
      "  try { send.call({}, 'x'); out.push('sent from no socket'); } catch (e) { out.push(e.name); }"
      "  out.push(WebSocket.name, WebSocket.length, print.call(WebSocket) === 'function WebSocket() {\\n    [native code]\\n}',"
      "    WebSocket.prototype.constructor === WebSocket, WebSocket.OPEN);"
      "  try { new WebSocket('ftp://nowhere/'); out.push('opened nowhere'); } catch (e) { out.push(e.name); }"
      "  return out.join(' '); })()");
  EXPECT_EQ(seen_by_page,
            "\"attachShadow 1 function true true true NotSupportedError undefined true true true true false send 1 true"
            " TypeError WebSocket 1 true true 1 SyntaxError\"");
  auto in_world = std::make_shared<std::optional<std::string>>();
  ASSERT_TRUE(view.evaluate_script_in_world(std::string(kPageWorld),
      "(() => { const roots = window.webkit.messageHandlers.ipc.shadowRoots();"
      "  return roots.map((r) => r.host.id + ':' + r.textContent + ':' + (r.host.shadowRoot === null)).sort().join(',') +"
      "    ' ' + roots.overflow + ' ' + roots.open.map((r) => r.host.id + ':' + r.textContent).join(','); })()",
      [in_world](const std::string& r) { *in_world = r; }));
  ASSERT_TRUE(wait_until([&] { return in_world->has_value(); }));
  EXPECT_EQ(**in_world,
            "\"declared:declared inside:true,element:element inside:true,framed:framed inside:true,plain:plain inside:true false"
            " opened:opened inside\"");
}

// A frame outlives its documents. A function kept from a document that is gone sends nothing, whether its
// iframe now shows another origin or was removed; a document rewritten in place keeps its channel.
TEST_F(IpcTest, KeptFunctionsOfGoneDocumentsSendNothing) {
  std::string cross = server_.other_origin_url("/moved");
  server_.route("/keeper", {.body = page("Keeper", "<iframe id=a src='/a'></iframe><iframe id=b src='/b'></iframe>"
                                                   "<iframe id=c src='/c'></iframe>")});
  server_.route("/a", {.body = page("A")});
  server_.route("/b", {.body = page("B")});
  server_.route("/c", {.body = page("C")});
  server_.route("/moved", {.body = page("Moved", "<script>window.webkit.messageHandlers.ipc.postMessage('moved')"
                                                 "</script>")});
  Events ev;
  Received got;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_ipc_handler(got.handler()).set_url(server_.url("/keeper"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  eval(view, "const f = (id) => document.getElementById(id).contentWindow.webkit.messageHandlers.ipc.postMessage;"
             "window.keptA = f('a'); window.keptB = f('b'); keptA('a-before'); 1");
  ASSERT_TRUE(wait_until([&] { return got.find("a-before") != nullptr; }));
  EXPECT_EQ(got.find("a-before")->uri, server_.url("/a"));
  eval(view, "document.getElementById('a').src = '" + cross + "'; 1");
  ASSERT_TRUE(wait_until([&] { return got.find("moved") != nullptr; }));
  EXPECT_EQ(got.find("moved")->uri, cross);
  eval(view, "keptA('a-after-move'); document.getElementById('b').remove(); keptB('b-after-remove');"
             "const d = document.getElementById('c').contentDocument; d.open();"
             "d.write('<script>window.webkit.messageHandlers.ipc.postMessage(\"rewritten\")</script>'); d.close();"
             "window.ipc.postMessage('done'); 1");
  ASSERT_TRUE(wait_until([&] { return got.find("done") != nullptr && got.find("rewritten") != nullptr; }));
  settle();
  EXPECT_EQ(got.find("a-after-move"), nullptr);
  EXPECT_EQ(got.find("b-after-remove"), nullptr);
  EXPECT_FALSE(got.find("rewritten")->main_frame);
}

// A popup keeps its opener's function, then navigates the opener to another origin: the kept function
// cannot speak for the opener's new page.
TEST_F(IpcTest, AnOpenerNavigatedByItsPopupCannotBeSpokenFor) {
  std::string victim = server_.other_origin_url("/victim");
  server_.route("/opener", {.body = page("Opener")});
  server_.route("/victim", {.body = page("Victim")});
  server_.route("/pop", {.body = page("Pop", "<script>window.kept = opener.webkit.messageHandlers.ipc.postMessage;"
                                             "kept('kept-from-popup')</script>")});
  Events ev, popup_events;
  Received got;
  std::optional<WebView> popup;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_ipc_handler(got.handler())
      .set_new_window_handler([&](const std::string&, const NewWindowFeatures& f) {
        WebViewBuilder pb;
        pb.set_new_window_request(f.request).set_load_event_handler(popup_events.handler());
        auto v = pb.build_in_window(window());
        if (!v) return NewWindowDecision::deny();
        popup.emplace(std::move(*v));
        return NewWindowDecision::use(*popup);
      })
      .set_url(server_.url("/opener"));
  WebView opener = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  eval(opener, "window.open('/pop'); 1");
  ASSERT_TRUE(wait_until([&] { return got.find("kept-from-popup") != nullptr; }));
  EXPECT_EQ(got.find("kept-from-popup")->uri, server_.url("/opener"));
  EXPECT_TRUE(got.find("kept-from-popup")->main_frame);
  ev.list.clear();
  eval(*popup, "opener.location = '" + victim + "'; 1");
  ASSERT_TRUE(wait_until([&] { return ev.has(2, victim); })) << ev.text();
  eval(*popup, "kept('stale-opener'); 1");
  eval(opener, "window.ipc.postMessage('done'); 1");
  ASSERT_TRUE(wait_until([&] { return got.find("done") != nullptr; }));
  settle();
  EXPECT_EQ(got.find("done")->uri, victim);
  EXPECT_EQ(got.find("stale-opener"), nullptr);
}

TEST_F(IpcTest, NothingArrivesAfterTheViewIsDropped) {
  Events ev;
  Received got;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_ipc_handler(got.handler())
      .set_html(page("Chatty", "<script>setInterval(() => window.ipc.postMessage('tick'), 10)</script>"));
  auto view = std::make_unique<WebView>(build(b));
  ASSERT_TRUE(wait_until([&] { return got.list.size() >= 3; }));
  view.reset();
  std::size_t seen = got.list.size();
  settle();
  EXPECT_EQ(got.list.size(), seen);
}

}  // namespace
}  // namespace quorvel::webview::test
