// The personal page scripts in the real browser: pages of the video site and the forum (served by the test
// server acting as the browser's HTTP proxy) get the page changes and the AI-label filter, which later runs
// undo and redo; the start page takes the theme in another language; streaming privacy blurs fields in
// every tab and is taken away by force when the package goes.
#include <array>
#include <string>

#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {
namespace {

constexpr const char* kFeed = "http://www.youtube.com/feed";
constexpr const char* kWatch = "http://www.youtube.com/watch?v=abcdefgh";
constexpr const char* kResults = "http://www.youtube.com/results";
constexpr const char* kMobile = "http://m.youtube.com/";
constexpr const char* kLookAlike = "http://notyoutube.com/";
constexpr const char* kForum = "http://www.reddit.com/";
constexpr const char* kLocked = "http://www.youtube.com/locked";
constexpr const char* kSignIn = "http://accounts.youtube.com/";
constexpr int kLabelled = 502;

std::string card(int i, std::string_view channel, std::string_view badge) {
  std::string n = std::to_string(i);
  return "<ytd-rich-item-renderer id=\"card-" + n + "\"><a href=\"/watch?v=vid" + n + "\"><h3 id=\"video-title\">Video " +
         n + "</h3></a><a href=\"/" + std::string(channel) + "\">Channel</a><badge-shape>" + std::string(badge) +
         "</badge-shape></ytd-rich-item-renderer>";
}

// 502 labelled cards (the first two of "@maker", in two spellings of the label), one whose badge only
// mentions the words, one with an ordinary badge, and the site's comments.
std::string feed_page() {
  std::string body = "<ytd-comments id=\"comments\">Comments</ytd-comments><div id=\"grid\">";
  body += card(0, "@maker", "Altered or synthetic content");
  body += card(1, "@maker", "MADE WITH  AI");
  for (int i = 2; i < kLabelled; ++i) body += card(i, "@other", "AI-generated");
  body += card(900, "@other", "This video holds altered or synthetic content");
  body += card(901, "@other", "4K");
  body += "</div><article><p id=\"para\">Text</p></article>";
  return "<!doctype html><html><head><title>Feed</title></head><body>" + body + "</body></html>";
}

std::string simple_page(std::string_view title, std::string_view body) {
  return "<!doctype html><html><head><title>" + std::string(title) + "</title></head><body>" + std::string(body) +
         "</body></html>";
}

struct Pages {
  qt::HttpServer server;
  Pages() {
    auto html = [](std::string text) {
      return [text](const qt::HttpRequest&) { return qt::HttpResponse::text(200, text, "text/html"); };
    };
    server.route(kFeed, html(feed_page()));
    server.route("http://www.youtube.com/watch",
                 html(simple_page("Watch", "<ytd-watch-metadata><a href=\"/@maker\">Maker</a>"
                                           "<ytd-how-this-was-made-section-view-model><span>Altered or synthetic content"
                                           "</span></ytd-how-this-was-made-section-view-model></ytd-watch-metadata>")));
    server.route(kResults, html(simple_page("Results", "<div><a href=\"/watch?v=xyzxyz1\">A video</a></div>")));
    server.route(kMobile, html(simple_page("Mobile", "<ytd-comments id=\"comments\">Comments</ytd-comments>")));
    server.route(kLookAlike, html(simple_page("Look-alike", "<ytd-comments id=\"comments\">Comments</ytd-comments>")));
    server.route(kForum, html(simple_page("Forum", "<shreddit-sidebar id=\"side\">Side</shreddit-sidebar><p>Post</p>")));
    server.route(kLocked, html(simple_page("Locked", "<ytd-comments id=\"comments\">Comments</ytd-comments>"
                                                     "<form><input type=\"password\"></form>")));
    server.route(kSignIn, html(simple_page("Sign in", "<ytd-comments id=\"comments\">Comments</ytd-comments>"
                                                      "<input id=\"name\" type=\"text\">")));
  }
  std::map<std::string, std::string> env() const {
    return proxied_env(server.url(""));
  }
};

void settle_settings(Browser& b, const base::json& members, const std::function<bool(const base::json&)>& stored) {
  std::size_t mark = b.messages().size();
  base::json c = members;
  c["cmd"] = "settings";
  b.send(c.dump());
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) { return is_type(m, "settings") && stored(m["settings"]); }))
      << members.dump() << "\n" << b.process().err_so_far();
}

// Opens `url` in the active tab and waits for its load to finish.
void open(Browser& b, const std::string& url, bool new_tab = false) {
  std::size_t mark = b.messages().size();
  base::json c = {{"cmd", "navigate"}, {"url", url}};
  if (new_tab) c["where"] = "new_tab";
  b.send(c.dump());
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == url; }))
      << url << "\n" << b.process().err_so_far();
}

// Opens a new tab (private when asked) and waits for its start page to finish loading: the first "loaded"
// message names the tab as it becomes active, before its page exists.
void open_start_page(Browser& b, bool is_private) {
  std::size_t mark = b.messages().size();
  b.send(base::json{{"cmd", "tab.new"}, {"private", is_private}}.dump());
  auto shown = b.find_message_after(mark, [](const base::json& m) { return is_type(m, "loaded") && m.contains("document_ready"); });
  ASSERT_TRUE(shown) << b.process().err_so_far();
  const auto tab = (*shown)["tab"];
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "loaded") && !m.contains("document_ready") && m["tab"] == tab;
  })) << b.process().err_so_far();
}

// Waits until the page expression gives `want`.
bool page_shows(Browser& b, const std::string& expression, const std::string& want) {
  return eventually([&] { return b.page_eval(expression) == want; });
}

const std::string kCommentsHidden = "getComputedStyle(document.getElementById('comments')).display === 'none'";
const std::string kHiddenCards = "document.querySelectorAll('ytd-rich-item-renderer[style*=\"display: none\"]').length";
std::string card_hidden(int i) {
  return "document.getElementById('card-" + std::to_string(i) + "').style.display === 'none'";
}

TEST(BrowsingModsE2e, VideoSiteAndForumPagesTakeTheModsAndTheFilter) {
  Pages pages;
  qt::TempDir data;
  Browser b(data.path(), {}, pages.env());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  settle_settings(b, {{"quiet_youtube", true}, {"quiet_reddit", true}, {"reader_style", true}, {"youtube_ai_labels", true}},
                  [](const base::json& s) { return s.value("youtube_ai_labels", false) && s.value("quiet_reddit", false); });

  open(b, kFeed);
  ASSERT_TRUE(page_shows(b, kCommentsHidden, "true")) << b.page_eval("document.documentElement.outerHTML.slice(0, 400)");
  ASSERT_TRUE(page_shows(b, kHiddenCards, "500")) << "at most 500 cards hidden";
  EXPECT_EQ(b.page_eval(card_hidden(0)), "true");
  EXPECT_EQ(b.page_eval(card_hidden(1)), "true") << "the label in capitals, spaces folded";
  EXPECT_EQ(b.page_eval(card_hidden(500)), "false") << "the 501st labelled card stays visible";
  EXPECT_EQ(b.page_eval(card_hidden(900)), "false") << "a longer text is not the label";
  EXPECT_EQ(b.page_eval(card_hidden(901)), "false");
  EXPECT_EQ(b.page_eval("document.querySelector('[data-quorvel-yt-ai=summary]').firstChild.firstChild.textContent"),
            "\"500 AI-labeled videos hidden \u00b7 YouTube\u2019s own label\"");
  EXPECT_EQ(b.page_eval("document.querySelector('[data-quorvel-yt-ai=summary]').nextElementSibling.id"), "\"card-0\"");
  EXPECT_EQ(b.page_eval("getComputedStyle(document.getElementById('para')).fontSize"), "\"18px\"") << "reader styling";

  // "Show once" holds through a re-run of the scripts (another setting changed), not through a reload.
  b.page_eval("[...document.querySelectorAll('[data-quorvel-yt-ai-item] button')].find(x => x.textContent === 'Show once').click(); 1");
  ASSERT_TRUE(page_shows(b, card_hidden(0), "false"));
  settle_settings(b, {{"reader_style", false}}, [](const base::json& s) { return !s.value("reader_style", true); });
  ASSERT_TRUE(page_shows(b, "getComputedStyle(document.getElementById('para')).fontSize === '18px'", "false"))
      << "the re-run undoes what is off now";
  EXPECT_EQ(b.page_eval(kCommentsHidden), "true");
  EXPECT_EQ(b.page_eval(card_hidden(0)), "false") << "shown once survives the re-run";
  EXPECT_EQ(b.page_eval(card_hidden(1)), "true");
  EXPECT_EQ(b.page_eval("document.querySelectorAll('[data-quorvel-yt-ai]').length"), "1") << "one summary after the re-run";

  std::size_t mark = b.messages().size();
  b.send(R"({"cmd":"reload"})");
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == kFeed; }));
  ASSERT_TRUE(page_shows(b, card_hidden(0), "true")) << "a reload starts a new document";

  // Allowing a channel shows its cards at once and reaches the settings.
  mark = b.messages().size();
  b.page_eval("[...document.querySelectorAll('[data-quorvel-yt-ai-item] button')].find(x => x.textContent === 'Allow @maker').click(); 1");
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"]["youtube_ai_allowed_channels"] == base::json::array({"@maker"});
  })) << b.process().err_so_far();
  EXPECT_TRUE(page_shows(b, card_hidden(0) + " || " + card_hidden(1), "false"));

  // A password field added later ends the mods and the filter on this document.
  b.page_eval("document.body.append(Object.assign(document.createElement('input'), {type: 'password'})); 1");
  EXPECT_TRUE(page_shows(b, kCommentsHidden, "false"));
  EXPECT_TRUE(page_shows(b, kHiddenCards, "0"));
  EXPECT_TRUE(page_shows(b, "document.querySelectorAll('[data-quorvel-yt-ai]').length", "0"));

  // A page that holds a password field from the start gets nothing.
  open(b, kLocked);
  EXPECT_TRUE(page_shows(b, "document.title", "\"Locked\""));
  EXPECT_EQ(b.page_eval("document.getElementById('quorvel-browsing-mods') === null"), "true");
  EXPECT_EQ(b.page_eval(kCommentsHidden), "false");

  // The watch notice: once per video, gone for good after "Continue" in this document.
  settle_settings(b, {{"youtube_ai_allowed_channels", base::json::array()}},
                  [](const base::json& s) { return s["youtube_ai_allowed_channels"].empty(); });
  open(b, kWatch);
  const std::string notice = "document.querySelectorAll('[data-quorvel-yt-ai=watch]').length";
  ASSERT_TRUE(page_shows(b, notice, "1")) << b.page_eval("document.body.outerHTML");
  EXPECT_EQ(b.page_eval("document.querySelector('[data-quorvel-yt-ai=watch]').firstChild.textContent"),
            "\"YouTube labels this video \u201cAltered or synthetic content\u201d. This is YouTube\u2019s own disclosure, not a "
            "Quorvel estimate.\"");
  settle_settings(b, {{"quiet_youtube", false}}, [](const base::json& s) { return !s.value("quiet_youtube", true); });
  ASSERT_TRUE(page_shows(b, notice, "1")) << "one notice after the re-run";
  b.page_eval("[...document.querySelectorAll('[data-quorvel-yt-ai=watch] button')].find(x => x.textContent === 'Continue').click(); 1");
  EXPECT_TRUE(page_shows(b, notice, "0"));
  settle_settings(b, {{"quiet_youtube", true}}, [](const base::json& s) { return s.value("quiet_youtube", false); });
  ASSERT_TRUE(page_shows(b, "document.getElementById('quorvel-browsing-mods') !== null", "true"));
  EXPECT_EQ(b.page_eval(notice), "0") << "continued holds for this video in this document";

  // Video links without any known card: the filter steps back and says so until dismissed.
  open(b, kResults);
  ASSERT_TRUE(page_shows(b, "document.querySelectorAll('[data-quorvel-yt-ai=layout]').length", "1"));
  b.page_eval("document.querySelector('[data-quorvel-yt-ai=layout] button').click(); 1");
  EXPECT_TRUE(page_shows(b, "document.querySelectorAll('[data-quorvel-yt-ai=layout]').length", "0"));

  // A subdomain takes the video site's mods; a host that only ends with the same letters does not.
  open(b, kMobile);
  EXPECT_TRUE(page_shows(b, kCommentsHidden, "true"));
  settle_settings(b, {{"reader_style", true}}, [](const base::json& s) { return s.value("reader_style", false); });
  open(b, kLookAlike);
  ASSERT_TRUE(page_shows(b, "document.getElementById('quorvel-browsing-mods') !== null", "true")) << "reader styling applies";
  EXPECT_EQ(b.page_eval(kCommentsHidden), "false");

  open(b, kForum);
  EXPECT_TRUE(page_shows(b, "getComputedStyle(document.getElementById('side')).display", "\"none\""));
  // Sign-in pages get nothing.
  open(b, kSignIn);
  EXPECT_EQ(b.page_eval("document.getElementById('quorvel-browsing-mods') === null && !document.querySelector('[data-quorvel-yt-ai]')"),
            "true");
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

const base::json kStreamingPackage = {{"schema", 1}, {"id", "twitch-streaming"}, {"name", "Stream guard"}, {"version", "1.2"},
                                      {"description", "Hides private details while you stream."}, {"streaming_privacy", true},
                                      {"local_chat", false}, {"coding_sessions", false}, {"actions", base::json::array()}};
const std::string kBlurred = "document.getElementById('quorvel-streaming-fields') !== null";

TEST(BrowsingModsE2e, StreamingBlurReachesEveryTabAndGoesWithThePackage) {
  Pages pages;
  qt::TempDir data;
  Browser b(data.path(), {}, pages.env());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  open(b, kFeed);
  std::size_t mark = b.messages().size();
  b.send(base::json{{"cmd", "plugins.install"}, {"package", kStreamingPackage}}.dump());
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"]["browser_plugin"].is_object();
  })) << b.process().err_so_far();
  // Installed with streaming off: pages load and show, without blur.
  open(b, kForum);
  EXPECT_EQ(b.page_eval(kBlurred), "false");
  EXPECT_EQ(b.eval("document.documentElement.dataset.streaming || 'off'"), "\"off\"");

  settle_settings(b, {{"streaming_mode", true}, {"streaming_cover", false}},
                  [](const base::json& s) { return s.value("streaming_mode", false); });
  ASSERT_TRUE(page_shows(b, kBlurred, "true")) << "the open tab is blurred at once";
  EXPECT_EQ(b.page_eval("getComputedStyle(document.querySelector('p')).filter"), "\"none\"") << "text stays readable";
  EXPECT_EQ(b.eval("document.documentElement.dataset.streaming || 'off'"), "\"on\"");
  // Pages that load later are blurred too: a sign-in page, a private tab, the start page.
  open(b, kSignIn);
  EXPECT_TRUE(page_shows(b, kBlurred, "true"));
  EXPECT_EQ(b.page_eval("getComputedStyle(document.getElementById('name')).filter"), "\"blur(12px)\"");
  open_start_page(b, true);
  EXPECT_TRUE(page_shows(b, kBlurred, "true")) << "the private start page";
  EXPECT_EQ(b.page_eval("document.getElementById('quorvel-start-theme') === null"), "true") << "a private tab gets no theme";
  open(b, kSignIn);
  EXPECT_TRUE(page_shows(b, kBlurred, "true")) << "a private tab's page";

  // Removing the package takes the blur away, the tab shown included.
  mark = b.messages().size();
  b.send(R"({"cmd":"plugins.remove"})");
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"]["browser_plugin"].is_null();
  }));
  EXPECT_TRUE(page_shows(b, kBlurred, "false"));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// A settings change reaches the content filter of the page already open: it is configured again with the
// new settings (here another vision model, which starts the filter's work on the page over).
TEST(BrowsingModsE2e, ASettingsChangeConfiguresTheOpenPagesFilterAgain) {
  Pages pages;
  qt::TempDir data;
  Browser b(data.path(), {}, pages.env());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  open(b, kForum);
  // The filter's global carries the run's namespace: found by the end of its name.
  const std::string epoch =
      "(() => { const n = Object.getOwnPropertyNames(window).find(k => k.endsWith('ContentFilter'));"
      " return n ? window[n].status().epoch : -1; })()";
  auto read_epoch = [&] {
    std::string text = b.page_eval(epoch);
    return text.empty() ? -1 : std::atoi(text.c_str());
  };
  ASSERT_TRUE(eventually([&] { return read_epoch() >= 0; })) << b.process().err_so_far();
  const int before = read_epoch();
  settle_settings(b, {{"local_vision_model", "llava:7b"}},
                  [](const base::json& s) { return s.value("local_vision_model", "") == "llava:7b"; });
  EXPECT_TRUE(eventually([&] { return read_epoch() > before; })) << b.process().err_so_far();
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// The start page in German takes the theme: its root names it and the page is drawn in the theme's palette,
// in a light theme and in the dark one: its page colour, the soft brand colour of its mark and the brand's
// text colour of its links.
TEST(BrowsingModsE2e, TheStartPageShowsTheThemeInAnotherLanguage) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());
  settle_settings(b, {{"interface_language", "de"}, {"theme", "moss"}},
                  [](const base::json& s) { return s.value("theme", "") == "moss" && s.value("interface_language", "") == "de"; });
  open_start_page(b, false);
  EXPECT_NE(b.page_eval("document.title"), "\"Start page\"") << "the title is translated";
  // The page area and the mark on the screen.
  auto area = b.eval_json("JSON.stringify((r => [r.left, r.top, r.right, r.bottom])(document.getElementById('viewport').getBoundingClientRect()))");
  ASSERT_TRUE(area.is_array()) << area;
  const int x0 = static_cast<int>(area[0].get<double>()) + input.dx(), y0 = static_cast<int>(area[1].get<double>()) + input.dy();
  const int x1 = static_cast<int>(area[2].get<double>()) + input.dx(), y1 = static_cast<int>(area[3].get<double>()) + input.dy();
  const int most = (x1 - x0) * (y1 - y0) * 6 / 10;

  struct Theme {
    const char* name;
    std::array<int, 3> page;  // --paper
    std::array<int, 3> mark;  // --brand-soft over the page
    const char* link;         // --brand-text
  } themes[] = {
      {"moss", {0xF1, 0xF5, 0xEC}, {219, 227, 215}, "\"rgb(49, 86, 56)\""},
      {"midnight", {0x14, 0x12, 0x1A}, {55, 34, 32}, "\"rgb(255, 148, 102)\""},
  };
  for (const Theme& t : themes) {
    SCOPED_TRACE(t.name);
    if (std::string_view(t.name) != "moss")
      settle_settings(b, {{"theme", t.name}}, [&](const base::json& s) { return s.value("theme", "") == t.name; });
    ASSERT_TRUE(page_shows(b, "document.documentElement.dataset.theme", base::json(t.name).dump()))
        << b.page_eval("document.documentElement.outerHTML.slice(0, 300)") << "\n" << b.process().err_so_far();
    EXPECT_EQ(b.page_eval("getComputedStyle(document.querySelector('.try a')).color"), t.link);
    auto tile = base::json::parse(
        b.page_eval("JSON.stringify((r => [r.left, r.top, r.right, r.bottom])(document.querySelector('.mark rect').getBoundingClientRect()))"),
        nullptr, false);
    if (tile.is_string()) tile = base::json::parse(tile.get<std::string>(), nullptr, false);
    ASSERT_TRUE(tile.is_array()) << tile;
    const int mx0 = x0 + static_cast<int>(tile[0].get<double>()), my0 = y0 + static_cast<int>(tile[1].get<double>());
    const int mx1 = x0 + static_cast<int>(tile[2].get<double>()), my1 = y0 + static_cast<int>(tile[3].get<double>());
    const int tile_most = (mx1 - mx0) * (my1 - my0) / 2;
    auto page = [&](const Shot& s) { return count_colour(s, x0, y0, x1, y1, t.page, 3); };
    auto mark = [&](const Shot& s) { return count_colour(s, mx0, my0, mx1, my1, t.mark, 3); };
    const std::filesystem::path file = data.path() / ("start-" + std::string(t.name) + ".ppm");
    Shot shot = display.capture_when(file, [&](const Shot& s) { return page(s) > most && mark(s) > tile_most; });
    EXPECT_GT(page(shot), most) << "the page area is painted in the theme's page colour";
    EXPECT_GT(mark(shot), tile_most) << "the mark's tile is painted in the theme's soft brand colour";
    if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
      std::filesystem::copy_file(file, std::filesystem::path(keep) / ("start-" + std::string(t.name) + "-de.ppm"),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  // Back to the system theme: the start page keeps its own colours.
  settle_settings(b, {{"theme", "system"}}, [](const base::json& s) { return s.value("theme", "") == "system"; });
  EXPECT_TRUE(page_shows(b, "document.documentElement.dataset.theme", "\"system\""));
  EXPECT_NE(b.page_eval("getComputedStyle(document.body).backgroundColor"), "\"rgb(241, 245, 236)\"");
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
