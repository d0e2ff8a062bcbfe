// New windows, capture permission, placement and pixels of two views side by side, and website data
// stores.
#include "e2e_support.h"

namespace quorvel::webview::test {
namespace {

using WindowsTest = ViewTest;

// The handler builds a second view from the request it was given and hands it back as the new
// window. The checks then show that the two belong together: the popup loads the requested URL,
// uses the opener's data store, and its page sees a window.opener.
TEST_F(WindowsTest, NewWindowUsesTheViewTheHandlerBuilt) {
  server_.route("/opener", {.body = page("Opener")});
  server_.route("/popup", {.body = page("Popup")});
  Events popup_events;
  std::optional<WebView> popup;
  std::vector<std::string> asked;
  std::vector<bool> had_size;
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_new_window_handler([&](const std::string& url, const NewWindowFeatures& f) {
        asked.push_back(url);
        had_size.push_back(f.size.has_value());
        WebViewBuilder pb;
        // The request is what connects this view to the pending window.open. No URL is set on the
        // builder, because the page to load comes from the opener's call.
        pb.set_new_window_request(f.request)
            .set_load_event_handler(popup_events.handler())
            .set_bounds({LogicalPoint{400, 0}, LogicalSize{400, 300}});
        auto v = pb.build_in_window(window());
        if (!v) return NewWindowDecision::deny();
        // The view moves into popup, which is declared outside the handler, so it lives on after
        // the handler returns. The decision has to name *popup, since v has been moved from by
        // then.
        popup.emplace(std::move(*v));
        return NewWindowDecision::use(*popup);
      })
      .set_url(server_.url("/opener"));
  WebView opener = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  // The trailing 1 makes the script end in a plain number instead of the window object that
  // window.open returns. The relative path resolves against the opener's page, which is why the
  // handler should see the full server URL.
  eval(opener, "window.open('/popup', '', 'width=300,height=200'); 1");
  ASSERT_TRUE(wait_until([&] { return popup_events.has(2); })) << popup_events.text();
  // Comparing with a one-element vector also checks that the handler ran exactly once.
  EXPECT_EQ(asked, std::vector<std::string>{server_.url("/popup")});
  EXPECT_EQ(had_size, std::vector<bool>{false});  // GTK gives no window features at creation
  EXPECT_EQ(*popup->url(), server_.url("/popup"));
  EXPECT_TRUE(popup->data_store() == opener.data_store());
  EXPECT_EQ(eval(*popup, "window.opener !== null"), "true");
}

// The first view has no new-window handler and the second has one that denies. The page must get
// null from window.open in both cases, and the count of 1 shows that the second refusal went
// through the handler.
TEST_F(WindowsTest, WithoutHandlerOrOnDenyNoWindowOpens) {
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_html(page("No"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  EXPECT_EQ(eval(view, "window.open('about:blank') === null"), "true");
  Events ev2;
  int asked = 0;
  WebViewBuilder b2;
  b2.set_load_event_handler(ev2.handler())
      .set_new_window_handler([&](const std::string&, const NewWindowFeatures&) {
        ++asked;
        return NewWindowDecision::deny();
      })
      .set_html(page("Deny"));
  WebView denying = build(b2);
  ASSERT_TRUE(wait_until([&] { return ev2.has(2); }));
  EXPECT_EQ(eval(denying, "window.open('about:blank') === null"), "true");
  EXPECT_EQ(asked, 1);
}

// The request a handler got is valid only while it runs: a copy kept past it builds nothing.
TEST_F(WindowsTest, AWindowRequestKeptPastItsHandlerBuildsNothing) {
  Events ev;
  std::optional<NewWindowFeatures> kept;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_new_window_handler([&](const std::string&, const NewWindowFeatures& f) {
        // Copies the features, since the reference f is given for the length of the call. The
        // copied request is then used after the handler has answered.
        kept = f;
        return NewWindowDecision::deny();
      })
      .set_html(page("Keeps"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  EXPECT_EQ(eval(view, "window.open('about:blank') === null"), "true");
  ASSERT_TRUE(kept.has_value());
  WebViewBuilder late;
  late.set_new_window_request(kept->request);
  // Calls build_in_window directly instead of the build helper, because here a failure is the
  // expected result and its error text is compared.
  auto v = late.build_in_window(window());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().to_string(), "the window request has ended");
}

// Clearing outlives the view that asked for it; a dropped view's completion is never called.
TEST_F(WindowsTest, ClearingDataCallsNoCompletionOfADroppedView) {
  WebViewBuilder b;
  // The view sits in a unique_ptr so that the test can destroy it at a chosen moment, with the
  // clearing already asked for.
  auto view = std::make_unique<WebView>(build(b));
  // Taken while the view still exists, so that a second removal can be queued on the same store
  // after the view has gone.
  DataStore store = view->data_store();
  bool called = false;
  ASSERT_TRUE(view->clear_all_browsing_data([&](base::Status) { called = true; }));
  view.reset();
  // Removals of one store end in order: when this one has ended, so has the first.
  bool later_done = false;
  store.clear_all([&](base::Status) { later_done = true; });
  ASSERT_TRUE(wait_until([&] { return later_done; }));
  settle();
  // Checked only after the later removal has ended and settle() has run. An earlier check would
  // pass even if the completion were merely late.
  EXPECT_FALSE(called);
}

// Asks for capture from a page on the loopback server (a secure context) with mock devices.
std::string capture(ViewTest& t, WebView& view, const std::string& constraints) {
  std::optional<base::Result<std::string>> got;
  // The script catches a rejected getUserMedia itself and returns the error's name, so a refusal
  // arrives as an ordinary value. Results come back as quoted strings, which is why callers
  // compare with "\"granted\"".
  EXPECT_TRUE(view.call_async_script(
      "try { await navigator.mediaDevices.getUserMedia(" + constraints + "); return 'granted'; } "
      "catch (e) { return e.name; }",
      "", [&](base::Result<std::string> r) { got = std::move(r); }));
  EXPECT_TRUE(wait_until([&] { return got.has_value(); }));
  (void)t;
  // An empty got means no answer came in time, while an empty *got means the script call itself
  // failed. Both become <error>, which matches none of the expected answers.
  if (!got || !*got) return "<error>";
  return **got;
}

TEST_F(WindowsTest, CaptureAsksTheHandlerAndDeniesWithoutOne) {
  server_.route("/cam", {.body = page("Cam")});
  std::vector<MediaCaptureKind> asked;
  // The handler captures both answers by reference, so assigning cam later changes what the same
  // view replies without building it again.
  MediaAnswer mic = MediaAnswer::Grant, cam = MediaAnswer::Grant;
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_media_permission_handler([&](MediaCaptureKind k) {
        asked.push_back(k);
        return k == MediaCaptureKind::Camera ? cam : mic;
      })
      .set_url(server_.url("/cam"));
  WebView view = build(b);
  // Mock devices let getUserMedia succeed on a machine with no camera or microphone. The setting
  // is made on this view's own settings, so the second view below needs it too.
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(native::web_view(view)), TRUE);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  EXPECT_EQ(capture(*this, view, "{video: true}"), "\"granted\"");
  EXPECT_EQ(asked, std::vector<MediaCaptureKind>{MediaCaptureKind::Camera});
  asked.clear();
  cam = MediaAnswer::Deny;
  ASSERT_TRUE(view.reload());
  // Empties the list so that the wait below is met by the reload's events and not by those still
  // recorded from the first load.
  ev.list.clear();
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  // One refused kind fails the whole request: the microphone is granted and the camera denied, so
  // the page gets NotAllowedError. The handler is asked once for each kind, microphone first.
  EXPECT_EQ(capture(*this, view, "{audio: true, video: true}"), "\"NotAllowedError\"");
  EXPECT_EQ(asked, (std::vector{MediaCaptureKind::Microphone, MediaCaptureKind::Camera}));

  Events ev2;
  WebViewBuilder b2;
  b2.set_load_event_handler(ev2.handler()).set_url(server_.url("/cam"));
  // This view also gets mock devices, so its refusal comes from having no permission handler and
  // not from a lack of devices.
  WebView silent = build(b2);
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(native::web_view(silent)), TRUE);
  ASSERT_TRUE(wait_until([&] { return ev2.has(2); }));
  EXPECT_EQ(capture(*this, silent, "{video: true}"), "\"NotAllowedError\"");
}

TEST_F(WindowsTest, PromptAnswerAsksTheUser) {
  server_.route("/cam", {.body = page("Cam")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_media_permission_handler([](MediaCaptureKind) { return MediaAnswer::Prompt; })
      .set_url(server_.url("/cam"));
  WebView view = build(b);
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(native::web_view(view)), TRUE);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  std::optional<base::Result<std::string>> got;
  // Not done through capture(), which waits for the script's answer: here the script stays pending
  // until the dialog is answered, and the test has to find that dialog first.
  ASSERT_TRUE(view.call_async_script(
      "try { await navigator.mediaDevices.getUserMedia({video: true}); return 'granted'; } catch (e) { return e.name; }",
      "", [&](base::Result<std::string> r) { got = std::move(r); }));
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(wait_until([&] {
    // GTK owns the list of toplevels, so it is not released here. g_list_model_get_item does
    // return a new reference for each item, hence the unref; dialog is then a borrowed pointer,
    // valid while GTK keeps the dialog open.
    GListModel* tops = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
      auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
      if (GTK_IS_MESSAGE_DIALOG(w)) dialog = w;
      g_object_unref(w);
    }
    return dialog != nullptr;
  }));
  // Stands in for the user pressing the accepting button. The pending getUserMedia call can then
  // finish, and the script returns 'granted'.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_until([&] { return got.has_value(); }));
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, "\"granted\"");
}

TEST_F(WindowsTest, TwoViewsSideBySideShowTheirOwnPixels) {
  Events left_ev, right_ev;
  WebViewBuilder lb;
  lb.set_load_event_handler(left_ev.handler())
      .set_bounds({LogicalPoint{0, 0}, LogicalSize{400, 600}})
      .set_html("<html><body style='margin:0;background:rgb(255,0,0)'></body></html>");
  WebView left = build(lb);
  WebViewBuilder rb;
  rb.set_load_event_handler(right_ev.handler())
      .set_bounds({PhysicalPoint{400 * window().scale_factor(), 0}, LogicalSize{400, 600}})
      .set_html("<html><body style='margin:0;background:rgb(0,0,255)'></body></html>");
  WebView right = build(rb);
  ASSERT_TRUE(wait_until([&] { return left_ev.has(2) && right_ev.has(2); }));
  // Allows a difference of up to 7 in each colour channel, so 248,7,7 still counts as red.
  auto is = [](Rgba p, int r, int g, int b) {
    return std::abs(p.r - r) < 8 && std::abs(p.g - g) < 8 && std::abs(p.b - b) < 8;
  };
  Image shot;
  // Polls because a finished load does not mean the pixels are already on screen. shot keeps the
  // last image taken, so a failure message can report the colours and size seen.
  bool ok = wait_until([&] {
    auto img = window().snapshot();
    if (!img) return false;
    shot = std::move(*img);
    // These points are the centres of the two views: the left one spans x 0 to 400, the right one
    // 400 to 800, and both are 600 high.
    return is(shot.pixel(200, 300), 255, 0, 0) && is(shot.pixel(600, 300), 0, 0, 255);
  });
  Rgba l = shot.pixel(200, 300), r = shot.pixel(600, 300);
  EXPECT_TRUE(ok) << "left " << int(l.r) << "," << int(l.g) << "," << int(l.b) << " right " << int(r.r) << ","
                  << int(r.g) << "," << int(r.b) << " size " << shot.width << "x" << shot.height;
  // Hidden views keep their place and come back there.
  ASSERT_TRUE(right.set_visible(false));
  EXPECT_FALSE(right.is_visible());
  ASSERT_TRUE(right.set_visible(true));
  EXPECT_TRUE(wait_until([&] {
    auto img = window().snapshot();
    return img && is(img->pixel(600, 300), 0, 0, 255);
  }));
  EXPECT_EQ(eval(right, "document.visibilityState"), "\"visible\"");

  // A held view shows nothing (it covers at most one 255th of what lies under it, so the window's
  // background shows through) and takes no pointer, yet its page stays visible to itself; a hidden one is
  // hidden to its page too.
  ASSERT_TRUE(right.hold());
  EXPECT_FALSE(right.is_visible());
  EXPECT_TRUE(right.is_held());
  Rgba held{};
  EXPECT_TRUE(wait_until([&] {
    auto img = window().snapshot();
    // held starts out as all zeros, so a failed snapshot must return false here. Otherwise the
    // alpha test would pass without any picture.
    if (!img) return false;
    held = img->pixel(600, 300);
    return held.a <= 1;
  })) << "coverage " << int(held.a);
  EXPECT_FALSE(gtk_widget_get_can_target(GTK_WIDGET(native::web_view(right))));
  EXPECT_EQ(eval(right, "document.visibilityState"), "\"visible\"");
  // Hiding a held view also ends the hold, so is_held() turns false although release was not asked
  // for separately.
  ASSERT_TRUE(right.set_visible(false));
  EXPECT_FALSE(right.is_held());
  // Polled because the page learns of its new visibility some time after set_visible returns.
  EXPECT_TRUE(wait_until([&] { return eval(right, "document.visibilityState") == "\"hidden\""; }));
  ASSERT_TRUE(right.set_visible(true));
  // Showing the view again must also give back the pointer input that hold() took away, not just
  // the pixels.
  EXPECT_TRUE(gtk_widget_get_can_target(GTK_WIDGET(native::web_view(right))));
  EXPECT_TRUE(wait_until([&] {
    auto img = window().snapshot();
    return img && is(img->pixel(600, 300), 0, 0, 255);
  }));
}

TEST_F(WindowsTest, DefaultsGiveAVisible200SquareAtTheTopLeftAndBoundsMoveIt) {
  WebViewBuilder b;
  WebView view = build(b);
  GtkWidget* w = GTK_WIDGET(native::web_view(view));
  GtkWidget* content = GTK_WIDGET(native::content_view(window()));
  // Maps the widget's own origin into the content view's coordinates and adds its allocated size.
  // If the mapping fails the position becomes -1,-1, which equals none of the expected frames, so
  // a wait keeps polling.
  auto frame = [&] {
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
    if (!gtk_widget_compute_point(w, content, &origin, &at)) at = GRAPHENE_POINT_INIT(-1, -1);
    return PointFrame{static_cast<int32_t>(at.x), static_cast<int32_t>(at.y), gtk_widget_get_width(w),
                      gtk_widget_get_height(w)};
  };
  ASSERT_TRUE(wait_until([&] { return frame() == PointFrame{0, 0, 200, 200}; }));
  EXPECT_TRUE(view.is_visible());
  EXPECT_FALSE(view.data_store().is_ephemeral());
  int scale = window().scale_factor();
  // Multiplying by the scale makes the expected logical frame the same on any display. At scale 2,
  // physical 600,200 and 720x480 give 300,100 and 360x240.
  ASSERT_TRUE(view.set_bounds({PhysicalPoint{300 * scale, 100 * scale}, PhysicalSize{360u * scale, 240u * scale}}));
  EXPECT_TRUE(wait_until([&] { return frame() == PointFrame{300, 100, 360, 240}; }));
  ASSERT_TRUE(view.set_visible(false));
  ASSERT_TRUE(view.set_visible(true));
  // A hide and show must bring back the bounds set last, not the default 200 square.
  EXPECT_TRUE(wait_until([&] { return frame() == PointFrame{300, 100, 360, 240}; }));

  std::vector<std::pair<int, int>> sizes;
  window().set_resize_handler([&](int w2, int h2) { sizes.emplace_back(w2, h2); });
  gtk_window_set_default_size(native::window(window()), 640, 480);
  // Compares just the latest report, since the window may pass through other sizes before it
  // reaches 640x480.
  EXPECT_TRUE(wait_until([&] { return !sizes.empty() && sizes.back() == std::make_pair(640, 480); }));

  WebViewBuilder hidden;
  hidden.set_visible(false).set_activate_app(false);
  WebView h = build(hidden);
  EXPECT_FALSE(h.is_visible());
  // A view created hidden is still a child of the content view from the start, so showing it later
  // needs no new parent.
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(native::web_view(h))), content);
}

// A view's frame never sizes the window: one larger than the window leaves the content view's minimum at
// nothing (a window can shrink below any frame), is allocated its frame all the same and is clipped; the
// window's own minimum is what it was created with.
TEST_F(WindowsTest, AViewLargerThanTheWindowNeitherGrowsNorHoldsIt) {
  WebViewBuilder b;
  b.set_bounds({LogicalPoint{10, 20}, LogicalSize{1200, 900}});
  WebView view = build(b);
  GtkWidget* w = GTK_WIDGET(native::web_view(view));
  GtkWidget* content = native::content_view(window());
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_width(w) == 1200 && gtk_widget_get_height(w) == 900; }));
  // Starts at -1 so that the checks for 0 cannot pass unless the measure call has written a value.
  int min = -1, nat = -1;
  gtk_widget_measure(content, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  EXPECT_EQ(min, 0);
  gtk_widget_measure(content, GTK_ORIENTATION_VERTICAL, -1, &min, &nat, nullptr, nullptr);
  EXPECT_EQ(min, 0);
  // The window keeps its 800x600 although the view inside asks for 1200x900.
  EXPECT_EQ(window().content_size(), std::make_pair(800, 600));
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
  ASSERT_TRUE(gtk_widget_compute_point(w, content, &origin, &at));
  EXPECT_EQ(at.x, 10);
  EXPECT_EQ(at.y, 20);

  auto small = Window::create({.title = "small", .width = 500, .height = 500, .min_width = 420, .min_height = 480});
  ASSERT_TRUE(small);
  // The minimum given when the window was created shows up as the content view's measured minimum,
  // 420 by 480, and not as zero as in the window above.
  gtk_widget_measure(native::content_view(*small), GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  EXPECT_EQ(min, 420);
  gtk_widget_measure(native::content_view(*small), GTK_ORIENTATION_VERTICAL, -1, &min, &nat, nullptr, nullptr);
  EXPECT_EQ(min, 480);
}

TEST_F(WindowsTest, StoresShareCookiesOnlyWithinThemselves) {
  server_.route("/c", {.body = page("C")});
  auto load = [&](WebViewBuilder& b) {
    // load() returns the view, whose handler can still be called afterwards. A local Events would
    // be gone by then.
    Events* ev = new Events();  // lives to the end of the test process
    b.set_load_event_handler(ev->handler()).set_url(server_.url("/c"));
    WebView v = build(b);
    EXPECT_TRUE(wait_until([&] { return ev->has(2); }));
    return v;
  };
  WebViewBuilder b1;
  WebView first = load(b1);
  eval(first, "document.cookie = 'k=v; max-age=3600'; 1");
  WebViewBuilder b2;
  WebView second = load(b2);
  // The second view set no cookie itself. It reads the first view's, because two views built with
  // default settings share one store.
  EXPECT_EQ(eval(second, "document.cookie"), "\"k=v\"");
  WebViewBuilder b3;
  b3.set_ephemeral(true);
  WebView priv = load(b3);
  EXPECT_EQ(eval(priv, "document.cookie"), "\"\"");
  EXPECT_TRUE(priv.data_store().is_ephemeral());
  WebViewBuilder b4;
  b4.set_data_store_id(DataStoreId{1, 2, 3});
  WebView separate = load(b4);
  EXPECT_EQ(eval(separate, "document.cookie"), "\"\"");
  // The folder name is the id in hex, two digits a byte, with the bytes not given being zero: 1,
  // 2, 3 becomes 010203 followed by 26 zeros.
  EXPECT_TRUE(std::filesystem::is_directory(dir() / "profile" / "stores" / "01020300000000000000000000000000"));
  auto again = DataStore::persistent(dir() / "profile" / "web", {});
  ASSERT_TRUE(again);
  // Opening the default profile folder again gives a store equal to the one the views already use.
  EXPECT_TRUE(*again == first.data_store());
  // A store in use cannot be removed; once its views are gone, its folder can.
  EXPECT_FALSE(DataStore::remove_identified(DataStoreId{1, 2, 3}));
  {
    // Moving the view into this inner scope destroys it at the closing brace, which ends the last
    // use of its store before the removal below.
    WebView gone = std::move(separate);
  }
  EXPECT_TRUE(DataStore::remove_identified(DataStoreId{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(dir() / "profile" / "stores" / "01020300000000000000000000000000"));
  // Clearing the store removes the cookie.
  bool cleared = false;
  // cleared becomes true only on success, so a failed clearing shows up as a wait that runs out.
  ASSERT_TRUE(first.clear_all_browsing_data([&](base::Status st) { cleared = st.has_value(); }));
  ASSERT_TRUE(wait_until([&] { return cleared; }));
  // Asks the second view although the first did the clearing, which shows that the shared store
  // itself was emptied.
  EXPECT_EQ(eval(second, "document.cookie"), "\"\"");
}

}  // namespace
}  // namespace quorvel::webview::test
