// The local model's verdict on a browsed page, in the real browser: with a server model chosen and
// automatic checks on, a page reached under a public name is judged by the scripted local model server on
// 127.0.0.1 and its answer counts in the page's report; a page at a private address is never sent to it.
#include <algorithm>

#include "localai/scripted_chat.h"
#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

constexpr const char* kTag = "llama3.2:3b";
constexpr const char* kPage =
    "<!doctype html><html><head><title>Harbour notes</title></head><body><article><h1>Notes from the harbour</h1>"
    "<p>We walked along the quay on Sunday and counted the boats. The fishmonger had mackerel again, and the "
    "ferry was late because of the wind.</p></article></body></html>";
constexpr const char* kAnswer =
    R"({"probability":0.93,"verdict":"likely_ai","builder":"none","summary":"Generated filler.",)"
    R"("evidence":["template copy"],"ai_content":{"probability":0.2,"evidence":[]}})";

bool counts_local_model(const base::json& report) {
  const auto& sources = report["fuse"]["sources"];
  return sources.is_array() && std::find(sources.begin(), sources.end(), "local_model") != sources.end();
}

TEST(LocalModelVerdictE2e, TheLocalModelsAnswerReachesTheReportOfAPublicPageOnly) {
  qt::ScriptedChat model;
  model.push_message(kAnswer);
  qt::HttpServer pages;
  const std::string public_url = "http://harbour-notes.example/";
  pages.route(public_url, [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPage, "text/html"); });
  pages.route("/", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPage, "text/html"); });
  std::string proxy = pages.url("");
  if (proxy.ends_with('/')) proxy.pop_back();
  qt::TempDir data;
  Browser b(data.path(), {},
            {{"QUORVEL_LOCAL_MODEL_URL", model.base()},
             {"GIO_USE_PROXY_RESOLVER", "libproxy"},
             {"http_proxy", proxy},
             {"no_proxy", "127.0.0.1,localhost"}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();

  b.send(base::json{{"cmd", "settings"}, {"local_model", kTag}, {"local_auto", true}}.dump());
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return is_type(m, "settings") && m["settings"].value("local_model", "") == kTag && m["settings"].value("local_auto", false);
  })) << b.process().err_so_far();

  b.send(base::json{{"cmd", "navigate"}, {"url", public_url}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == public_url && counts_local_model(m);
  }, kPatience)) << "the local model's answer counts in the report\n" << b.process().err_so_far();

  auto bodies = model.chat_bodies();
  ASSERT_EQ(bodies.size(), 1u) << "one check for one page";
  auto body = base::json::parse(bodies[0]);
  EXPECT_EQ(body["model"], kTag);
  EXPECT_EQ(body["options"]["num_predict"], 512) << "an automatic check";
  std::string user = body["messages"][1]["content"];
  EXPECT_TRUE(user.starts_with("Page digest:\n")) << user;
  EXPECT_NE(user.find(public_url), std::string::npos) << "the digest of the page that was opened";

  // The same page again in a new tab: answered from the instance's cache, no second request.
  b.send(base::json{{"cmd", "navigate"}, {"url", public_url}, {"where", "new_tab"}}.dump());
  auto reports_with_local = [&] {
    int n = 0;
    for (const auto& m : b.messages())
      if (is_type(m, "report") && m["report"].value("url", "") == public_url && counts_local_model(m)) ++n;
    return n;
  };
  int before = reports_with_local();
  ASSERT_TRUE(b.wait_for_message([&](const base::json&) { return reports_with_local() > before; }, kPatience))
      << b.process().err_so_far();
  EXPECT_EQ(model.chat_bodies().size(), 1u);

  // A page at a private address is judged without the local model: it is skipped before any request.
  std::string private_url = pages.url("/");
  b.send(base::json{{"cmd", "navigate"}, {"url", private_url}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == private_url;
  }, kPatience)) << b.process().err_so_far();
  for (const auto& m : b.messages()) {
    if (is_type(m, "report") && m["report"].value("url", "") == private_url) {
      EXPECT_FALSE(counts_local_model(m));
    }
  }
  EXPECT_EQ(model.chat_bodies().size(), 1u);
}

}  // namespace
}  // namespace quorvel::shell::test
