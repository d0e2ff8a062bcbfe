// Find in page end to end: the command, the script in a real page, the result posted back through the
// main loop, and what the highlights cover.
#include <gtest/gtest.h>

#include "page_view_test.h"
#include "pagetools/find_in_page.h"

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;
using test::ViewPageHost;
using test::wait_until;

class FindPage : public PageViewTest {
 protected:
  // Sends one query and waits for its "find.result".
  base::json find(const std::string& text, bool forward = true, bool cs = false) {
    std::size_t before = host.messages.size();
    finder.handle_command({{"cmd", "find.query"}, {"text", text}, {"forward", forward}, {"case_sensitive", cs}});
    EXPECT_TRUE(wait_until([&] { return host.messages.size() > before; })) << text;
    return host.messages.empty() ? base::json() : host.messages.back();
  }
  void show(webview::WebView& v) {
    host.views[1] = &v;
    host.active = 1;
  }
  int highlighted(webview::WebView& v, const char* name) {
    return std::stoi(eval(v, std::string("(CSS.highlights.get('") + name + "') || {size: -1}).size"));
  }
  ViewPageHost host;
  FindInPage finder{host};
};

TEST_F(FindPage, CapsAt1000AndWrapsBothWays) {
  std::string body;
  for (int i = 0; i < 1500; ++i) body += "cat ";
  auto& v = open("/many", "<!doctype html><p>" + body + "</p>");
  show(v);
  base::json r = find("CAT");
  EXPECT_EQ(r["current"], 1);
  EXPECT_EQ(r["total"], 1000);
  EXPECT_EQ(r["capped"], true);
  EXPECT_EQ(r["query"], "CAT");
  EXPECT_EQ(highlighted(v, "quorvel-find"), 999);
  EXPECT_EQ(highlighted(v, "quorvel-find-current"), 1);
  EXPECT_EQ(find("CAT", false)["current"], 1000) << "backwards from the first wraps to the last";
  EXPECT_EQ(find("CAT", true)["current"], 1) << "forwards from 1000 wraps to 1";
  EXPECT_EQ(find("CAT", true)["current"], 2);
  EXPECT_EQ(find("CAT", true, true)["total"], 0) << "case-sensitive: no match";
  finder.handle_command({{"cmd", "find.close"}});
  ASSERT_TRUE(wait_until([&] { return highlighted(v, "quorvel-find") == -1; }));
}

TEST_F(FindPage, SkipsHiddenAndFormTextAndSearchesSameOriginFrames) {
  server_.route("/inner", {.body = "<!doctype html><p>needle in a frame</p>"});
  auto& v = open("/mixed",
                 "<!doctype html><p>one needle</p><textarea>needle</textarea><div hidden>needle</div>"
                 "<div style='display:none'><span>needle</span></div><select><option>needle</option></select>"
                 "<script>var s = 'needle';</script><p>nee<b>dle</b></p>"
                 "<iframe src='/inner'></iframe><iframe src='" + server_.other_origin_url("/inner") + "'></iframe>");
  ASSERT_TRUE(wait_until([&] { return eval(v, "!!document.querySelector('iframe').contentDocument.querySelector('p')") == "true"; }));
  show(v);
  base::json r = find("Needle");
  EXPECT_EQ(r["total"], 2) << r.dump();
  EXPECT_EQ(r["capped"], false);
  EXPECT_EQ(eval(v, "document.querySelector('iframe').contentWindow.CSS.highlights.get('quorvel-find-current').size + "
                    "document.querySelector('iframe').contentWindow.CSS.highlights.get('quorvel-find').size"),
            "1");
}

TEST_F(FindPage, LateResultsAreDroppedAndSignInHostsRefusedInThePage) {
  auto& v = open("/late", "<!doctype html><p>cat category catalogue</p>");
  show(v);
  finder.handle_command({{"cmd", "find.query"}, {"text", "ca"}});
  base::json r = find("cat");
  test::settle();
  for (const auto& m : host.messages) EXPECT_EQ(m["query"], "cat") << "the result of \"ca\" came after \"cat\" began";
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(run(v, as_sign_in_host(find_script({{"op", "find"}, {"q", "cat"}}))),
            base::json({{"current", 0}, {"total", 0}, {"capped", false}, {"fallback", false}, {"found", false},
                        {"unavailable", true}}));
}

TEST_F(FindPage, HighlightsArePainted) {
  auto& v = open("/paint", "<!doctype html><body style='margin:0;background:#fff'>"
                           "<p style='font:bold 64px monospace;margin:20px'>mark mark</p></body>");
  show(v);
  find("mark");
  auto near = [](webview::Rgba p, int r, int g, int b) {
    return std::abs(p.r - r) < 12 && std::abs(p.g - g) < 12 && std::abs(p.b - b) < 12;
  };
  bool current = false, other = false;
  ASSERT_TRUE(wait_until([&] {
    auto img = window().snapshot();
    if (!img) return false;
    current = other = false;
    for (int y = 0; y < 200; y += 2)
      for (int x = 0; x < 700; x += 2) {
        auto p = img->pixel(x, y);
        current = current || near(p, 0xFF, 0x9A, 0x3D);
        other = other || near(p, 0xFF, 0xE1, 0x64);
      }
    return current && other;
  })) << "current " << current << " other " << other;
}

}  // namespace
}  // namespace quorvel::pagetools
