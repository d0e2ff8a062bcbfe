// Canvas commands in the real browser: the chrome's "canvas." command reaches the canvas, its model listing
// runs on a worker against a scripted local model server, and the answer comes back to the same chrome.
#include "app/state_file.h"
#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

// A profile whose settings have the chat plugin installed and on, or installed and off.
void write_profile(const std::filesystem::path& data, bool plugin_on) {
  app::AppState state;
  app::PluginPackage p;
  p.schema = 1;
  p.id = "qwen-chat";
  p.name = "Qwen chat";
  p.version = "1.0.0";
  p.local_chat = true;
  state.settings.qwen_chat_plugin = p;
  state.settings.qwen_chat_enabled = plugin_on;
  std::filesystem::create_directories(data / "quorvel");
  ASSERT_TRUE(app::save_state_file(data / "quorvel", state));
}

TEST(CanvasE2e, ModelListingRoundTripsThroughTheLocalModelServer) {
  qt::HttpServer ollama;
  ollama.route("/api/tags", [](const qt::HttpRequest&) {
    return qt::HttpResponse::json(R"({"models":[{"name":"zeta:1b"},{"name":"alpha:7b"},{"name":"zeta:1b"},)"
                                  R"({"name":"far:1b","remote_host":"https://example.com"}]})");
  });
  for (bool plugin_on : {true, false}) {
    SCOPED_TRACE(plugin_on ? "plugin on" : "plugin off");
    qt::TempDir data;
    write_profile(data.path(), plugin_on);
    Browser b(data.path(), {}, {{"QUORVEL_LOCAL_MODEL_URL", ollama.url("")}});
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    b.send(R"({"cmd":"canvas.models","req":"list-1"})");
    base::json answer;
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
      if (!is_type(m, "canvas.models")) return false;
      answer = m;
      return true;
    })) << b.process().err_so_far();
    EXPECT_EQ(answer.value("req", ""), "list-1");
    if (plugin_on) {
      // Sorted, without the duplicate and the remote one.
      EXPECT_EQ(answer["models"], base::json::array({"alpha:7b", "zeta:1b"})) << answer.dump();
      EXPECT_FALSE(answer.contains("error"));
    } else {
      EXPECT_EQ(answer["models"], base::json::array());
      EXPECT_EQ(answer.value("error", ""), "Enable the Qwen chat plugin to list canvas models");
    }
  }
}

}  // namespace
}  // namespace quorvel::shell::test
