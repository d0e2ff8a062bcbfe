// The clean-up and reader scripts in real pages: the 500 cap, undo that keeps the page's own changes,
// password fields, the reader's limits and the refusals in frames.
#include <gtest/gtest.h>

#include "app/once_values.h"
#include "base/strings.h"
#include "page_view_test.h"

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;
using test::wait_until;

std::string ads(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<ins class=adsbygoogle style='display:block'>ad</ins>";
  return out;
}

class Cleanup : public PageViewTest {
 protected:
  base::json clean(webview::WebView& v) { return run(v, cleanup_script(false)); }
  base::json restore(webview::WebView& v) { return run(v, cleanup_script(true)); }
  int hidden_count(webview::WebView& v) {
    return std::stoi(eval(v, "Array.from(document.querySelectorAll('*')).filter(e => getComputedStyle(e).display === 'none' "
                             "&& e.style.getPropertyPriority('display') === 'important').length"));
  }
};

TEST_F(Cleanup, HidesAtMost500AndRestoresAll) {
  auto& v = open("/ads", "<!doctype html><body><main><p>Story</p></main>" + ads(600) + "</body>");
  base::json r = clean(v);
  EXPECT_EQ(r, base::json({{"hidden", 500}, {"active", true}, {"capped", true}}));
  EXPECT_EQ(hidden_count(v), 500);
  base::json back = restore(v);
  EXPECT_EQ(back, base::json({{"hidden", 0}, {"active", false}, {"capped", false}, {"restored", 500}}));
  EXPECT_EQ(hidden_count(v), 0);
  EXPECT_EQ(eval(v, "document.querySelector('ins').style.display"), "\"block\"") << "the inline value is put back";
}

TEST_F(Cleanup, KeepsWhatThePageChangedAndProtectsStructure) {
  auto& v = open("/mixed",
                 "<!doctype html><body style='overflow:hidden'><main id=m data-ad-slot=1><p>Story</p></main>"
                 "<div id=slot data-ad-slot=2>ad</div><div id=late class=OUTBRAIN>ad</div>"
                 "<iframe id=frame src='https://ads.g.doubleclick.net./x'></iframe>"
                 "<iframe id=fine src='https://video.example/x'></iframe>"
                 "<div id=pop class=newsletter-popup style='position:fixed;top:0'>Subscribe</div></body>");
  base::json r = clean(v);
  EXPECT_EQ(r["hidden"], 4) << r.dump();
  EXPECT_EQ(eval(v, "['m','slot','late','frame','fine','pop'].map(i => getComputedStyle(document.getElementById(i)).display).join()"),
            "\"block,none,none,none,inline,none\"");
  EXPECT_EQ(eval(v, "document.body.style.overflow"), "\"auto\"") << "a hidden pop-up lets the page scroll";
  // The page shows one element itself, and turns the pop-up into static content.
  eval(v, "document.getElementById('slot').style.display = 'flex'; "
          "document.getElementById('pop').style.position = 'static'; 1");
  ASSERT_TRUE(wait_until([&] { return eval(v, "getComputedStyle(document.getElementById('pop')).display") == "\"block\""; }))
      << "the next scan shows the pop-up again";
  restore(v);
  EXPECT_EQ(eval(v, "['slot','late','frame'].map(i => getComputedStyle(document.getElementById(i)).display).join()"),
            "\"flex,block,inline\"");
  EXPECT_EQ(eval(v, "document.body.style.overflow"), "\"hidden\"");
}

TEST_F(Cleanup, PageChangeBeforeAnyRescanIsKeptToo) {
  auto& v = open("/quick", "<!doctype html><body><div id=a data-ad-slot=1>ad</div></body>");
  clean(v);
  // Restore at once: no rescan has run, the page's value still wins.
  EXPECT_EQ(eval(v, "document.getElementById('a').style.display = 'grid'; 1"), "1");
  restore(v);
  EXPECT_EQ(eval(v, "document.getElementById('a').style.display"), "\"grid\"");
}

TEST_F(Cleanup, PasswordFieldsUndoEverything) {
  auto& v = open("/pw", "<!doctype html><body>" + ads(3) + "</body>");
  EXPECT_EQ(clean(v)["hidden"], 3);
  eval(v, "document.body.insertAdjacentHTML('beforeend', '<input type=password>'); 1");
  ASSERT_TRUE(wait_until([&] { return hidden_count(v) == 0; })) << "the observer undoes everything";
  EXPECT_EQ(clean(v), base::json({{"unavailable", true}}));
  EXPECT_EQ(hidden_count(v), 0);
  EXPECT_EQ(run(v, cleanup_script(true))["restored"], 0);
}

TEST_F(Cleanup, RefusedInFramesOnSignInHostsAndWithBadArguments) {
  server_.route("/inner", {.body = "<!doctype html><p>inner</p>" + ads(2)});
  auto& v = open("/outer", "<!doctype html><iframe src='/inner'></iframe>");
  ASSERT_TRUE(wait_until([&] { return eval(v, "!!document.querySelector('iframe').contentDocument.querySelector('p')") == "true"; }));
  EXPECT_EQ(run_in_frame(v, cleanup_script(false)), base::json({{"unavailable", true}}));
  EXPECT_EQ(run_in_frame(v, reader_script()), base::json({{"unavailable", true}}));
  EXPECT_EQ(run(v, as_sign_in_host(cleanup_script(false))), base::json({{"unavailable", true}}));
  std::string bad = base::replace_all(cleanup_script(false), R"({"op":"clean"})", R"({"op":"sweep"})");
  EXPECT_EQ(run(v, bad), base::json({{"error", true}}));
}

class Reader : public PageViewTest {};

std::string article(const std::string& body, const std::string& extra = "") {
  return "<!doctype html><html lang=de_CH><head><title>Story</title></head><body><nav><p>" + std::string(200, 'n') +
         "</p></nav><article>" + body + "</article>" + extra + "</body></html>";
}

TEST_F(Reader, OpensClosesAndCountsCharacters) {
  auto& v = open("/story", article("<h1>Head</h1><p>" + std::string(120, 'a') + "</p><ul><li><p>" + std::string(30, 'b') +
                                   "</p></li></ul><p hidden>" + std::string(500, 'h') + "</p>"));
  base::json r = run(v, reader_script());
  EXPECT_EQ(r, base::json({{"open", true}, {"characters", 4 + 120 + 30}})) << "the nav, the hidden text and the "
                                                                              "paragraph inside the item are left out";
  const std::string ns = app::script_namespace_once();
  EXPECT_EQ(eval(v, "!!window." + ns + "Reader"), "true");
  EXPECT_EQ(eval(v, "document.documentElement.lastElementChild.shadowRoot.querySelector('article').lang"), "\"de-CH\"");
  EXPECT_EQ(run(v, reader_script()), base::json({{"open", false}}));
  EXPECT_EQ(eval(v, "typeof window." + ns + "Reader"), "\"undefined\"");
}

TEST_F(Reader, LimitsAndRefusals) {
  auto& few = open("/few", article("<p>" + std::string(79, 'x') + "</p>"));
  EXPECT_EQ(run(few, reader_script()), base::json({{"empty", true}}));
  auto& enough = open("/enough", article("<p>" + std::string(80, 'x') + "</p>"));
  EXPECT_EQ(run(enough, reader_script())["characters"], 80);
  auto& huge = open("/huge", article("<p>" + std::string(150000, 'y') + "</p>"));
  EXPECT_EQ(run(huge, reader_script())["characters"], 12000) << "one block is cut to 12,000";
  std::string many;
  for (int i = 0; i < 15; ++i) many += "<p>" + std::string(10000, 'z') + "</p>";
  auto& total = open("/total", article(many));
  EXPECT_EQ(run(total, reader_script())["characters"], 100000);
  auto& pw = open("/pw", article("<p>" + std::string(200, 'x') + "</p>", "<input type=password>"));
  EXPECT_EQ(run(pw, reader_script()), base::json({{"unavailable", true}}));
  // A sign-in host is refused before an open view would be closed.
  EXPECT_EQ(run(enough, as_sign_in_host(reader_script())), base::json({{"unavailable", true}}));
  EXPECT_EQ(run(enough, reader_script()), base::json({{"open", false}}));
}

}  // namespace
}  // namespace quorvel::pagetools
