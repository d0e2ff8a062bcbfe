// The web-view host's capture prompt speaks the interface language through the translator it is given.
#include <gtest/gtest.h>

#include "chrome/language.h"
#include "chrome/locale.h"
#include "webview/e2e/e2e_support.h"
#include "webview/native.h"

namespace quorvel::chrome {
namespace {

using namespace webview;
using webview::test::Events;
using webview::test::page;
using webview::test::wait_until;

class CameraPrompt : public webview::test::ViewTest {};

TEST_F(CameraPrompt, AsksInTheInterfaceLanguage) {
  system_locale_candidates("de");
  server_.route("/cam", {.body = page("Cam")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_media_permission_handler([](MediaCaptureKind) { return MediaAnswer::Prompt; })
      .set_translator([](std::string_view english) { return tr(english); })
      .set_url(server_.url("/cam"));
  WebView view = build(b);
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(native::web_view(view)), TRUE);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  std::optional<base::Result<std::string>> got;
  ASSERT_TRUE(view.call_async_script(
      "try { await navigator.mediaDevices.getUserMedia({video: true}); return 'granted'; } catch (e) { return e.name; }",
      "", [&](base::Result<std::string> r) { got = std::move(r); }));
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(wait_until([&] {
    GListModel* tops = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
      auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
      if (GTK_IS_MESSAGE_DIALOG(w)) dialog = w;
      g_object_unref(w);
    }
    return dialog != nullptr;
  }));
  char* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  EXPECT_STREQ(text, "127.0.0.1 erlauben, deine Kamera zu verwenden?");
  g_free(text);
  std::vector<std::string> labels;
  for (int response : {GTK_RESPONSE_REJECT, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr);
    labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Ablehnen", "Erlauben"}));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  ASSERT_TRUE(wait_until([&] { return got.has_value(); }));
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, "\"NotAllowedError\"");
}

}  // namespace
}  // namespace quorvel::chrome
