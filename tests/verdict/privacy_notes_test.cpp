// Where the cloud engines start for a page: the privacy notes, reused answers and Off/NoKey.
#include <gtest/gtest.h>

#include <string>

#include "verdict/privacy_notes.h"

namespace quorvel::verdict {
namespace {

using analysis::EngineState;

// Turns an engine state into one short word, so the table can hold its expectations as plain
// strings. It serves OrmikState and EngineState alike. An alternative not named in the chain falls
// through to "ready", which is how both a stored OrmikResult and an EngineReady come out; a new
// alternative would read as "ready" too until it gets its own branch.
template <typename State>
std::string text(const State& s) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, analysis::EngineOff>) return "off";
        else if constexpr (std::is_same_v<T, analysis::EngineNoKey>) return "no_key";
        else if constexpr (std::is_same_v<T, analysis::EnginePending>) return "pending";
        else if constexpr (std::is_same_v<T, analysis::EngineSkipped>) return "skipped: " + v.reason;
        else if constexpr (std::is_same_v<T, analysis::EngineError>) return "error";
        else return "ready";
      },
      s);
}

// The page, the analysed page and the cache entries share this key, so a cached row is a hit.
constexpr uint64_t kKey = 77;
const std::string kNews = "https://news.example/story";
const std::string kMail = "https://mail.google.com/mail/u/0/";
const std::string kLocal = "http://192.168.1.4/admin";
const std::string kSignInHost = "https://login.live.com/";

// One page situation and the text each engine should end at. The asked flag goes to ormik as the
// rescan flag and to claude as its asked argument; openai gets neither, since calling its function
// is the asking.
struct Row {
  const char* name;
  std::string url;
  bool local_only, sign_in, is_private, asked, cached;
  std::string ormik, claude, openai;
};

// The reasons are compared whole, so a change of wording in a note has to be made here as well.
// The "skipped: " in front comes from text(), not from the note.
const std::string kLocalOnly = "skipped: Local only is on: nothing leaves this computer";
const std::string kSignIn = "skipped: Sign-in page; checked on this computer only";
const std::string kSignedIn = "skipped: Looks like a signed-in page; sent to the cloud only when you ask (Rescan or Explain)";
const std::string kPrivateOrmik = "skipped: Private tab: Ormik runs only when you press Rescan.";

// The rows pin which note wins when several could apply. For ormik and claude a sign-in page comes
// before Local only, while openai names Local only first. A cached answer beats Local only and a
// private tab, yet on a sign-in page ormik and claude still show the note and openai alone gives
// the cached answer. Asking lifts the private-tab and web-mail notes, but not the sign-in or Local
// only ones.
TEST(PrivacyNotes, EngineByLocalOnlySignInPrivateAskedAndCached) {
  // ormik: prepare_ormik_state (asked = Rescan); claude: prepare_claude_check (asked = Explain), with
  // claude_auto on; openai: prepare_openai_check, which is only ever asked.
  const Row rows[] = {
      {"ordinary page", kNews, false, false, false, false, false, "no_key", "no_key", "no_key"},
      {"Local only", kNews, true, false, false, false, false, kLocalOnly, kLocalOnly, kLocalOnly},
      {"Local only on a sign-in page", kNews, true, true, false, false, false, kSignIn, kSignIn, kLocalOnly},
      {"sign-in page", kNews, false, true, false, false, false, kSignIn, kSignIn, kSignIn},
      {"sign-in page, asked", kNews, false, true, false, true, false, kSignIn, kSignIn, kSignIn},
      {"private tab", kNews, false, false, true, false, false, kPrivateOrmik, "unchanged", "no_key"},
      {"private sign-in page", kNews, false, true, true, false, false, kSignIn, kSignIn, kSignIn},
      {"private tab, asked", kNews, false, false, true, true, false, "no_key", "no_key", "no_key"},
      {"private tab, Local only, asked", kNews, true, false, true, true, false, kLocalOnly, kLocalOnly, kLocalOnly},
      {"web mail", kMail, false, false, false, false, false, kSignedIn, kSignedIn, "no_key"},
      {"web mail, asked", kMail, false, false, false, true, false, "no_key", "no_key", "no_key"},
      {"private address", kLocal, false, false, false, true, false, "no_key", "no_key",
       "skipped: Private address; not sent to cloud"},
      {"sign-in host", kSignInHost, false, false, false, true, false, "no_key", "no_key",
       "skipped: Sign-in page; not sent to cloud"},
      {"cached answer", kNews, true, false, true, false, true, "ready", "ready", "ready"},
      {"cached answer on a sign-in page", kNews, false, true, false, true, true, kSignIn, kSignIn, "ready"},
  };
  for (const Row& r : rows) {
    // No key is supplied here, so an engine that no note stops, and that has no cached answer,
    // ends at "no_key". In the table that word means the page itself was no obstacle.
    EngineNoteSettings settings{.ormik_auto = true, .claude_auto = true, .local_only = r.local_only};
    EngineCaches caches;
    if (r.cached) {
      caches.ormik[kKey] = analysis::OrmikResult{0.9, "Lovable", 0.8};
      caches.claude[kKey] = analysis::EngineReady{};
      caches.openai[kKey] = analysis::EngineReady{};
    }
    // The leading true says the tab has a report; without one nothing would be decided. The
    // sequence 3 has to equal the one in the AnalysedPage below, or the openai check would count
    // as stale and leave its state alone.
    EngineNotePage page{true, r.sign_in, r.is_private, 3, kKey, r.url};

    // A fresh copy for each row, because prepare_ormik_state takes the flag by reference and
    // clears it.
    bool rescan = r.asked;
    // An earlier error is replaced in each row, unlike a ready or pending state, which would be
    // kept.
    OrmikState ormik = analysis::EngineError{"earlier"};
    prepare_ormik_state(settings, caches, page, rescan, ormik);
    EXPECT_EQ(text(ormik), r.ormik) << r.name << ": ormik";
    EXPECT_FALSE(rescan) << r.name << ": the rescan flag is one-shot";

    // An automatic check of a private tab leaves the state as it was.
    EngineState claude = analysis::EngineError{"unchanged"};
    prepare_claude_check(settings, caches, page, r.asked, claude);
    // text() drops an error's message, so the untouched starting state reads as "error" and is
    // mapped to the table's word for it.
    EXPECT_EQ(text(claude) == "error" ? "unchanged" : text(claude), r.claude) << r.name << ": claude";

    EngineState openai = analysis::EngineOff{};
    EXPECT_TRUE(prepare_openai_check(settings, caches, page, AnalysedPage{3, kKey, r.url}, openai));
    EXPECT_EQ(text(openai), r.openai) << r.name << ": openai";
  }
}

TEST(PrivacyNotes, OrmikAutoOffStaysOffAfterRescanAndReadyOrPendingAreKept) {
  EngineNoteSettings settings{.ormik_auto = false};
  EngineCaches caches;
  EngineNotePage page{true, false, true, 1, kKey, kNews};
  // Rescan lifts the private-tab note but does not override the engine being switched off. The
  // flag is used up even so, and cannot fire later when the engine is switched on.
  bool rescan = true;
  OrmikState ormik = analysis::EngineNoKey{};
  prepare_ormik_state(settings, caches, page, rescan, ormik);
  EXPECT_EQ(text(ormik), "off");
  EXPECT_FALSE(rescan);

  settings.ormik_auto = true;
  // The tab is private and rescan is now false, which in the table gives the private-tab note.
  // That the state stays pending shows a running check is kept before the notes are weighed.
  OrmikState running = analysis::EnginePending{};
  prepare_ormik_state(settings, caches, page, rescan, running);
  EXPECT_EQ(text(running), "pending");
  // The same for claude: the page is a sign-in page, yet the finished answer is not replaced by
  // the sign-in note.
  EngineState ready = analysis::EngineReady{};
  prepare_claude_check(settings, caches, {true, true, false, 1, kKey, kNews}, true, ready);
  EXPECT_EQ(text(ready), "ready");

  // Without a report nothing is decided.
  EngineState untouched = analysis::EngineOff{};
  prepare_claude_check(settings, caches, {false, true, false, 1, kKey, kNews}, true, untouched);
  EXPECT_EQ(text(untouched), "off");
}

TEST(PrivacyNotes, OpenAiKeepsANewerAnalysisAndIgnoresACachedOff) {
  EngineNoteSettings settings;
  EngineCaches caches;
  caches.openai[kKey] = analysis::EngineOff{};  // an Off entry is no answer
  EngineNotePage page{true, false, false, /*seq=*/9, kKey, kNews};
  EngineState openai = analysis::EngineOff{};
  EXPECT_TRUE(prepare_openai_check(settings, caches, page, AnalysedPage{9, kKey, kNews}, openai));
  EXPECT_EQ(text(openai), "no_key");

  // The return value is true here although the state stays as it was, so true does not mean that
  // the state changed. It is false when there is no analysed page or a check is already pending.
  EngineState stale = analysis::EngineOff{};
  EXPECT_TRUE(prepare_openai_check(settings, caches, page, AnalysedPage{8, kKey, kNews}, stale));
  EXPECT_EQ(text(stale), "off");  // seq 8 is no longer the tab's analysis
  EngineState none = analysis::EngineOff{};
  EXPECT_FALSE(prepare_openai_check(settings, caches, page, std::nullopt, none));
  EngineState pending = analysis::EnginePending{};
  EXPECT_FALSE(prepare_openai_check(settings, caches, page, AnalysedPage{9, kKey, kNews}, pending));
  EXPECT_EQ(text(pending), "pending");
}

// The limit counts distinct keys. Keys 0 to 63 fill the cache, and storing 3 again replaces its
// entry without emptying anything. Key 100 is the 65th, so the 64 older entries go and it is left
// alone, giving size 1.
TEST(EngineCache, The65thKeyEmptiesTheCache) {
  std::unordered_map<uint64_t, analysis::OrmikResult> cache;
  for (uint64_t k = 0; k < 64; ++k) remember_engine_result(cache, k, analysis::OrmikResult{});
  remember_engine_result(cache, 3, analysis::OrmikResult{});
  EXPECT_EQ(cache.size(), 64u);
  remember_engine_result(cache, 100, analysis::OrmikResult{});
  EXPECT_EQ(cache.size(), 1u);
}

// The setting is used only when no name is given. Names are matched exactly, so "Claude" with a
// capital gives no engine even though the setting is Claude.
TEST(ExplainEngine, NamedOrFromTheSetting) {
  EXPECT_EQ(explain_engine_for(std::nullopt, app::ExplainEngine::OpenAi), app::ExplainEngine::OpenAi);
  EXPECT_EQ(explain_engine_for("claude", app::ExplainEngine::Local), app::ExplainEngine::Claude);
  EXPECT_EQ(explain_engine_for("local", app::ExplainEngine::Claude), app::ExplainEngine::Local);
  EXPECT_EQ(explain_engine_for("Claude", app::ExplainEngine::Claude), std::nullopt);
}

}  // namespace
}  // namespace quorvel::verdict
