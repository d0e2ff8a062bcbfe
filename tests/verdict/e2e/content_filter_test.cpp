// The in-page content filter in real WebKitGTK views, pages and images served from 127.0.0.1: what it
// hides and why, its limits, "Show anyway", sign-in fields, and image sampling for the vision model.
#include <dlfcn.h>
#include <png.h>
#include <unistd.h>

#include "base/json.h"
#include "chrome/page_init_scripts.h"
#include "chrome/script_namespace.h"
#include "chrome/sensitive.h"
#include "verdict/page_scripts.h"
#include "webview/e2e/e2e_support.h"
#include "webview/native.h"

#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::verdict {
namespace {

using base::json;
using webview::test::Events;
using webview::test::Reply;
using webview::test::settle;
using webview::test::wait_until;

std::string png_bytes(uint32_t width, uint32_t height, uint8_t shade) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(std::size_t{width} * height, shade);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  return out;
}

// Real input through XTest, loaded at run time.
struct XTest {
  using Button = int (*)(Display*, unsigned, int, unsigned long);
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  Button button = nullptr;
  Motion motion = nullptr;
  XTest() {
    void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib) return;
    button = reinterpret_cast<Button>(dlsym(lib, "XTestFakeButtonEvent"));
    motion = reinterpret_cast<Motion>(dlsym(lib, "XTestFakeMotionEvent"));
  }
  bool ok() const { return button && motion; }
};

std::string filter_script() {
  std::string s = content_filter_script_text();
  s.replace(s.find(chrome::kSensitivePlaceholder), chrome::kSensitivePlaceholder.size(),
            R"({"hosts":["accounts.example"],"suffixes":[".bank.example"]})");
  return chrome::with_script_namespace(s, "__qf3");
}

json config(std::string level = "likely", bool vision = false, bool enabled = true) {
  return {{"enabled", enabled}, {"media", true},   {"content", true}, {"level", level}, {"threshold",
          level == "evidence" ? 0.95 : level == "likely" ? 0.85 : 0.6}, {"nav", 5}, {"vision", vision},
          {"vision_model", vision ? json("llava:7b") : json(nullptr)}};
}

struct ContentFilter : webview::test::ViewTest {
  std::vector<json> posts;
  Events ev;
  std::optional<webview::WebView> view;

  void SetUp() override {
    ViewTest::SetUp();
    for (int i = 0; i < 24; ++i)
      server_.route("/img/p" + std::to_string(i) + ".png",
                    {.content_type = "image/png", .body = png_bytes(200, 100, static_cast<uint8_t>(i))});
    server_.route("/img/small.png", {.content_type = "image/png", .body = png_bytes(95, 200, 1)});
    server_.route("/img/stable-diffusion_01.png", {.content_type = "image/png", .body = png_bytes(20, 20, 2)});
  }
  void open(const std::string& body) {
    server_.route("/page", {.body = "<!doctype html><html><body>" + body + "</body></html>"});
    webview::WebViewBuilder b;
    b.set_load_event_handler(ev.handler())
        .set_ipc_handler([this](const webview::IpcRequest& r) { posts.push_back(json::parse(r.body)); })
        .add_user_script({filter_script(), true, ""})
        .add_user_style_sheet(chrome::with_script_namespace(chrome::kContentFilterStyleSheet, "__qf3"))
        .set_url(server_.url("/page"));
    view.emplace(build(b));
    ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
    ASSERT_EQ(js("typeof window.__qf3ContentFilter"), "\"object\"");
  }
  std::string js(const std::string& script) { return eval(*view, script); }
  void configure(const json& c) { js("window.__qf3ContentFilter.configure(" + c.dump() + "); 1"); }
  std::string reason(const std::string& id) {
    return js("(function(){var e=document.getElementById('" + id + "');"
              "var p=window.__qf3ContentFilter.placeholderOf(e);return p&&e.style.display==='none'?p.text:'shown';})()");
  }
  json status() {
    return json::parse(json::parse(js("JSON.stringify(window.__qf3ContentFilter.status())")).get<std::string>());
  }
  // Clicks the "Show anyway" button in front of element `id` as the user would, once the window is on
  // screen (the display is this test's own), and waits for the element to be shown.
  bool click_show_anyway(const std::string& id) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()) || !xtest_.ok()) {
      ADD_FAILURE() << "needs an X11 display and libXtst";
      return false;
    }
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(gtk_widget_get_native(GTK_WIDGET(webview::native::web_view(*view)))));
    if (!wait_until([&] {
          XWindowAttributes a;
          return XGetWindowAttributes(dpy, xid, &a) && a.map_state == IsViewable &&
                 js("document.visibilityState") == "\"visible\"";
        })) {
      ADD_FAILURE() << "the window was never shown";
      return false;
    }
    std::string at = js("JSON.stringify(window.__qf3ContentFilter.placeholderOf(document.getElementById('" + id + "')))");
    json p = json::parse(json::parse(at).get<std::string>());
    if (!p.is_object()) return false;
    click_view_at(p["x"].get<double>(), p["y"].get<double>());
    return wait_until([&] { return reason(id) == "\"shown\""; });
  }
  void click_view_at(double x, double y) {
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    GtkWidget* w = GTK_WIDGET(webview::native::web_view(*view));
    GtkNative* nat = gtk_widget_get_native(w);
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
    ASSERT_TRUE(gtk_widget_compute_point(w, GTK_WIDGET(nat), &in, &out));
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(nat, &sx, &sy);
    ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(nat));
    XRaiseWindow(dpy, xid);
    XSync(dpy, False);
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), static_cast<int>(out.x + sx), static_cast<int>(out.y + sy),
                          &rx, &ry, &child);
    xtest_.motion(dpy, -1, rx, ry, 0);
    xtest_.button(dpy, 1, True, 0);
    xtest_.button(dpy, 1, False, 0);
    XFlush(dpy);
  }
  XTest xtest_;
};

TEST_F(ContentFilter, ReasonsByMarkCaptionHostAndFileName) {
  open("<img id=pub data-ai-generated=true src='/img/p0.png'>"
       "<figure data-content-origin='AI-Generated'><img id=fig src='/img/p1.png'></figure>"
       "<img id=cap alt='An AI-generated illustration of a cat' src='/img/p2.png'>"
       "<figure><img id=capfig src='/img/p3.png'><figcaption>Made with Midjourney</figcaption></figure>"
       "<img id=neg alt='This is not an AI-generated picture' src='/img/p4.png'>"
       "<img id=neg2 alt='never AI created' src='/img/p5.png'>"
       "<img id=word alt='braided generated' src='/img/p6.png'>"
       "<audio id=gen preload=none src='https://image.pollinations.ai/prompt/cat'></audio>"
       "<img id=file src='/img/stable-diffusion_01.png'>"
       "<section id=box data-ai-generated=true><p>Text</p></section>"
       "<main id=main data-ai-generated=true><p>x</p></main>"
       "<div id=withform data-ai-generated=true><input></div>"
       // The page's own notice that its content is AI-made stays: a note or alert, or a short line that says so;
       // not one holding media, nor a long text, whatever its role.
       "<div id=note role=Note data-ai-generated=true>Heads up: a machine wrote parts of this page.</div>"
       "<div id=alert role=alert data-content-origin=ai>Careful: this text was not checked by an editor.</div>"
       "<p id=says data-ai-generated=true>This summary is  AI-generated  and may contain mistakes.</p>"
       "<div id=withimg role=note data-ai-generated=true><img src='/img/p7.png'>AI-generated picture</div>"
       "<div id=longnote role=note data-ai-generated=true>" + std::string(300, 'w') + "</div>"
       "<p id=plain data-ai-generated=true>Our best offers for the season.</p>");
  configure(config("likely"));
  EXPECT_EQ(reason("pub"), "\"Hidden by Quorvel · Publisher labels this media AI-generated \"");
  EXPECT_EQ(reason("fig"), "\"Hidden by Quorvel · Publisher labels this media AI-generated \"");
  EXPECT_EQ(reason("cap"), "\"Hidden by Quorvel · Media is labelled AI-generated \"");
  EXPECT_EQ(reason("capfig"), "\"Hidden by Quorvel · Media is labelled AI-generated \"");
  EXPECT_EQ(reason("neg"), "\"shown\"");
  EXPECT_EQ(reason("neg2"), "\"shown\"");
  EXPECT_EQ(reason("word"), "\"shown\"");
  EXPECT_EQ(reason("gen"), "\"Hidden by Quorvel · Media comes from an AI image generator \"");
  EXPECT_EQ(reason("file"), "\"Hidden by Quorvel · Filename identifies generated media \"");
  EXPECT_EQ(reason("box"), "\"Hidden by Quorvel · Publisher labels this content AI-generated \"");
  EXPECT_EQ(reason("main"), "\"shown\"");
  EXPECT_EQ(reason("withform"), "\"shown\"");
  for (const char* id : {"note", "alert", "says"}) EXPECT_EQ(reason(id), "\"shown\"") << id;
  for (const char* id : {"withimg", "longnote", "plain"})
    EXPECT_EQ(reason(id), "\"Hidden by Quorvel · Publisher labels this content AI-generated \"") << id;
  EXPECT_EQ(js("window.__qf3ContentFilter.placeholderOf(document.getElementById('pub')).button"), "\"Show anyway\"");

  configure(config("evidence"));
  EXPECT_EQ(reason("file"), "\"shown\"");
  EXPECT_EQ(reason("cap"), "\"Hidden by Quorvel · Media is labelled AI-generated \"");
  EXPECT_EQ(reason("gen"), "\"Hidden by Quorvel · Media comes from an AI image generator \"");

  configure(config("likely", false, false));
  EXPECT_EQ(status()["hidden"], 0);
  EXPECT_EQ(reason("pub"), "\"shown\"");
  EXPECT_EQ(js("document.getElementById('pub').getAttribute('style')"), "\"\"");
}

TEST_F(ContentFilter, AtMostTwoHundredAndShowAnywayUntilTheSignatureChanges) {
  std::string body = "<p id=top style='display:inline'><img id=first data-ai-generated=true alt=a></p>";
  for (int i = 0; i < 204; ++i) body += "<img data-ai-generated=true alt=x" + std::to_string(i) + ">";
  open(body);
  configure(config());
  EXPECT_EQ(status()["hidden"], 200);
  js("document.querySelectorAll('img:not(#first)').forEach(i => i.remove()); 1");
  ASSERT_TRUE(wait_until([&] { return status()["hidden"] == 1; }));
  // The page finds a plain element it cannot look into, and its own clicks show nothing.
  EXPECT_EQ(js("(function () { var p = document.getElementById('first').previousElementSibling;"
               " var seen = [p.shadowRoot, p.textContent, p.attributes.length, p.querySelector('button')];"
               " p.click(); p.dispatchEvent(new MouseEvent('click', {bubbles: true, composed: true}));"
               " return JSON.stringify(seen); })()"),
            "\"[null,\\\"\\\",1,null]\"");
  EXPECT_NE(reason("first"), "\"shown\"");
  // The user's own click on "Show anyway" shows it.
  ASSERT_TRUE(click_show_anyway("first"));
  EXPECT_EQ(reason("first"), "\"shown\"");
  configure(config());
  EXPECT_EQ(reason("first"), "\"shown\"");
  js("document.getElementById('first').setAttribute('alt', 'b'); 1");
  ASSERT_TRUE(wait_until([&] { return reason("first") != "\"shown\""; }));
}

TEST_F(ContentFilter, ASignInFieldShowsEverythingAgain) {
  open("<img id=pub data-ai-generated=true><form id=f></form>");
  configure(config());
  EXPECT_NE(reason("pub"), "\"shown\"");
  js("var i = document.createElement('input'); i.type = 'PASSWORD'; document.getElementById('f').appendChild(i); 1");
  ASSERT_TRUE(wait_until([&] { return reason("pub") == "\"shown\""; }));
  EXPECT_EQ(status()["hidden"], 0);
}

// A password field the page does not draw leaves the filter on; a page that takes the placeholder out and
// clears the style of what it hid finds it hidden again.
TEST_F(ContentFilter, AHiddenSignInFieldOrAnUndonePlaceholderDoesNotShowWhatWasHidden) {
  open("<img id=pub data-ai-generated=true><form><input type=password style='display:none'>"
       "<input type=password style='visibility:hidden'></form>");
  configure(config());
  EXPECT_NE(reason("pub"), "\"shown\"");
  js("var e = document.getElementById('pub'); var p = e.previousSibling; p.remove(); e.style.display = 'inline'; 1");
  ASSERT_TRUE(wait_until([&] { return reason("pub") != "\"shown\""; }));
  EXPECT_EQ(js("document.getElementById('pub').previousSibling !== null && getComputedStyle("
               "document.getElementById('pub')).display"), "\"none\"");
  EXPECT_EQ(status()["hidden"], 1);
}

// What a page does to uncover a hidden image is undone before its next task: the placeholder, the mark and
// the inline style come back at once, and while the mark is on, neither the page's inline style nor its own
// rules outweigh the browser's rule, even within the task that changed them. A change to another element
// leaves the image as it is.
TEST_F(ContentFilter, APageCannotUncoverWhatWasHidden) {
  const struct {
    const char* name;
    const char* undo;  // runs with e the hidden image and p its placeholder
    const char* within_the_task;  // the image's display right after the undo
  } cases[] = {
      {"placeholder out, inline style cleared", "p.remove(); e.removeAttribute('style');", "none"},
      {"mark removed, display set important",
       "e.removeAttribute('data-__qf3-hidden'); e.style.setProperty('display', 'inline', 'important');", "inline"},
      {"a rule of the page's own", "var s = document.createElement('style');"
                                   "s.textContent = '#' + e.id + '{display:inline!important}'; document.head.appendChild(s);",
       "none"},
      {"the image moved elsewhere", "document.body.appendChild(e);", "none"},
      {"another element restyled", "document.getElementById('other').style.color = 'red';", "none"},
      // A page observer that takes the mark away each time it is put back ends its own loop, not the page.
      {"an observer that keeps taking the mark",
       "new MutationObserver(function () { e.removeAttribute('data-__qf3-hidden'); })"
       ".observe(e, {attributes: true}); e.removeAttribute('data-__qf3-hidden');",
       "none"},
  };
  // One page, one hidden image per case.
  std::string body = "<p id=other>text</p>";
  for (std::size_t i = 0; i < std::size(cases); ++i) body += "<img id=pub" + std::to_string(i) + " data-ai-generated=true>";
  open(body);
  configure(config());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string id = "pub" + std::to_string(i);
    ASSERT_NE(reason(id), "\"shown\"");
    // The next read runs in a task of the page's queued behind the undo, before the filter's next run.
    EXPECT_EQ(js("window.__seen = null; var e = document.getElementById('" + id + "'); var p = e.previousSibling;" +
                 c.undo + "setTimeout(function () { window.__seen = getComputedStyle(e).display; }, 0);"
                 "getComputedStyle(e).display"),
              std::string("\"") + c.within_the_task + "\"");
    ASSERT_TRUE(wait_until([&] { return js("window.__seen") != "null"; }));
    EXPECT_EQ(js("window.__seen"), "\"none\"");
    EXPECT_NE(reason(id), "\"shown\"");
    EXPECT_EQ(status()["hidden"], std::size(cases));
  }
}

TEST_F(ContentFilter, SamplingLimitsAndScale) {
  std::string body = "<img id=small src='/img/small.png'>"
                     "<img id=cross src='" + server_.other_origin_url("/img/p0.png") + "'>";
  for (int i = 1; i < 24; ++i) body += "<img id=i" + std::to_string(i) + " src='/img/p" + std::to_string(i) + ".png'>";
  open(body);
  ASSERT_TRUE(wait_until([&] { return js("Array.from(document.images).every(i => i.complete)") == "true"; }));
  configure(config("likely", true));
  ASSERT_TRUE(wait_until([&] { return posts.size() == 1; }));
  json first = posts[0];
  EXPECT_EQ(first["kind"], "local_media");
  EXPECT_EQ(first["url"], server_.url("/page"));
  EXPECT_EQ(first["nav"], 5);
  EXPECT_EQ(first["epoch"], 1);
  // The cross-origin image took id 1 and was counted, but not sent; the 95-pixel one was skipped.
  ASSERT_EQ(first["images"].size(), 4u);
  EXPECT_EQ(first["images"][0]["id"], 2);
  EXPECT_EQ(first["images"][3]["id"], 5);
  EXPECT_EQ(status()["sampled"], 5);
  EXPECT_EQ(status()["busy"], true);
  std::string png = first["images"][0]["png"];
  js("window.__s = atob('" + png + "'); 1");
  EXPECT_EQ(js("[16, 20].map(o => (window.__s.charCodeAt(o) << 24 | window.__s.charCodeAt(o+1) << 16 | "
               "window.__s.charCodeAt(o+2) << 8 | window.__s.charCodeAt(o+3))).join('x')"),
            "\"128x64\"");

  // Busy: nothing more until the answer for this batch arrives.
  configure(config("likely", true));
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(posts.size(), 1u);
  for (std::size_t expected : {4u, 4u, 3u}) {
    std::size_t before = posts.size();
    js("window.__qf3ContentFilter.applyVision(5, 1, [], null); 1");
    ASSERT_TRUE(wait_until([&] { return posts.size() == before + 1; }));
    EXPECT_EQ(posts.back()["images"].size(), expected);
  }
  js("window.__qf3ContentFilter.applyVision(5, 1, [], null); 1");
  settle(std::chrono::milliseconds(400));
  EXPECT_EQ(posts.size(), 4u);  // 16 sampled in this epoch
  EXPECT_EQ(status()["sampled"], 16);
  // An answer for another nav or epoch changes nothing.
  js("window.__qf3ContentFilter.applyVision(4, 1, [], null); 1");
  EXPECT_EQ(status()["busy"], false);
}

TEST_F(ContentFilter, VisionAnswersHideByThresholdAndAnErrorStopsSamplingUntilConfigure) {
  open("<img id=a src='/img/p1.png'><img id=b src='/img/p2.png'>");
  ASSERT_TRUE(wait_until([&] { return js("Array.from(document.images).every(i => i.complete)") == "true"; }));
  configure(config("possible", true));
  ASSERT_TRUE(wait_until([&] { return posts.size() == 1; }));
  ASSERT_EQ(posts[0]["images"].size(), 2u);
  int a = posts[0]["images"][0]["id"], b = posts[0]["images"][1]["id"];
  // b's source changes before the answer comes: its answer is dropped.
  js("document.getElementById('b').src = '/img/p3.png'; 1");
  js("window.__qf3ContentFilter.applyVision(5, 1, [{id: " + std::to_string(a) + ", probability: 0.7, reason: "
     "'<b>waxy</b> skin'}, {id: " + std::to_string(b) + ", probability: 0.99, reason: 'r'}], null); 1");
  EXPECT_EQ(reason("a"), "\"Hidden by Quorvel · Local vision model suspects AI (70%) · <b>waxy</b> skin \"");
  EXPECT_EQ(reason("b"), "\"shown\"");
  // At "likely" (0.85) the same answer does not hide; the answers stay, as the epoch is unchanged.
  configure(config("likely", true));
  EXPECT_EQ(reason("a"), "\"shown\"");

  // An error turns vision off for the page until the next configure.
  ASSERT_TRUE(wait_until([&] { return posts.size() == 2; }));  // b's new source
  js("window.__qf3ContentFilter.applyVision(5, 1, [], 'model gone'); 1");
  js("document.body.appendChild(Object.assign(document.createElement('img'), {src: '/img/p9.png', id: 'c'})); 1");
  settle(std::chrono::milliseconds(600));
  EXPECT_EQ(posts.size(), 2u);
  configure(config("likely", true));
  ASSERT_TRUE(wait_until([&] { return posts.size() == 3; }));
  EXPECT_EQ(posts.back()["images"].size(), 1u);
}

TEST_F(ContentFilter, SignInHostsGetNoFilter) {
  server_.route("/x", {.body = "<img>"});
  webview::WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).add_user_script({filter_script(), true, ""}).set_url(server_.url("/x"));
  view.emplace(build(b));
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  EXPECT_EQ(js("typeof window.__qf3ContentFilter"), "\"object\"");
  ASSERT_TRUE(view->load_alternate_html("<img>", "https://login.bank.example/"));
  ASSERT_TRUE(wait_until([&] { return js("location.host") == "\"login.bank.example\""; }));
  EXPECT_EQ(js("typeof window.__qf3ContentFilter"), "\"undefined\"");
}

}  // namespace
}  // namespace quorvel::verdict
