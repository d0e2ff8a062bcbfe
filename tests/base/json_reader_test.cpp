#include "base/json_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

std::string error_of(std::string_view text) {
  auto value = parse_strict_json(text);
  return value ? std::string("(read)") : value.error().to_string();
}

TEST(JsonReader, FaultsNameWhatAndWhere) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 10"},
      {"{\n  \"a\": 1,\n  \"b\": [1, 2,]\n}", "trailing comma at line 3 column 14"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"(["ab)", "EOF while parsing a string at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"?", "expected value at line 1 column 1"},
      {"01", "trailing characters at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\ud800x")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"caf\xE9\"", "invalid UTF-8 in string at line 1 column 5"},
      // Lines count line feeds outside strings; a carriage return alone does not start a line.
      {"\r\n\r\n  {\"a\":?}", "expected value at line 3 column 8"},
      {"\r {\"a\":?}", "expected value at line 1 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonReader, ReadsValuesExactly) {
  auto v = parse_strict_json(
      " {\"z\":[true,false,null],\"a\":\"\\u00e9\\ud83d\\ude00\\n\",\"n\":-12,\"u\":18446744073709551615,"
      "\"f\":1.5e2} \n");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->begin().key(), "z");  // the text's member order is kept
  EXPECT_EQ((*v)["a"], "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_TRUE((*v)["n"].is_number_integer());
  EXPECT_EQ((*v)["n"], -12);
  EXPECT_EQ((*v)["u"].get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ((*v)["f"].get<double>(), 150.0);
  EXPECT_EQ(dump_compact(*v), R"({"z":[true,false,null],"a":"é😀\n","n":-12,"u":18446744073709551615,"f":150.0})");

  // Repeated keys may be allowed to keep the last value in the first place.
  JsonReader last(R"({"a":1,"b":2,"a":3})");
  auto kept = last.read_value(RepeatedKeys::LastWins);
  ASSERT_TRUE(kept);
  EXPECT_EQ(dump_compact(*kept), R"({"a":3,"b":2})");
  JsonReader unordered(R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(unordered.read_json_value(RepeatedKeys::Refuse).error().message, "duplicate field `b` at line 1 column 16");
}

TEST(JsonReader, DepthIsBoundedAtItsEdge) {
  const std::string deep_ok = std::string(4, '[') + std::string(4, ']');
  const std::string too_deep = std::string(5, '[') + std::string(5, ']');
  EXPECT_TRUE(parse_strict_json(deep_ok, 4));
  EXPECT_EQ(parse_strict_json(too_deep, 4).error().message, "recursion limit exceeded at line 1 column 5");
  // Skipping is bounded the same way and never recurses.
  const std::string huge = std::string(100000, '[');
  JsonReader reader(huge);
  EXPECT_EQ(reader.skip_value().error().message, "recursion limit exceeded at line 1 column 129");
}

// A record reader built on the pull interface, as the setup and package readers are.
TEST(JsonReader, RecordReadersPlaceTheirOwnFaults) {
  auto read = [](std::string_view text) -> std::string {
    JsonReader r(text);
    if (r.peek() != JsonKind::Object) return r.invalid_type("struct R").message;
    if (auto s = r.begin_object(); !s) return s.error().message;
    bool seen = false;
    while (true) {
      auto key = r.next_key();
      if (!key) return key.error().message;
      if (!*key) break;
      if (**key != "on") {
        static constexpr std::string_view kKeys[] = {"on"};
        return r.error_at_key("unknown field `" + **key + "`, expected " + one_of(kKeys)).message;
      }
      if (seen) return r.error_at_key("duplicate field `on`").message;
      seen = true;
      auto b = r.read_boolean();
      if (!b) return b.error().message;
    }
    if (!seen) return r.error_here("missing field `on`").message;
    if (auto s = r.finish(); !s) return s.error().message;
    return "ok";
  };
  EXPECT_EQ(read(R"({"on":true})"), "ok");
  EXPECT_EQ(read("{}"), "missing field `on` at line 1 column 2");
  EXPECT_EQ(read(R"({"On":true})"), "unknown field `On`, expected one of `on` at line 1 column 5");
  EXPECT_EQ(read(R"({"on":true, "on":true})"), "duplicate field `on` at line 1 column 16");
  EXPECT_EQ(read(R"({"on":1})"), "invalid type: integer `1`, expected a boolean at line 1 column 7");
  EXPECT_EQ(read(R"({"on":-1.5})"), "invalid type: floating point `-1.5`, expected a boolean at line 1 column 10");
  EXPECT_EQ(read(R"({"on":"x\"y"})"), R"(invalid type: string "x\"y", expected a boolean at line 1 column 12)");
  EXPECT_EQ(read(R"({"on":[1,{"a":2}]})"), "invalid type: sequence, expected a boolean at line 1 column 17");
  EXPECT_EQ(read(R"({"on":{}})"), "invalid type: map, expected a boolean at line 1 column 8");
  EXPECT_EQ(read("null"), "invalid type: null, expected struct R at line 1 column 4");
  EXPECT_EQ(read(R"({"on":[1,)"), "EOF while parsing a list at line 1 column 9");
}

}  // namespace
}  // namespace quorvel::base
