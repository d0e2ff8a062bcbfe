// Agent sessions and controller records: identity limits and links, the table's busy counts, eviction and
// idle pruning, and the controller's cleaning and number rules.
#include <gtest/gtest.h>

#include "agent/sessions.h"

namespace quorvel::agent {
namespace {

// Checks three things in turn: which identities are accepted, how SessionTable counts and drops
// sessions, and how controller_json cleans a record. The two helpers build a valid identity and
// the input for begin, so a table test varies just the connection and the arguments. A begin adds
// a session or raises the busy count of the one with the same connection, an end lowers the count
// or removes the session, and sessions_json lists what is there at a given moment. Time is passed
// in as milliseconds, so ten idle minutes pass without waiting.
Identity ident(std::string connection) { return Identity{std::move(connection), "MCP client", "Task", {}, {}}; }

BeginInput begin_of(std::string connection, base::json args = base::json::object()) {
  return BeginInput{ident(std::move(connection)), std::nullopt, std::move(args), std::nullopt};
}

TEST(SessionIdentityTest, Limits) {
  struct Case {
    Identity id;
    const char* error;  // null: accepted
  } cases[] = {
      {{std::string(160, 'c'), "", "t", {}, {}}, nullptr},
      {{std::string(161, 'c'), "p", "t", {}, {}}, "Session identity is missing or too long."},
      {{"", "p", "t", {}, {}}, "Session identity is missing or too long."},
      {{"c", std::string(81, 'p'), "t", {}, {}}, "Session identity is missing or too long."},
      {{"c", "p", std::string(240, 't'), {}, {}}, nullptr},
      {{"c", "p", std::string(241, 't'), {}, {}}, "Session identity is missing or too long."},
      {{"c", "p", "t", std::string(161, 's'), {}}, "Session identity is missing or too long."},
      {{"c", "p", "t", {}, "https://chat.example/c/1"}, nullptr},
      {{"c", "p", "t", {}, "http://chat.example/c/1"}, "Session link must be an HTTPS URL or a Codex thread link."},
      {{"c", "p", "t", {}, "https://u:p@chat.example/"}, "Session link must be an HTTPS URL or a Codex thread link."},
      {{"c", "p", "t", {}, "https://chat.example/" + std::string(2049 - 21, 'a')},
       "Session link must be an HTTPS URL or a Codex thread link."},
      {{"c", "p", "t", {}, "codex://threads/abc-123-XYZ"}, nullptr},
      {{"c", "p", "t", {}, "codex://threads/abc_1"}, "Session link must be an HTTPS URL or a Codex thread link."},
      {{"c", "p", "t", {}, "codex://threads/abc?x"}, "Session link must be an HTTPS URL or a Codex thread link."},
      {{"c", "p", "t", {}, "codex://threads/abc#x"}, "Session link must be an HTTPS URL or a Codex thread link."},
      {{"c", "p", "t", {}, "codex://other/abc"}, "Session link must be an HTTPS URL or a Codex thread link."},
      {{"c", "p", "t", {}, "codex://threads/"}, "Session link must be an HTTPS URL or a Codex thread link."},
  };
  for (const auto& c : cases) {
    auto error = validate_identity(c.id);
    if (c.error) {
      EXPECT_EQ(error, std::string(c.error)) << c.id.connection.size() << " " << c.id.url.value_or("");
    } else {
      EXPECT_EQ(error, std::nullopt) << c.id.url.value_or("");
    }
  }
  // The array form is read by position, with connection, provider and title first; the object form
  // is read by name.
  auto from_array = identity_from_json(base::json::array({"c", "p", "t", nullptr, nullptr}));
  ASSERT_TRUE(from_array);
  // Absent optional members are written as null, not left out.
  EXPECT_EQ(from_array->to_json(),
            (base::json{{"connection", "c"}, {"provider", "p"}, {"session_id", nullptr}, {"title", "t"}, {"url", nullptr}}));
  // A provider may be empty but not missing, and a member of the wrong type is refused rather than
  // converted.
  EXPECT_FALSE(identity_from_json(base::json{{"connection", "c"}, {"title", "t"}}));
  EXPECT_FALSE(identity_from_json(base::json{{"connection", 1}, {"provider", "p"}, {"title", "t"}}));
  EXPECT_FALSE(identity_from_json("c"));
}

TEST(SessionTableTest, BusyCountsAndRequests) {
  SessionTable t;
  ASSERT_EQ(t.begin(begin_of("a"), 0), std::nullopt);
  // A second begin on the same connection joins the existing session instead of adding one.
  ASSERT_EQ(t.begin(begin_of("a"), 0), std::nullopt);
  ASSERT_EQ(t.sessions().size(), 1u);
  EXPECT_EQ(t.sessions()[0].busy, 2u);
  // Three ends meet two begins, so the count goes 2, 1, 0 and stays at 0.
  for (int i = 0; i < 3; ++i) t.end("session.finish", "a", base::json::object(), 0);
  EXPECT_EQ(t.sessions()[0].busy, 0u) << "never below zero";

  SessionTable r;
  // Named requests are tracked one by one: the connection stays a single session with busy 2, but
  // the list shows an entry for each open request with its own operation.
  r.begin(begin_of("c", {{"request", "A"}, {"operation", "navigate"}}), 0);
  r.begin(begin_of("c", {{"request", "B"}, {"operation", "snapshot"}}), 0);
  // Listed 5000 ms after the begins, yet the age is 0, because a busy entry does not age.
  auto list = r.sessions_json(5000);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["operation"], "navigate");
  EXPECT_EQ(list[1]["operation"], "snapshot");
  EXPECT_EQ(list[0]["busy"], true);
  EXPECT_EQ(list[0]["age_seconds"], 0);
  r.end("session.finish", "c", {{"request", "unknown"}}, 0);
  EXPECT_EQ(r.sessions()[0].busy, 2u) << "an unknown request changes nothing";
  r.end("session.finish", "c", {{"request", "A"}}, 0);
  list = r.sessions_json(0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["operation"], "snapshot");
  // With the last request gone the session remains as one idle entry. It keeps the last operation
  // and takes the tab from the arguments of this end.
  r.end("session.finish", "c", {{"request", "B"}, {"tab", 4}}, 0);
  // The age runs from the last end at 0, so 3000 ms gives 3 seconds.
  list = r.sessions_json(3000);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["busy"], false);
  EXPECT_EQ(list[0]["operation"], "snapshot");
  EXPECT_EQ(list[0]["tab"], 4);
  EXPECT_EQ(list[0]["age_seconds"], 3);
  // Unlike a finish, a disconnect removes the session at once.
  r.end("session.disconnect", "c", base::json::object(), 0);
  EXPECT_TRUE(r.sessions().empty());
}

TEST(SessionTableTest, SeventeenthConnectionAndIdlePruning) {
  SessionTable t;
  // None of the 17 is ended, so all are busy when the table has to make room; it holds 16, and c0
  // goes.
  for (int i = 0; i < 17; ++i) t.begin(begin_of("c" + std::to_string(i)), 0);
  ASSERT_EQ(t.sessions().size(), 16u);
  EXPECT_EQ(t.sessions().front().identity.connection, "c1") << "the oldest went, busy or not";

  SessionTable idle;
  idle.begin(begin_of("idle"), 0);
  idle.end("session.finish", "idle", base::json::object(), 0);
  // The open request "r" is what protects this session from pruning, although it is as old as the
  // idle one.
  idle.begin(begin_of("busy", {{"request", "r"}}), 0);
  EXPECT_EQ(idle.sessions_json(599999).size(), 2u);
  EXPECT_EQ(idle.sessions_json(600000).size(), 1u) << "hidden from the list at 600 s";
  // Listing leaves the table as it is: the hidden session is still stored until a begin prunes it.
  EXPECT_EQ(idle.sessions().size(), 2u);
  idle.begin(begin_of("new"), 600000);
  ASSERT_EQ(idle.sessions().size(), 2u) << "pruned at the next begin; the busy one stays";
  EXPECT_EQ(idle.sessions()[0].identity.connection, "busy");
  EXPECT_EQ(idle.begin(begin_of(""), 0), "Session identity is missing or too long.");
}

// Control characters are removed, outer white space is trimmed, Unicode spaces included, and text
// is cut to 120 characters. The cut comes before the last trim: 119 x's, a space and y lose the y,
// then the space, which leaves 119. Literals such as "\x01" "Co" are split because a hex escape
// would take the C as one more digit. Usage counts stop at 9007199254740991, which is 2^53 - 1,
// and the total of input and output must keep to it as well.
TEST(ControllerTest, Records) {
  struct Case {
    base::json input;
    base::json expected;  // a string: the error
  } cases[] = {
      {{{"client", "Codex"}}, {{"client", "Codex"}}},
      {{{"client", " \x01" "Co\x7f" "dex\t "}, {"model", "\xc2\x85"}}, {{"client", "Codex"}}},
      {{{"client", std::string(130, 'x')}}, {{"client", std::string(120, 'x')}}},
      {{{"client", std::string(119, 'x') + " y"}}, {{"client", std::string(119, 'x')}}},
      {{{"client", "\xe2\x80\x83" "A\xe3\x80\x80"}}, {{"client", "A"}}},
      {{{"client", "  "}}, "Controller client name is required."},
      {{{"model", "m"}}, "Controller client name is required."},
      {"x", "Controller client name is required."},
      {{{"client", "c"}, {"model", 3}}, "Controller model must be a string."},
      {{{"client", "c"}, {"usage", 1}}, "Controller usage must be an object."},
      {{{"client", "c"}, {"usage", {{"input_tokens", 2}, {"output_tokens", 3}}}},
       {{"client", "c"}, {"usage", {{"input_tokens", 2}, {"output_tokens", 3}, {"total_tokens", 5}}}}},
      {{{"client", "c"}, {"usage", {{"requests", 9007199254740991ull}}}},
       {{"client", "c"}, {"usage", {{"requests", 9007199254740991ull}}}}},
      {{{"client", "c"}, {"usage", {{"requests", 9007199254740992ull}}}},
       "Controller usage requests must be a nonnegative safe integer."},
      {{{"client", "c"}, {"usage", {{"input_tokens", -1}}}}, "Controller usage input_tokens must be a nonnegative safe integer."},
      {{{"client", "c"}, {"usage", {{"input_tokens", 1.0}}}}, "Controller usage input_tokens must be a nonnegative safe integer."},
      {{{"client", "c"}, {"usage", {{"input_tokens", 9007199254740991ull}, {"output_tokens", 1}}}},
       "Controller usage total_tokens exceeds the safe integer limit."},
      {{{"client", "c"}, {"usage", {{"cost_usd", 0}}}}, {{"client", "c"}, {"usage", {{"cost_usd", 0.0}}}}},
      {{{"client", "c"}, {"usage", {{"cost_usd", -0.5}}}}, "Controller usage cost_usd must be a nonnegative finite number."},
      {{{"client", "c"}, {"usage", {{"cost_usd", nullptr}}}}, "Controller usage cost_usd must be a nonnegative finite number."},
      {{{"client", "c"}, {"usage", base::json::object()}, {"extra", 1}}, {{"client", "c"}}},
  };
  for (const auto& c : cases) {
    auto r = controller_json(c.input);
    // No accepted record is a bare string, so the type of the expected value is enough to choose
    // the branch.
    if (c.expected.is_string()) {
      EXPECT_EQ(r.error(), c.expected.get<std::string>()) << c.input;
    } else {
      ASSERT_TRUE(r) << c.input << " " << r.error();
      EXPECT_EQ(*r, c.expected) << c.input;
      // An integer 0 may compare equal to 0.0, so the comparison above does not prove that the
      // cost was turned into a float.
      if (r->contains("usage") && (*r)["usage"].contains("cost_usd")) {
        EXPECT_TRUE((*r)["usage"]["cost_usd"].is_number_float());
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::agent
