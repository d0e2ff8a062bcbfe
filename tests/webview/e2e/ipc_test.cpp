// The "ipc" channel: every message arrives with the address of the frame that posted it, so a sub-frame
// cannot pose as the main frame; only text bodies pass; nothing arrives after the view is dropped.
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
  EXPECT_TRUE(main->main_frame);
  const IpcRequest* same = got.find("from-same:undefined");  // window.ipc is the main frame's only
  ASSERT_TRUE(same);
  EXPECT_EQ(same->uri, server_.url("/same"));
  EXPECT_FALSE(same->main_frame);
  const IpcRequest* other = got.find("from-cross:blocked");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->uri, cross);
  EXPECT_FALSE(other->main_frame);
  const IpcRequest* sandboxed = got.find("from-sandbox");
  ASSERT_TRUE(sandboxed);
  EXPECT_EQ(sandboxed->uri, "about:srcdoc");
  EXPECT_FALSE(sandboxed->main_frame);
}

TEST_F(IpcTest, IpcObjectIsFrozenAndOnlyWithAHandler) {
  Events ev;
  Received got;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_ipc_handler(got.handler()).set_html(page("Blank"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  eval(view, "try { window.ipc.postMessage = () => {}; } catch (e) {} try { window.ipc = {}; } catch (e) {} "
             "window.ipc.postMessage('still-ours'); 1");
  ASSERT_TRUE(wait_until([&] { return got.find("still-ours") != nullptr; }));
  EXPECT_EQ(got.find("still-ours")->uri, "about:blank");
  EXPECT_TRUE(got.find("still-ours")->main_frame);

  Events ev2;
  WebViewBuilder b2;
  b2.set_load_event_handler(ev2.handler()).set_html(page("None"));
  WebView plain = build(b2);
  ASSERT_TRUE(wait_until([&] { return ev2.has(2); }));
  EXPECT_EQ(eval(plain, "typeof window.ipc"), "\"undefined\"");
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
