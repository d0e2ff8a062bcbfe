#include "library/history_recorder.h"

#include <gtest/gtest.h>

#include "library/fixture.h"

namespace quorvel::library {
namespace {

using test::FakeHost;
using test::Profile;

class Recording : public ::testing::Test {
 protected:
  Recording() {
    host.db = &profile.db;
    host.tabs[1] = TabFacts{false, "Page  one\n title"};
    host.tabs[2] = TabFacts{false, std::nullopt};
  }
  void visit(TabId tab, std::string address, Transition t = Transition::Link,
             std::optional<bool> is_private = std::nullopt) {
    recorder.record_visit(VisitEvent{tab, std::move(address), t, is_private, std::nullopt});
  }
  int64_t visits() { return profile.count("SELECT count(*) FROM visits"); }

  Profile profile;
  FakeHost host;
  HistoryRecorder recorder{host};
};

TEST_F(Recording, StoresTheNormalFormWithTitleAndTransition) {
  visit(1, "https://u:p@Example.COM./a#x", Transition::Typed);
  EXPECT_EQ(visits(), 1);
  EXPECT_EQ(profile.text("SELECT url || '|' || host || '|' || title || '|' || typed_count FROM urls"),
            "https://example.com/a|example.com|Page one title|1");
  EXPECT_EQ(profile.text("SELECT transition FROM visits"), "typed");
}

TEST_F(Recording, RepeatWindowPerTab) {
  visit(1, "https://a.test/#1");
  visit(1, "https://a.test/#2");  // same page, other fragment: one visit
  host.wall_ms += 1;              // the store keeps one visit of an address per millisecond
  visit(2, "https://a.test/");    // other tab: its own visit
  EXPECT_EQ(visits(), 2);

  // A, B, A within ten seconds: three visits in tab 1 (one for A already).
  host.mono_ms += 5'000;
  host.wall_ms += 5'000;
  visit(1, "https://b.test/");
  host.mono_ms += 5'000;
  host.wall_ms += 5'000;
  visit(1, "https://a.test/");
  EXPECT_EQ(visits(), 4);

  // 29.999 s after the last recording of A: still a repeat; at exactly 30 s it is recorded again.
  host.mono_ms += 29'999;
  host.wall_ms += 29'999;
  visit(1, "https://a.test/");
  EXPECT_EQ(visits(), 4);
  host.mono_ms += 1;
  host.wall_ms += 1;
  visit(1, "https://a.test/");
  EXPECT_EQ(visits(), 5);
}

TEST_F(Recording, SkippedRepeatDoesNotRenewTheWindow) {
  visit(1, "https://a.test/");
  host.mono_ms += 20'000;
  host.wall_ms += 20'000;
  visit(1, "https://a.test/");  // skipped, the entry keeps its first instant
  host.mono_ms += 11'000;
  host.wall_ms += 11'000;
  visit(1, "https://a.test/");  // 31 s after the recorded one
  EXPECT_EQ(visits(), 2);
}

TEST_F(Recording, ReloadAndRestoreAreNeverRecordedNorRenew) {
  visit(1, "https://a.test/", Transition::Reload);
  visit(2, "https://a.test/", Transition::Restore);
  EXPECT_EQ(visits(), 0);
  visit(1, "https://a.test/");
  host.mono_ms += 25'000;
  host.wall_ms += 25'000;
  visit(1, "https://a.test/", Transition::Reload);
  host.mono_ms += 6'000;
  host.wall_ms += 6'000;
  visit(1, "https://a.test/");
  EXPECT_EQ(visits(), 2);
}

TEST_F(Recording, PrivateAndClosedTabs) {
  host.tabs[3] = TabFacts{true, "secret"};
  visit(3, "https://private.test/");                           // private in the table
  visit(9, "https://closed-private.test/", Transition::Link, true);  // closed, the event says private
  visit(9, "https://closed-unknown.test/");                   // closed, nothing known about it
  visit(1, "https://flag.test/", Transition::Link, true);     // the event's flag holds for a known tab too
  EXPECT_EQ(visits(), 0);
  visit(8, "https://closed-ordinary.test/", Transition::Link, false);
  EXPECT_EQ(profile.text("SELECT group_concat(url) FROM urls"), "https://closed-ordinary.test/");
}

TEST_F(Recording, HistoryOffStillQueuesExpiryOnce) {
  profile.query([](store::Connection& c) {
    return c.exec("INSERT INTO urls(url, host, title, visit_count, typed_count, last_visit_ms) "
                  "VALUES('https://old.test/', 'old.test', '', 1, 0, 1000);"
                  "INSERT INTO visits(url_id, visited_ms, transition) VALUES(last_insert_rowid(), 1000, 'link')")
        .has_value();
  });
  host.settings["history_enabled"] = false;
  visit(1, "https://a.test/");
  EXPECT_EQ(visits(), 0);
  EXPECT_EQ(profile.count("SELECT count(*) FROM urls"), 0);  // the old visit expired
  // A second run of the job would not be queued: a fresh old visit stays.
  profile.query([](store::Connection& c) {
    return c.exec("INSERT INTO urls(url, host, title, visit_count, typed_count, last_visit_ms) "
                  "VALUES('https://old2.test/', 'old2.test', '', 1, 0, 1000);"
                  "INSERT INTO visits(url_id, visited_ms, transition) VALUES(last_insert_rowid(), 1000, 'link')")
        .has_value();
  });
  host.settings["history_enabled"] = true;
  visit(1, "https://a.test/");
  EXPECT_EQ(visits(), 2);
}

TEST_F(Recording, NoDatabaseIsSilentAndKeepsTheEntry) {
  host.db = nullptr;
  visit(1, "https://a.test/");
  host.db = &profile.db;
  visit(1, "https://a.test/");  // within 30 s of the lost one
  EXPECT_EQ(visits(), 0);
}

}  // namespace
}  // namespace quorvel::library
