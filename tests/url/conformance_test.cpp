// Every case of the URL Standard's public conformance data (tests/fixtures/url): urltestdata.json through the
// parser and the getters, toascii.json through host parsing, each table reporting all its failures at once.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "url/url.h"

namespace qb = quorvel::base;
namespace qu = quorvel::url;

namespace {

qb::json load_fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/url/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = qb::parse_json(text.str());
  if (!parsed) {
    ADD_FAILURE() << name << ": " << parsed.error().to_string();
    return qb::json::array();
  }
  return *parsed;
}

std::string quoted(const std::string& s) { return qb::dump_compact(qb::json(s)); }

std::string describe(const qb::json& c) {
  std::string out = qb::dump_compact(c["input"]);
  if (c.contains("base") && !c["base"].is_null()) out += " against " + qb::dump_compact(c["base"]);
  return out;
}

// Runs the URL class's constructor as the standard's tests do: a base that does not parse fails the case.
std::optional<qu::Url> construct(const std::string& input, const qb::json& base) {
  if (base.is_null()) {
    auto url = qu::Url::parse(input);
    return url ? std::optional<qu::Url>(*url) : std::nullopt;
  }
  auto url = qu::Url::parse(input, base.get<std::string>());
  return url ? std::optional<qu::Url>(*url) : std::nullopt;
}

}  // namespace

TEST(UrlConformance, EveryUrlTestDataCase) {
  const qb::json cases = load_fixture("urltestdata.json");
  int total = 0;
  int passed = 0;
  std::vector<std::string> failures;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    ++total;
    const auto url = construct(c["input"].get<std::string>(), c["base"]);
    std::string why;
    if (c.value("failure", false)) {
      if (url) why = "parsed as " + url->href() + ", expected failure";
    } else if (!url) {
      why = "failed, expected " + c["href"].get<std::string>();
    } else {
      const std::pair<const char*, std::string> got[] = {
          {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
          {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
          {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
          {"hash", url->hash()},         {"origin", url->origin()},
      };
      for (const auto& [key, value] : got) {
        if (!c.contains(key)) continue;  // "origin" is not given for every case
        const std::string want = c[key].get<std::string>();
        if (value != want) why += std::string(key) + " is " + quoted(value) + ", expected " + quoted(want) + "; ";
      }
    }
    if (why.empty()) {
      ++passed;
    } else {
      failures.push_back(describe(c) + ": " + why);
    }
  }
  std::string report;
  for (const auto& f : failures) report += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << total << " cases fail:\n" << report;
  EXPECT_GT(total, 800);
  std::printf("urltestdata.json: %d of %d cases pass\n", passed, total);
}

// The host cases as the standard's tests run them: "https://" + input + "/x" must give that host, or fail.
// Its other half, the same inputs through the host setter, needs the URL setters, which are not offered.
TEST(UrlConformance, EveryToAsciiCase) {
  const qb::json cases = load_fixture("toascii.json");
  int total = 0;
  int passed = 0;
  std::vector<std::string> failures;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c["input"].get<std::string>();
    const auto url = qu::Url::parse("https://" + input + "/x");
    std::string why;
    if (c["output"].is_null()) {
      if (url) why = "parsed with host " + quoted(url->host()) + ", expected failure";
    } else {
      const std::string want = c["output"].get<std::string>();
      if (!url) {
        why = "failed, expected " + want;
      } else if (url->host() != want || url->hostname() != want || url->pathname() != "/x" ||
                 url->href() != "https://" + want + "/x") {
        why = "host is " + quoted(url->host()) + ", expected " + quoted(want);
      }
    }
    if (why.empty()) {
      ++passed;
    } else {
      failures.push_back(qb::dump_compact(c["input"]) + ": " + why);
    }
  }
  std::string report;
  for (const auto& f : failures) report += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << total << " cases fail:\n" << report;
  EXPECT_GT(total, 80);
  std::printf("toascii.json: %d of %d cases pass\n", passed, total);
}
