// The page message whitelist as one table of (frame, body) -> kind or dropped, then the values that the
// accepted messages carry.
#include "verdict/page_report.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "verdict/page_key.h"

namespace quorvel::verdict {
namespace {

using base::json;

constexpr const char* kFrame = "https://example.com/page";

std::string body(json j) { return base::dump_compact(j); }

// Each result carries only a url, which is enough for it to be accepted; title, snippet and the
// flags may be left out.
std::string serp_with(std::size_t n) {
  json results = json::array();
  for (std::size_t i = 0; i < n; ++i) results.push_back({{"url", "https://r.example/" + std::to_string(i)}});
  return body({{"kind", "serp"}, {"engine", "google"}, {"results", results}});
}

// nav is a JSON value and not an integer so that a row can pass 1.5 or -1, both of which must be
// refused. url is fixed to kFrame, so rows with another frame build their own body.
std::string media(json images, json nav = 1) {
  return body({{"kind", "local_media"}, {"url", kFrame}, {"nav", nav}, {"epoch", 2}, {"images", images}});
}

// A body of exactly `size` bytes: a document_ready padded by an ignored member.
std::string padded(std::size_t size) {
  std::string head = R"({"kind":"document_ready","url":"https://example.com/page","pad":")";
  std::string tail = "\"}";
  // size must be at least the length of head and tail together: the subtraction is unsigned and
  // would wrap around to a huge count of padding.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

struct Case {
  const char* name;
  std::string frame;
  std::string body;
  const char* kind;  // "" when dropped
};

TEST(PageReport, WhitelistTable) {
  // A sign-in host: document_ready, snapshot and local_media from it are all refused.
  std::string sensitive = "https://accounts.google.com/signin";
  // A customer's own sign-in page at an identity service lies in between: document_ready and
  // snapshot are taken from it, but its images are refused.
  std::string tenant = "https://brandx.okta.com/login";
  // Exactly the longest image text accepted; one more letter refuses the whole message, not just
  // that image.
  std::string png100k(100'000, 'A');
  const Case cases[] = {
      {"size at limit", kFrame, padded(4'000'000), "document_ready"},
      {"size over limit", kFrame, padded(4'000'001), ""},
      {"not json", kFrame, "{kind", ""},
      {"not an object", kFrame, "[1]", ""},
      {"kind missing", kFrame, R"({"url":"x"})", ""},
      {"kind not text", kFrame, R"({"kind":1})", ""},
      {"kind case differs", kFrame, R"({"kind":"Document_Ready","url":"https://example.com/"})", ""},
      {"unknown kind", kFrame, R"({"kind":"hello"})", ""},
      {"close_self", kFrame, R"({"kind":"close_self","extra":[1]})", "close_self"},
      {"nested 100,000 deep", kFrame, R"({"kind":"close_self","extra":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", ""},

      {"serp 400 results", kFrame, serp_with(400), "serp"},
      {"serp 401 results", kFrame, serp_with(401), ""},
      {"serp result without url", kFrame, R"({"kind":"serp","results":[{"title":"t"}]})", ""},
      {"serp exact of wrong type", kFrame, R"({"kind":"serp","results":[{"url":"https://a.b/","exact":"yes"}]})", ""},
      {"serp results not a list", kFrame, R"({"kind":"serp","results":{}})", ""},

      {"favicon data 65536", kFrame, body({{"kind", "favicon"}, {"href", "data:image/png;base64," + std::string(65'536 - 22, 'A')}}), "favicon"},
      {"favicon data 65537", kFrame, body({{"kind", "favicon"}, {"href", "data:image/png;base64," + std::string(65'537 - 22, 'A')}}), ""},
      {"favicon http 2048", kFrame, body({{"kind", "favicon"}, {"href", "https://example.com/" + std::string(2048 - 20, 'a')}}), "favicon"},
      {"favicon http 2049", kFrame, body({{"kind", "favicon"}, {"href", "https://example.com/" + std::string(2049 - 20, 'a')}}), ""},
      {"favicon loopback", kFrame, R"({"kind":"favicon","href":"http://127.0.0.1/f.ico"})", ""},
      {"favicon private", kFrame, R"({"kind":"favicon","href":"http://192.168.0.4/f.ico"})", ""},
      {"favicon from non-http frame", "about:blank", R"({"kind":"favicon","href":"https://example.com/f.ico"})", ""},

      {"highlight 4000 chars", kFrame, body({{"kind", "highlight"}, {"url", kFrame}, {"text", std::string(4000, 'x')}, {"action", "save"}}), "highlight"},
      {"highlight 4000 two-byte chars", kFrame, body({{"kind", "highlight"}, {"url", kFrame}, {"text", [] { std::string s; for (int i = 0; i < 4000; ++i) s += "\xc3\xa9"; return s; }()}, {"action", "copy"}}), "highlight"},
      {"highlight 4001 chars", kFrame, body({{"kind", "highlight"}, {"url", kFrame}, {"text", std::string(4001, 'x')}, {"action", "save"}}), ""},
      {"highlight spaces only", kFrame, R"({"kind":"highlight","url":"https://example.com/page","text":"   ","action":"save"})", ""},
      {"highlight ideographic spaces only", kFrame, "{\"kind\":\"highlight\",\"url\":\"https://example.com/page\",\"text\":\"\u3000\\n\u00a0\",\"action\":\"save\"}", ""},
      {"highlight action case", kFrame, R"({"kind":"highlight","url":"https://example.com/page","text":"t","action":"Save"})", ""},
      {"highlight other site", kFrame, R"({"kind":"highlight","url":"https://other.com/","text":"t","action":"save"})", ""},

      {"serp_show", kFrame, R"({"kind":"serp_show","host":"  Example.COM "})", "serp_show"},
      {"serp_show empty", kFrame, R"({"kind":"serp_show","host":""})", ""},
      {"serp_show spaces", kFrame, R"({"kind":"serp_show","host":"   "})", ""},
      {"serp_show 253", kFrame, body({{"kind", "serp_show"}, {"host", std::string(253, 'a')}}), "serp_show"},
      {"serp_show 254", kFrame, body({{"kind", "serp_show"}, {"host", std::string(254, 'a')}}), ""},

      {"local_media one", kFrame, media(json::array({{{"id", 1}, {"png", "AAAA"}}})), "local_media"},
      {"local_media pair form", kFrame, media(json::array({json::array({3, "AAAA"})})), "local_media"},
      {"local_media png 100000", kFrame, media(json::array({{{"id", 1}, {"png", png100k}}})), "local_media"},
      {"local_media png 100001", kFrame, media(json::array({{{"id", 1}, {"png", png100k + "A"}}})), ""},
      {"local_media none", kFrame, media(json::array()), ""},
      {"local_media five", kFrame, media(json::array({{{"id", 1}, {"png", "A"}}, {{"id", 2}, {"png", "A"}}, {{"id", 3}, {"png", "A"}}, {{"id", 4}, {"png", "A"}}, {{"id", 5}, {"png", "A"}}})), ""},
      {"local_media id 0", kFrame, media(json::array({{{"id", 0}, {"png", "A"}}})), ""},
      {"local_media nav fraction", kFrame, media(json::array({{{"id", 1}, {"png", "A"}}}), 1.5), ""},
      {"local_media nav negative", kFrame, media(json::array({{{"id", 1}, {"png", "A"}}}), -1), ""},
      {"local_media from sign-in frame", sensitive, body({{"kind", "local_media"}, {"url", sensitive}, {"nav", 1}, {"epoch", 1}, {"images", json::array({{{"id", 1}, {"png", "A"}}})}}), ""},

      {"select_tab 9", kFrame, R"({"kind":"shortcut","action":"select_tab","index":9})", "shortcut"},
      {"select_tab 10", kFrame, R"({"kind":"shortcut","action":"select_tab","index":10})", ""},
      {"select_tab 0", kFrame, R"({"kind":"shortcut","action":"select_tab","index":0})", ""},
      {"new_tab index 2", kFrame, R"({"kind":"shortcut","action":"new_tab","index":2})", ""},
      {"new_tab index null", kFrame, R"({"kind":"shortcut","action":"new_tab","index":null})", "shortcut"},
      {"focus_address", "about:blank", R"({"kind":"shortcut","action":"focus_address"})", "shortcut"},
      {"unknown action", kFrame, R"({"kind":"shortcut","action":"launch"})", ""},

      {"snapshot", kFrame, R"({"kind":"snapshot","url":"https://example.com/page","html":"<p>","text":"t","sign_in":false,"resources":[]})", "snapshot"},
      {"snapshot without text", kFrame, R"({"kind":"snapshot","url":"https://example.com/page","html":"<p>"})", ""},
      {"snapshot other site", kFrame, R"({"kind":"snapshot","url":"https://other.com/","html":"","text":""})", ""},
      {"snapshot sign-in host", sensitive, body({{"kind", "snapshot"}, {"url", sensitive}, {"html", ""}, {"text", ""}}), ""},
      {"snapshot identity tenant", tenant, body({{"kind", "snapshot"}, {"url", tenant}, {"html", ""}, {"text", ""}}), "snapshot"},
      {"snapshot not http", "file:///x", R"({"kind":"snapshot","url":"file:///x","html":"","text":""})", ""},
      {"snapshot html 3000000", kFrame, body({{"kind", "snapshot"}, {"url", kFrame}, {"html", std::string(3'000'000, 'h')}, {"text", ""}}), "snapshot"},
      {"snapshot html 3000001", kFrame, body({{"kind", "snapshot"}, {"url", kFrame}, {"html", std::string(3'000'001, 'h')}, {"text", ""}}), ""},
      {"snapshot text 300001", kFrame, body({{"kind", "snapshot"}, {"url", kFrame}, {"html", ""}, {"text", std::string(300'001, 't')}}), ""},

      {"document_ready", kFrame, R"({"kind":"document_ready","url":"https://example.com/page"})", "document_ready"},
      {"document_ready sign-in page", sensitive, body({{"kind", "document_ready"}, {"url", sensitive}}), ""},
      {"document_ready identity tenant", tenant, body({{"kind", "document_ready"}, {"url", tenant}}), "document_ready"},
      {"local_media from identity tenant", tenant, body({{"kind", "local_media"}, {"url", tenant}, {"nav", 1}, {"epoch", 1}, {"images", json::array({{{"id", 1}, {"png", "A"}}})}}), ""},
      {"snapshot_skipped password", kFrame, R"({"kind":"snapshot_skipped","reason":"password"})", "snapshot_skipped"},
      {"snapshot_skipped other", kFrame, R"({"kind":"snapshot_skipped","reason":"Password"})", ""},
      {"youtube allow", "https://www.youtube.com/watch?v=1", R"({"kind":"youtube_ai_allow","channel":"@maker"})", "youtube_ai_allow"},
      {"youtube allow elsewhere", kFrame, R"({"kind":"youtube_ai_allow","channel":"@maker"})", ""},
      {"youtube allow bad ref", "https://www.youtube.com/", R"({"kind":"youtube_ai_allow","channel":"maker"})", ""},
  };
  // Refusals have many causes but one sign, an empty result. The deeply nested row holds about
  // 200,000 bytes, far below the size limit, and close_self accepts a member named extra, so it is
  // the nesting itself that gets it refused.
  for (const Case& c : cases) {
    auto got = handle_page_report(c.frame, c.body);
    // The first character is tested because == on two const char pointers would compare addresses,
    // not text.
    if (*c.kind == '\0') {
      // The text after << is evaluated only when the check fails, which is when got holds a value,
      // so *got is not read while empty.
      EXPECT_FALSE(got) << c.name << ": decoded as " << page_report_kind(*got);
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(page_report_kind(*got), c.kind) << c.name;
    }
  }
}

// The "Allow" report is taken only from a page on the video site, whatever the case or trailing dots of
// its host; look-alike tails, the short-link domain and other schemes are refused.
TEST(PageReport, AllowReportsComeOnlyFromTheVideoSite) {
  // The body is valid in itself, so the frame's address alone decides each row.
  const char* allow = R"({"kind":"youtube_ai_allow","channel":"@maker"})";
  struct Case {
    const char* frame;
    bool accepted;
  };
  // User, password and port are not part of the host: the row with user:pw@ and :8443 still gives
  // youtube.com. A host must be youtube.com or end in a dot followed by it, which keeps
  // notyoutube.com out, and youtube.com.example fails because the name stands in front and not at
  // the end.
  const Case cases[] = {
      {"https://youtube.com/", true},
      {"http://youtube.com/watch?v=abc", true},
      {"https://www.youtube.com/", true},
      {"https://m.youtube.com/", true},
      {"https://music.youtube.com/", true},
      {"https://a.b.youtube.com/", true},
      {"https://youtube.com./", true},
      {"https://youtube.com../", true},
      {"https://WWW.YouTube.COM/", true},
      {"https://user:pw@youtube.com:8443/path?q=1#f", true},
      {"https://notyoutube.com/", false},
      {"https://youtube.com.example/", false},
      {"https://youtu.be/abc", false},
      {"https://example.com/", false},
      {"ftp://youtube.com/", false},
      {"file:///youtube.com", false},
      {"youtube.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handle_page_report(c.frame, allow).has_value(), c.accepted) << c.frame;
  }
}

TEST(PageReport, AcceptedMessagesCarryTheirValues) {
  auto serp = handle_page_report(kFrame, body({{"kind", "serp"},
                                               {"results", json::array({{{"url", "https://a.example/"}, {"exact", true}},
                                                                        {{"url", "https://b.example/" + std::string(2031, 'b')}},
                                                                        {{"url", "https://c.example/"}, {"sponsored", true}, {"snippet", "s"}}})}}));
  ASSERT_TRUE(serp);
  const auto& results = std::get<Serp>(*serp).message.results;
  ASSERT_EQ(results.size(), 2u);  // the 2049-byte address is removed, the others stay in order
  EXPECT_TRUE(results[0].exact);
  EXPECT_EQ(results[0].title, "");
  EXPECT_EQ(results[1].url, "https://c.example/");
  EXPECT_FALSE(results[1].exact);
  EXPECT_EQ(results[1].snippet, "s");

  // Spaces around the host are cut off and its letters made lower case before the value is handed
  // on.
  EXPECT_EQ(std::get<SerpShow>(*handle_page_report(kFrame, R"({"kind":"serp_show","host":"  Example.COM "})")).host,
            "example.com");

  // A text where sign_in wants a boolean and resources a list does not refuse the snapshot: they
  // are read as false and as an empty list. The exact member of a serp result is stricter, since a
  // text there refuses the whole message.
  auto snap = handle_page_report(
      kFrame, R"({"kind":"snapshot","url":"https://example.com/page","html":"h","text":"t","sign_in":"true","resources":"x"})");
  ASSERT_TRUE(snap);
  EXPECT_FALSE(std::get<PageSnapshot>(*snap).sign_in);  // only the JSON value true
  EXPECT_TRUE(std::get<PageSnapshot>(*snap).resources.empty());

  json resources = json::array({1, std::string(301, 'r'), "https://a.example/x.js"});
  // With 450 more entries the list exceeds the 400 kept. The address takes place 0, r0 to r398
  // fill places 1 to 399, and r399 to r449 are cut off.
  for (int i = 0; i < 450; ++i) resources.push_back("r" + std::to_string(i));
  auto listed = handle_page_report(kFrame, body({{"kind", "snapshot"}, {"url", kFrame}, {"html", ""}, {"text", ""},
                                                 {"sign_in", true}, {"resources", resources}}));
  ASSERT_TRUE(listed);
  const auto& s = std::get<PageSnapshot>(*listed);
  EXPECT_TRUE(s.sign_in);
  ASSERT_EQ(s.resources.size(), 400u);  // entries that are not short texts are skipped without counting
  EXPECT_EQ(s.resources[0], "https://a.example/x.js");
  EXPECT_EQ(s.resources[399], "r398");

  // Drawn heading and logo texts: entries of another shape or too long are skipped, at most sixteen kept.
  json rendered = json::array({{{"text", "PayPal"}}, {{"text", "Logo"}, {"logo", true}, {"link", "https://a.example/"}},
                               "PayPal", {{"text", 5}}, {{"text", "x"}, {"logo", "yes"}},
                               {{"text", std::string(kMaxRenderedTextBytes + 1, 'p')}},
                               {{"text", "x"}, {"link", std::string(kMaxPageUrlBytes + 1, 'l')}}});
  // Two of the seven entries above are kept, so h0 lands at place 2 and h13 at place 15, the last
  // of sixteen; h14 to h19 are left out.
  for (int i = 0; i < 20; ++i) rendered.push_back({{"text", "h" + std::to_string(i)}});
  auto drawn = handle_page_report(kFrame, body({{"kind", "snapshot"}, {"url", kFrame}, {"html", ""}, {"text", ""},
                                                {"rendered", rendered}}));
  ASSERT_TRUE(drawn);
  const auto& d = std::get<PageSnapshot>(*drawn).rendered;
  ASSERT_EQ(d.size(), kMaxRenderedTexts);
  EXPECT_EQ(d[0].text, "PayPal");
  // The first entry has no logo member, which reads as false; the text "yes" in that member drops
  // the entry instead.
  EXPECT_FALSE(d[0].logo);
  EXPECT_EQ(d[1].text, "Logo");
  EXPECT_TRUE(d[1].logo);
  EXPECT_EQ(d[1].link, "https://a.example/");
  EXPECT_EQ(d[2].text, "h0");

  // A tenant's page counts as a sign-in page even before it draws a password field.
  auto tenant = handle_page_report("https://brandx.okta.com/", body({{"kind", "snapshot"}, {"url", "https://brandx.okta.com/"},
                                                                    {"html", ""}, {"text", ""}, {"sign_in", false}}));
  ASSERT_TRUE(tenant);
  // The message itself says false; the okta.com tenant address overrides it.
  EXPECT_TRUE(std::get<PageSnapshot>(*tenant).sign_in);
  auto plain = handle_page_report(kFrame, body({{"kind", "snapshot"}, {"url", kFrame}, {"html", ""}, {"text", ""}, {"sign_in", false}}));
  // The same flag on an ordinary host stays false, so the true above is the tenant's doing and not
  // a default.
  EXPECT_FALSE(std::get<PageSnapshot>(*plain).sign_in);
  // A field for a secret of any kind: said by the page (the JSON value true only), or a password field.
  auto secret = [](json extra) {
    json m = {{"kind", "snapshot"}, {"url", kFrame}, {"html", ""}, {"text", ""}};
    m.update(extra);
    auto r = handle_page_report(kFrame, body(m));
    // A refused message would also give false here, so the rows expecting true also show that such
    // a body is accepted.
    return r && std::get<PageSnapshot>(*r).secret_field;
  };
  EXPECT_TRUE(secret({{"secret_field", true}}));
  // A password field counts as a secret field without being named as one.
  EXPECT_TRUE(secret({{"sign_in", true}}));
  EXPECT_FALSE(secret({{"secret_field", "true"}}));
  EXPECT_FALSE(secret(json::object()));
  // Such a field inside or over what the page has in full screen: said by the page, the JSON value true only.
  auto over = [](json extra) {
    json m = {{"kind", "snapshot"}, {"url", kFrame}, {"html", ""}, {"text", ""}};
    m.update(extra);
    auto r = handle_page_report(kFrame, body(m));
    return r && std::get<PageSnapshot>(*r).fullscreen_field;
  };
  EXPECT_TRUE(over({{"fullscreen_field", true}}));
  EXPECT_FALSE(over({{"fullscreen_field", 1}}));
  // Neither of the other two flags implies this one: a password field can sit on a page that has
  // nothing in full screen.
  EXPECT_FALSE(over({{"sign_in", true}, {"secret_field", true}}));

  auto follows = [](const std::string& value) {
    // The value is pasted in as raw JSON, which lets a row pass both the value true and the text
    // "true"; an empty value leaves the member out altogether.
    auto m = handle_page_report(kFrame, R"({"kind":"document_ready","url":"https://example.com/page")" +
                                            (value.empty() ? "" : R"(,"snapshot_follows":)" + value) + "}");
    return m && std::get<DocumentReady>(*m).snapshot_follows;
  };
  EXPECT_TRUE(follows("true"));
  EXPECT_FALSE(follows(""));
  EXPECT_FALSE(follows("false"));
  EXPECT_FALSE(follows(R"("true")")) << "only the JSON value true";

  auto shortcut = handle_page_report(kFrame, R"({"kind":"shortcut","action":"select_tab","index":9})");
  EXPECT_EQ(std::get<PageShortcut>(*shortcut).index, 9);
  EXPECT_EQ(std::get<PageShortcut>(*shortcut).action, chrome::ShortcutAction::SelectTab);

  // The new-tab field's text: kept for focus_address up to its bound, never for another action.
  auto text_of = [](const std::string& body) {
    auto m = handle_page_report("about:blank", body);
    return m ? std::get<PageShortcut>(*m).text : std::string("<none>");
  };
  std::string longest(kMaxShortcutTextBytes, 'a');
  EXPECT_EQ(text_of(R"({"kind":"shortcut","action":"focus_address","text":"exa"})"), "exa");
  EXPECT_EQ(text_of(R"({"kind":"shortcut","action":"focus_address","text":")" + longest + "\"}"), longest);
  // One byte over the bound loses the whole text but not the shortcut; the text is not cut to fit.
  EXPECT_EQ(text_of(R"({"kind":"shortcut","action":"focus_address","text":")" + longest + "b\"}"), "");
  EXPECT_EQ(text_of(R"({"kind":"shortcut","action":"focus_address","text":7})"), "");
  EXPECT_EQ(text_of(R"({"kind":"shortcut","action":"new_tab","text":"exa"})"), "");
}

// The document of a frame of another site that covers the page comes with the snapshot: taken with its own
// address and sign-in state (an identity service's tenant too); a frame of the page's own site or a sign-in
// host's page is not taken apart; one of no origin is, under the page's own address only.
TEST(PageReport, ACoveringFrameOfAnotherSiteIsTakenApart) {
  // The page itself reports sign_in false here, so a true result can only have come from the
  // frame.
  auto with_frame = [](json frame) {
    return handle_page_report(kFrame, body({{"kind", "snapshot"}, {"url", kFrame}, {"html", "<iframe>"}, {"text", ""},
                                            {"sign_in", false}, {"frame", std::move(frame)}}));
  };
  // A well-formed frame, apart from the resource 7, which is skipped as in the page's own list.
  // Rows below that need a frame object start from a copy of it.
  json form = {{"url", "https://login.free-host.example/pay"}, {"html", "<form>"}, {"text", "Log in"}, {"sign_in", true},
               {"resources", json::array({"https://login.free-host.example/a.js", 7})}};
  auto taken = with_frame(form);
  ASSERT_TRUE(taken);
  const auto& s = std::get<PageSnapshot>(*taken);
  ASSERT_TRUE(s.framed);
  EXPECT_EQ(s.framed->url, "https://login.free-host.example/pay");
  EXPECT_EQ(s.framed->html, "<form>");
  EXPECT_EQ(s.framed->text, "Log in");
  EXPECT_EQ(s.framed->resources, std::vector<std::string>{"https://login.free-host.example/a.js"});
  EXPECT_TRUE(s.sign_in) << "a password field in the covering frame is on the page";

  struct Case {
    const char* name;
    json frame;
    // decoded says whether the message as a whole is accepted, framed whether the frame is kept
    // with it.
    bool decoded, framed;
  };
  auto changed = [&](const char* key, json value) {
    json f = form;
    f[key] = std::move(value);
    return f;
  };
  // Two kinds of refusal are told apart. A malformed frame, such as one with html given as a
  // number or with a blob: address, refuses the entire snapshot. A well-formed frame that is not
  // to be judged apart is left out while the page's snapshot stays: login.example.com is another
  // origin than example.com but the same site.
  const Case cases[] = {
      {"own site, other origin", changed("url", "https://login.example.com/"), true, false},
      {"sign-in host", changed("url", "https://accounts.google.com/signin"), true, false},
      {"identity tenant", changed("url", "https://login-7.us.auth0.com/u/login"), true, true},
      // A frame of no origin is judged under the page's own address, never another it names.
      {"of no origin, the page's address", [&] { json f = changed("url", kFrame); f["opaque"] = true; return f; }(), true, true},
      {"of no origin, another address", changed("opaque", true), true, false},
      {"own address, not said to be of no origin", changed("url", kFrame), true, false},
      {"not a web address", changed("url", "blob:https://x.example/1"), false, false},
      {"address too long", changed("url", "https://x.example/" + std::string(kMaxPageUrlBytes, 'a')), false, false},
      {"html not text", changed("html", 1), false, false},
      {"not an object", json::array(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = with_frame(c.frame);
    ASSERT_EQ(m.has_value(), c.decoded);
    if (!m) continue;
    EXPECT_EQ(std::get<PageSnapshot>(*m).framed.has_value(), c.framed);
    EXPECT_EQ(std::get<PageSnapshot>(*m).sign_in, c.framed);  // the frame's password field, where it is taken
  }
}

// The same markup drawn under another name (a style sheet's text, a name drawn big by the field) is another
// page to judge; the same drawing is the same page.
TEST(PageReport, WhatThePageDrewIsPartOfItsKey) {
  auto key = [](json rendered) {
    json m = {{"kind", "snapshot"}, {"url", kFrame}, {"html", "<h1>Log in to Acme<b></b></h1>"}, {"text", "Log in"}};
    // nullptr becomes a JSON null and leaves the member out, the case of a page that reports no
    // drawn texts.
    if (!rendered.is_null()) m["rendered"] = rendered;
    return deliver_scan_outcome(*handle_page_report(kFrame, body(m)));
  };
  // The name PayPal appears only in the drawn text, not in the markup, so html and text alone
  // would give both pages one key.
  const json paypal = json::array({{{"text", "Log in to Acme PayPal"}, {"logo", false}, {"link", ""}}});
  EXPECT_NE(key(nullptr), key(paypal));
  EXPECT_EQ(key(paypal), key(paypal));
  // Only logo differs from paypal, and that is enough for another key.
  EXPECT_NE(key(paypal), key(json::array({{{"text", "Log in to Acme PayPal"}, {"logo", true}, {"link", ""}}})));
}

TEST(PageReport, LoneSurrogatesBecomeReplacementCharacters) {
  // A page text cut inside a surrogate pair: JSON.stringify writes the lone half as an escape.
  auto snap = handle_page_report(
      kFrame, R"({"kind":"snapshot","url":"https://example.com/page","html":"a\ud83d","text":"\ude00b\ud83d\ude00","sign_in":false})");
  ASSERT_TRUE(snap);
  EXPECT_EQ(std::get<PageSnapshot>(*snap).html, "a\xef\xbf\xbd");
  EXPECT_EQ(std::get<PageSnapshot>(*snap).text, "\xef\xbf\xbd" "b\xf0\x9f\x98\x80");

  EXPECT_FALSE(repair_lone_surrogate_escapes(R"({"a":"\ud83d\ude00 \\ud800 \u0041"})"));  // nothing lone
  EXPECT_EQ(repair_lone_surrogate_escapes(R"(["\\\ud800","\uDBFF\u0041"])"), R"(["\\\ufffd","\ufffd\u0041"])");
}

}  // namespace
}  // namespace quorvel::verdict
