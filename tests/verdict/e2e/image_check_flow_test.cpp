// One image check end to end: the content filter in a real view samples an image, its "local_media"
// message goes through the admission and the worker to a scripted local model server, and the answer comes
// back into the page, which hides the image.
#include <png.h>

#include "base/json.h"
#include "chrome/script_namespace.h"
#include "chrome/sensitive.h"
#include "localai/local_vision.h"
#include "test_support/http_server.h"
#include "fake_presentation_host.h"
#include "verdict/content_filter.h"
#include "verdict/image_checks.h"
#include "verdict/page_scripts.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::verdict {
namespace {

using base::json;
using webview::test::Events;
using webview::test::wait_until;

std::string png_bytes(uint32_t width, uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  return out;
}

std::string namespaced(std::string_view s) { return chrome::with_script_namespace(s, "__qv9"); }

// The fake browser, with its page scripts evaluated in the real view.
struct ViewHost : FakePresentationHost {
  webview::WebView* view = nullptr;
  void evaluate_page_script(TabId id, std::string script) override {
    FakePresentationHost::evaluate_page_script(id, script);
    if (view) (void)view->evaluate_script(namespaced(script));
  }
};

using ImageCheckFlow = webview::test::ViewTest;

TEST_F(ImageCheckFlow, SampledImageIsJudgedByTheLocalModelAndHidden) {
  test::HttpServer model;
  std::atomic<int> chats{0};
  model.route("/api/show", [](const test::HttpRequest&) {
    return test::HttpResponse::json(R"({"details":{"family":"llava"},"capabilities":["completion","vision"]})");
  });
  model.route("/api/chat", [&](const test::HttpRequest& r) {
    ++chats;
    auto png = json::parse(r.body)["messages"][1]["images"][0].get<std::string>();
    bool valid = localai::is_valid_vision_image({1, png});
    return test::HttpResponse::json(
        json{{"message", {{"content", valid ? R"({"probability": 0.93, "reason": "melted fingers"})" : "{}"}}}}.dump());
  });
  setenv("QUORVEL_LOCAL_MODEL_URL", model.url("").c_str(), 1);
  localai::clear_vision_cache();

  server_.route("/img.png", {.content_type = "image/png", .body = png_bytes(300, 200)});
  server_.route("/page", {.body = "<!doctype html><body><img id=a src='/img.png'></body>"});
  std::string page = server_.url("/page");

  ViewHost host;
  constexpr TabId kTab = 880;
  host.add_tab(kTab, page, 2);
  host.s.local_vision_model = "llava:7b";
  host.s.ai_filter_level = app::AiFilterLevel::Likely;
  Events ev;
  std::string filter = content_filter_script_text();
  filter.replace(filter.find(chrome::kSensitivePlaceholder), chrome::kSensitivePlaceholder.size(), R"({"hosts":[],"suffixes":[]})");
  webview::WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_ipc_handler([&](const webview::IpcRequest& r) {
        json m = json::parse(r.body);
        if (m["kind"] != "local_media") return;
        LocalMedia msg{.url = m["url"], .nav = m["nav"], .epoch = m["epoch"]};
        for (const auto& i : m["images"]) msg.images.push_back({i["id"].get<uint32_t>(), i["png"].get<std::string>()});
        start_image_check(host, kTab, std::move(msg));
      })
      .add_user_script({namespaced(filter), true, ""})
      .set_url(page);
  webview::WebView view = build(b);
  host.view = &view;
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  ASSERT_TRUE(wait_until([&] { return eval(view, "document.getElementById('a').complete") == "true"; }));

  configure_content_filter(host, kTab);
  ASSERT_TRUE(wait_until([&] {
    host.run_tasks();
    return eval(view, "document.getElementById('a').style.display") == "\"none\"";
  }));
  EXPECT_EQ(chats.load(), 1);
  EXPECT_EQ(eval(view, namespaced("window.__quorvelContentFilter.placeholderOf(document.getElementById('a')).text")),
            "\"Hidden by Quorvel · Local vision model suspects AI (93%) · melted fingers \"");
  EXPECT_FALSE(host.tabs[kTab].page.images.running);
  EXPECT_EQ(host.tabs[kTab].page.images.sent, 1u);
  tab_registry_cancel(kTab);
  unsetenv("QUORVEL_LOCAL_MODEL_URL");
}

}  // namespace
}  // namespace quorvel::verdict
