/*
 * Checks the gate that decides whether a purpose may reach an address, and the log in which each
 * decision is counted. The table test sends every case through check_outbound_request and compares
 * the process-wide log before and after, because other decisions may already be in it. The tests
 * of the log itself use a ConnectionLog of their own, so they can expect exact rows and totals.
 * Local only is a process-wide switch and is turned off again wherever a test turns it on.
 */
#include "app/net_policy.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/connection_log.h"

namespace quorvel::app {
namespace {

// The process-wide log row of (purpose, host), or zeros.
std::pair<uint32_t, uint32_t> row_counts(Purpose p, const std::string& host) {
  // Purpose and host together identify a row, so one host used for two purposes has two rows. The
  // pair gives the allowed count first, then the refused count.
  for (const auto& r : connection_log().rows_newest_first()) {
    if (r.purpose == p && r.host == host) return {r.allowed, r.refused};
  }
  return {0, 0};
}

// The destructor switches Local only off without looking at its earlier state, so guards must not
// be nested.
class LocalOnlyGuard {
 public:
  explicit LocalOnlyGuard(bool on) { set_local_only(on); }
  ~LocalOnlyGuard() { set_local_only(false); }
};

// Every purpose with a fitting and an unfitting address, with Local only off and on: the outcome, the
// refusal and the one log row each decision adds.
TEST(OutboundGate, PurposeAddressLocalOnlyTable) {
  // The two refusals are told apart by the local_only field of the error.
  enum Outcome { Allowed, RefusedByDestination, RefusedByLocalOnly };
  // host is the name expected in the log, which can differ from the text in address: capitals are
  // lowered, and an address that cannot be parsed is logged as "(invalid address)". The number
  // 0x5db8d822 is logged in dotted form, as its bytes 0x5d, 0xb8, 0xd8 and 0x22 are 93, 184, 216
  // and 34.
  struct Case {
    Purpose purpose;
    std::string address;
    Outcome off;  // Local only off
    Outcome on;   // Local only on
    std::string host;
  };
  const std::string hub = std::string(kModelWeightsHosts[0]);
  const std::string cdn = std::string(kModelWeightsHosts[1]);
  const std::string svc = std::string(kContinuityHosts[0]);
  // An update host that is not a relay host: the table allows it for Update and refuses it for
  // Continuity, even with the right path.
  const std::string dl = std::string(kUpdateHosts[1]);
  // With Local only on, the first four purposes report that switch as the reason, though their
  // addresses are refused without it too. For WebBrowse, Continuity and Update an unfitting
  // address stays a refusal by destination, and just the fitting ones change. LocalModel,
  // LocalControl and ModelWeights are not affected by the switch. Matching is strict: a subdomain
  // of a listed host, another port, or a slash, "?" or "#" after the relay's path is enough to
  // refuse, and so is a user name or password in a loopback address.
  std::vector<Case> cases = {
      {Purpose::Ormik, "https://ormik.example/api", RefusedByDestination, RefusedByLocalOnly, "ormik.example"},
      {Purpose::Claude, "http://127.0.0.1:11434/", RefusedByDestination, RefusedByLocalOnly, "127.0.0.1"},
      {Purpose::OpenAi, "https://" + svc + "/", RefusedByDestination, RefusedByLocalOnly, svc},
      {Purpose::ChatGptSignIn, "nonsense", RefusedByDestination, RefusedByLocalOnly, "(invalid address)"},
      {Purpose::LocalModel, "http://127.0.0.1:11434/api/tags", Allowed, Allowed, "127.0.0.1"},
      {Purpose::LocalModel, "https://LOCALHOST:1/x", Allowed, Allowed, "localhost"},
      {Purpose::LocalModel, "http://[::1]:8080/", Allowed, Allowed, "[::1]"},
      {Purpose::LocalModel, "http://127.9.9.9/", Allowed, Allowed, "127.9.9.9"},
      {Purpose::LocalModel, "ftp://127.0.0.1/", RefusedByDestination, RefusedByDestination, "127.0.0.1"},
      {Purpose::LocalModel, "http://10.0.0.1/", RefusedByDestination, RefusedByDestination, "10.0.0.1"},
      {Purpose::LocalModel, "http://localhost.example/", RefusedByDestination, RefusedByDestination,
       "localhost.example"},
      {Purpose::LocalControl, "http://user@127.0.0.1:9/", RefusedByDestination, RefusedByDestination, "127.0.0.1"},
      {Purpose::LocalControl, "http://:pw@127.0.0.1:9/", RefusedByDestination, RefusedByDestination, "127.0.0.1"},
      {Purpose::LocalControl, "http://127.0.0.1:9/v1/status", Allowed, Allowed, "127.0.0.1"},
      {Purpose::ModelWeights, "https://" + hub + "/model.gguf", Allowed, Allowed, hub},
      {Purpose::ModelWeights, "https://" + cdn + "/blob?x=1", Allowed, Allowed, cdn},
      {Purpose::ModelWeights, "https://sub." + hub + "/m", RefusedByDestination, RefusedByDestination, "sub." + hub},
      {Purpose::ModelWeights, "http://" + hub + "/m", RefusedByDestination, RefusedByDestination, hub},
      {Purpose::WebBrowse, "https://news.example.org/a?q=1", Allowed, RefusedByLocalOnly, "news.example.org"},
      {Purpose::WebBrowse, "http://news.example.org/", RefusedByDestination, RefusedByDestination, "news.example.org"},
      {Purpose::WebBrowse, "https://news.example.org:8443/", RefusedByDestination, RefusedByDestination,
       "news.example.org"},
      {Purpose::WebBrowse, "https://93.184.216.34/", RefusedByDestination, RefusedByDestination, "93.184.216.34"},
      {Purpose::Continuity, "https://" + svc + "/api/continuity", Allowed, RefusedByLocalOnly, svc},
      {Purpose::Continuity, "https://" + svc + "/api/continuity/", RefusedByDestination, RefusedByDestination, svc},
      {Purpose::Continuity, "https://" + svc + "/api/continuity?", RefusedByDestination, RefusedByDestination, svc},
      {Purpose::Continuity, "https://" + svc + "/api/continuity#", RefusedByDestination, RefusedByDestination, svc},
      {Purpose::Continuity, "https://" + dl + "/api/continuity", RefusedByDestination, RefusedByDestination, dl},
      {Purpose::Update, "https://" + svc + "/updates/latest.json", Allowed, RefusedByLocalOnly, svc},
      {Purpose::Update, "https://" + dl + ":443/q.tar", Allowed, RefusedByLocalOnly, dl},
      {Purpose::Update, "https://" + svc + ":8443/x", RefusedByDestination, RefusedByDestination, svc},
      {Purpose::Update, "http://" + svc + "/x", RefusedByDestination, RefusedByDestination, svc},
      {Purpose::Update, "https://elsewhere.example/x", RefusedByDestination, RefusedByDestination,
       "elsewhere.example"},
      {Purpose::Update, "https://93.184.216.34/x", RefusedByDestination, RefusedByDestination, "93.184.216.34"},
      {Purpose::Update, "https://[2001:db8::1]/x", RefusedByDestination, RefusedByDestination, "[2001:db8::1]"},
      {Purpose::Update, "https://0x5db8d822/x", RefusedByDestination, RefusedByDestination, "93.184.216.34"},
      {Purpose::Update, "not a url", RefusedByDestination, RefusedByDestination, "(invalid address)"},
  };
  for (bool on : {false, true}) {
    // Made anew for each pass, so Local only is off again once the loop ends.
    LocalOnlyGuard guard(on);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(purpose_debug_name(c.purpose)) + " " + c.address + (on ? " local only" : ""));
      Outcome want = on ? c.on : c.off;
      auto before = row_counts(c.purpose, c.host);
      auto r = check_outbound_request(c.purpose, c.address);
      auto after = row_counts(c.purpose, c.host);
      EXPECT_EQ(r.has_value(), want == Allowed);
      EXPECT_EQ(after.first - before.first, want == Allowed ? 1u : 0u);
      // Either kind of refusal adds one to the refused count, so each decision raises exactly one
      // of the two numbers.
      EXPECT_EQ(after.second - before.second, want == Allowed ? 0u : 1u);
      if (!r) {
        EXPECT_EQ(r.error().purpose, c.purpose);
        EXPECT_EQ(r.error().local_only, want == RefusedByLocalOnly);
      }
    }
  }
}

TEST(OutboundGate, RefusalTexts) {
  // The fields are local_only, then purpose, while debug() prints them the other way round.
  Refused cloud{false, Purpose::Claude};
  EXPECT_EQ(cloud.message(), "Quorvel does not connect there for Claude");
  EXPECT_EQ(cloud.debug(), "Refused { purpose: Claude, local_only: false }");
  // With local_only set, the text is about the switch and does not name the purpose.
  EXPECT_EQ((Refused{true, Purpose::Update}).message(), "Local only is on: nothing leaves this computer");
  EXPECT_EQ((Refused{false, Purpose::ModelWeights}).message(),
            "Quorvel does not connect there for Qwen model download");
}

TEST(ConnectionLog, CountsRowsCapAndOrder) {
  ConnectionLog log;
  for (int i = 0; i < 3; ++i) log.record(Purpose::LocalModel, "127.0.0.1", true, 100);
  log.record(Purpose::LocalModel, "127.0.0.1", false, 100);
  // Update is recorded before Continuity but with a later time, 300 against 200, so the order
  // checked below must come from the times and not from the order of recording.
  log.record(Purpose::Update, "api.quorvel.app", true, 300);
  log.record(Purpose::Continuity, "api.quorvel.app", true, 200);
  auto rows = log.rows_newest_first();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].last_ms, 300u);
  EXPECT_EQ(rows[1].last_ms, 200u);
  // The four LocalModel calls share one row: three allowed and one refused.
  EXPECT_EQ(rows[2].allowed, 3u);
  EXPECT_EQ(rows[2].refused, 1u);

  // Adds 497 hosts, numbers 3 to 499, to the 3 rows already there, which fills the log to its cap
  // of 500.
  for (int i = 3; i < 500; ++i) log.record(Purpose::LocalModel, "host" + std::to_string(i), true, 1);
  EXPECT_EQ(log.rows_newest_first().size(), 500u);
  // A new row is dropped when the log is full, even with the newest time; no older row makes way
  // for it. The known host after it still counts, going from 3 allowed to 4.
  log.record(Purpose::LocalModel, "one-too-many", true, 999);
  log.record(Purpose::LocalModel, "127.0.0.1", true, 50);
  rows = log.rows_newest_first();
  EXPECT_EQ(rows.size(), 500u);
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r.host == "one-too-many"; }));
  auto known = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.host == "127.0.0.1"; });
  EXPECT_EQ(known->allowed, 4u) << "listed rows keep counting";
}

TEST(ConnectionLog, ConcurrentRecordingLosesNothing) {
  ConnectionLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread records 500 allowed and 500 refused, so four threads give 2000 of each, all in
      // one row. A lost update would show as a lower total.
      for (int i = 0; i < 1000; ++i) log.record(Purpose::LocalControl, "127.0.0.1", i % 2 == 0, 1);
    });
  }
  for (auto& t : threads) t.join();
  auto rows = log.rows_newest_first();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].allowed, 2000u);
  EXPECT_EQ(rows[0].refused, 2000u);
}

TEST(ConnectionLog, NetLogMessage) {
  ConnectionLog empty;
  // The message takes the switch's state when it is built, so Local only can be turned off before
  // the checks.
  set_local_only(true);
  base::json msg = build_net_log_message(empty);
  set_local_only(false);
  EXPECT_EQ(msg["type"], "net.log");
  EXPECT_TRUE(msg["rows"].is_array() && msg["rows"].empty());
  EXPECT_EQ(msg["local_only"], true);
  // JSON arrays compare in order, so the sequence of purposes and of hosts matters here. Loopback
  // purposes have an empty host list and the loopback flag, and the others leave that flag out.
  // WebBrowse has no entry, although the gate can allow it.
  base::json want = base::json::parse(R"([
    {"purpose": "local_model", "label": "Local model", "hosts": [], "loopback": true},
    {"purpose": "model_weights", "label": "Qwen model download", "hosts": ["huggingface.co", "cas-bridge.xethub.hf.co"]},
    {"purpose": "continuity", "label": "Encrypted device continuation", "hosts": ["api.quorvel.app"]},
    {"purpose": "local_control", "label": "Agent control", "hosts": [], "loopback": true},
    {"purpose": "update", "label": "Updates", "hosts": ["api.quorvel.app", "downloads.quorvel.app"]}
  ])");
  EXPECT_EQ(msg["allowlist"], want);

  ConnectionLog log;
  log.record(Purpose::Update, "api.quorvel.app", false, 42);
  msg = build_net_log_message(log);
  // count holds the allowed requests alone; a single refused one gives count 0 and refused 1.
  EXPECT_EQ(msg["rows"], base::json::parse(R"([{"purpose": "update", "label": "Updates", "host": "api.quorvel.app",
                                                "count": 0, "refused": 1, "last_ms": 42}])"));
  EXPECT_EQ(msg["local_only"], false);
}

TEST(ConnectionLog, HostText) {
  // User name, password, port, path, query and fragment are left out, so none of them ends up in
  // the log.
  EXPECT_EQ(connection_log_host("https://User:pw@EXAMPLE.com:8080/p?q#f"), "example.com");
  EXPECT_EQ(connection_log_host("http://[0:0::1]/"), "[::1]");
  // In the short form the last number fills the remaining three bytes: 0x7f is 127, and 1 becomes
  // 0.0.1.
  EXPECT_EQ(connection_log_host("http://0x7f.1/"), "127.0.0.1");
  EXPECT_EQ(connection_log_host("mailto:a@b"), "(invalid address)");
  EXPECT_EQ(connection_log_host(""), "(invalid address)");
}

}  // namespace
}  // namespace quorvel::app
