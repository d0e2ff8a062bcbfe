// Our parser against Node's URL class, which implements the same standard, over a few thousand inputs: the
// conformance cases mutated (characters inserted, deleted and replaced, bases swapped) and real-looking links
// against real-looking bases, all made from a fixed seed. Node runs once, through tests/url/url_oracle.js.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "test_support/temp_dir.h"
#include "url/url.h"

namespace qb = quorvel::base;
namespace qu = quorvel::url;
namespace fs = std::filesystem;

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> find_node() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Characters that steer the parser, plus some plain and non-ASCII ones.
const std::vector<std::string> kPieces = {
    "/", "\\", "?", "#", "@", ":", ".", "..", "%", "%2e", "%2E", "%41", "%zz", "[", "]", "{", "}", "^", "|",
    "`", " ", "\t", "\n", "'", "\"", "<", ">", "a", "Z", "0", "9", "x", "-", "_", "~", "é", "ß", "ℌ", "中",
    "\xE2\x80\x8D", "\xEF\xBC\x8E", "0x", "1", "255", "::", "file:", "http:", "C:", "c|", "localhost", "xn--",
};

std::string mutate(const std::string& s, std::mt19937_64& rng) {
  std::string out = s;
  const int kind = static_cast<int>(rng() % 3);
  const size_t pos = out.empty() ? 0 : rng() % (out.size() + 1);
  const std::string& piece = kPieces[rng() % kPieces.size()];
  if (kind == 0 || out.empty()) {
    out.insert(pos, piece);
  } else if (kind == 1) {
    out.erase(std::min(pos, out.size() - 1), 1 + rng() % 2);
  } else {
    out.replace(std::min(pos, out.size() - 1), 1, piece);
  }
  return out;
}

std::string pick(const std::vector<std::string>& v, std::mt19937_64& rng) { return v[rng() % v.size()]; }

// Links and bases as pages carry them.
std::vector<Case> real_looking(std::mt19937_64& rng, int count) {
  const std::vector<std::string> hosts = {
      "www.example.com", "example.org", "news.example.co.uk", "cdn.jsdelivr.net", "user.github.io",
      "shop.example.de", "bücher.example", "EXAMPLE.COM", "192.168.1.10", "[2001:db8::1]", "localhost",
      "api.example.com:8443", "xn--bcher-kva.example", "sub.domain.example.io", "127.0.0.1:3000", "a.b.c.d.example",
  };
  const std::vector<std::string> schemes = {"https", "http", "https", "https", "http", "ws", "wss", "ftp"};
  const std::vector<std::string> words = {"index", "about", "blog", "2024", "post", "img", "assets", "css", "js",
                                          "Über", "search", "a b", "%7Euser", "item", "v1", "docs", "page"};
  const std::vector<std::string> exts = {"", ".html", ".php", ".png", ".js", ".css", "/", ".json"};
  const std::vector<std::string> queries = {"", "", "?q=test", "?a=1&b=2", "?utm_source=x&utm_medium=y",
                                            "?q=caf\xC3\xA9", "?x='y'", "?s=a+b%20c", "?"};
  const std::vector<std::string> fragments = {"", "", "", "#top", "#section-2", "#", "#a b"};
  auto path = [&] {
    std::string p;
    const int depth = static_cast<int>(rng() % 4);
    for (int i = 0; i < depth; ++i) p += "/" + pick(words, rng);
    return p + (depth > 0 ? pick(exts, rng) : "/");
  };
  auto absolute = [&] { return pick(schemes, rng) + "://" + pick(hosts, rng) + path() + pick(queries, rng) + pick(fragments, rng); };
  std::vector<Case> out;
  for (int i = 0; i < count; ++i) {
    const std::string base = absolute();
    std::string link;
    switch (rng() % 12) {
      case 0: link = absolute(); break;
      case 1: link = path() + pick(queries, rng); break;
      case 2: link = "../" + pick(words, rng) + pick(exts, rng); break;
      case 3: link = "./" + pick(words, rng) + pick(exts, rng) + pick(fragments, rng); break;
      case 4: link = "//" + pick(hosts, rng) + path(); break;
      case 5: link = pick(fragments, rng).empty() ? "#x" : pick(fragments, rng); break;
      case 6: link = pick(queries, rng).empty() ? "?page=2" : pick(queries, rng); break;
      case 7: link = pick(words, rng) + pick(exts, rng); break;
      case 8: link = "mailto:someone@example.com?subject=Hi there"; break;
      case 9: link = "javascript:void(0)"; break;
      case 10: link = "  " + path() + "/../../" + pick(words, rng) + "\t"; break;
      default: link = "data:image/png;base64,iVBORw0KGgo="; break;
    }
    out.push_back({link, base});
  }
  return out;
}

std::vector<Case> conformance_mutations(std::mt19937_64& rng) {
  const auto data = qb::parse_json(read_all(fs::path(QUORVEL_FIXTURES) / "url" / "urltestdata.json"));
  if (!data) return {};
  std::vector<Case> seeds;
  std::vector<std::string> bases;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    Case s{c["input"].get<std::string>(), std::nullopt};
    if (!c["base"].is_null()) {
      s.base = c["base"].get<std::string>();
      bases.push_back(*s.base);
    }
    seeds.push_back(std::move(s));
  }
  std::vector<Case> out;
  for (const auto& s : seeds) {
    for (int k = 0; k < 3; ++k) {
      Case m = s;
      m.input = mutate(s.input, rng);
      if (k == 2) m.input = mutate(m.input, rng);
      out.push_back(std::move(m));
    }
    if (s.base) out.push_back({s.input, mutate(*s.base, rng)});
    out.push_back({s.input, pick(bases, rng)});
  }
  return out;
}

// Whether a URL's host is a domain with a label that starts with "xn--" (the serialized host is lower case).
bool has_ace_label(const qu::Url& url) {
  if (url.host_kind() != qu::HostKind::kDomain) return false;
  const std::string_view host = url.host_serialized();
  for (size_t start = 0; start <= host.size();) {
    if (host.substr(start).starts_with("xn--")) return true;
    const size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// The character `longer` has where `shorter` has none, when they differ by exactly one.
std::optional<char> one_extra_char(const std::string& longer, const std::string& shorter) {
  if (longer.size() != shorter.size() + 1) return std::nullopt;
  size_t i = 0;
  while (i < shorter.size() && longer[i] == shorter[i]) ++i;
  if (longer.compare(i + 1, std::string::npos, shorter, i, std::string::npos) != 0) return std::nullopt;
  return longer[i];
}

std::string without_query_and_fragment(std::string s) {
  const size_t cut = s.find_first_of("?#");
  if (cut != std::string::npos) s.resize(cut);
  return s;
}

// Where Node's URL class (Node 20) departs from the current standard, which the conformance data checks and
// we follow. Each reason was checked by hand against the standard's text and, where it has one, a
// conformance case. Nothing else counts as explained.
std::optional<std::string> known_reason(const Case& c, const std::optional<std::string>& ours,
                                        const std::optional<std::string>& node) {
  std::optional<qu::Url> base;
  if (c.base) {
    auto parsed = qu::Url::parse(*c.base);
    if (!parsed) {
      // Node fails the base: only the ASCII "xn--" reason below can explain that.
      if (!ours && node) return std::nullopt;
    } else {
      base = *parsed;
    }
  }
  if (ours && !node) {
    // An ASCII domain is only lower-cased now, "xn--" labels and all ("http://a.b.c.xn--pokxncvks",
    // "https://xn--/" are conformance cases); Node still checks their Punycode. That explains a failure only
    // where the host of the URL or of its base has such a label, not an "xn--" anywhere else.
    const auto url = qu::Url::parse(*ours);
    if ((url && has_ace_label(*url)) || (base && has_ace_label(*base))) return "ASCII xn-- label";
  }
  if (!ours && node && base && base->has_opaque_path() && !c.input.starts_with('#') &&
      c.input.find('#') != std::string::npos) {
    // Against a base with an opaque path only "#..." resolves; Node resolves any input holding a '#'.
    return "opaque base";
  }
  if (!ours || !node) return std::nullopt;
  std::string a = *ours, b = *node;
  for (std::string* s : {&a, &b}) {
    for (size_t p; (p = s->find("%5E")) != std::string::npos;) s->replace(p, 3, "^");
  }
  if (a == b) return "'^' in the path";  // the path percent-encode set holds '^' now; Node 20's does not
  auto url = qu::Url::parse(*ours);
  if (url && url->has_opaque_path()) {
    // A space ending an opaque path before '?' or '#' is encoded now ("non-special:opaque  ?hi" is a case).
    std::string fixed = *ours;
    for (size_t p; (p = fixed.find("%20")) != std::string::npos;) fixed.replace(p, 3, " ");
    std::string plain = *node;
    for (size_t p; (p = plain.find("%20")) != std::string::npos;) plain.replace(p, 3, " ");
    if (fixed == plain) return "space ending an opaque path";
  }
  const auto extra = one_extra_char(*ours, *node);
  if (extra == '?' && base && base->query() == std::string_view() && (c.input.empty() || c.input[0] == '#')) {
    // The base's empty query is the URL's query ("" or "#x" against "http://a/b?" keeps the '?'); Node
    // drops it.
    return "empty query from the base";
  }
  if (extra == '/' && url && !url->is_special() && without_query_and_fragment(c.input).ends_with("..")) {
    // ".." leaves an empty last segment, so "sc://ho/pa" + ".." is "sc://ho/"; Node drops it when the URL
    // is not special.
    return "'..' in a non-special URL";
  }
  return std::nullopt;
}

}  // namespace

// The "xn--" excuse covers a failure in Node only where a host label is an ACE label, in the URL or its base.
TEST(UrlDifferential, AceLabelExcuseNeedsAHostLabel) {
  struct Row {
    Case c;
    const char* ours;
    bool excused;
  };
  const Row rows[] = {
      {{"https://xn--a.example/", std::nullopt}, "https://xn--a.example/", true},
      {{"https://a.XN--b/x", std::nullopt}, "https://a.xn--b/x", true},
      {{"page", "https://xn--a.example/dir/"}, "https://xn--a.example/dir/page", true},
      {{"https://example.com/xn--a", std::nullopt}, "https://example.com/xn--a", false},
      {{"https://example.com/?q=xn--a#xn--b", std::nullopt}, "https://example.com/?q=xn--a#xn--b", false},
      {{"https://axn--b.example/", std::nullopt}, "https://axn--b.example/", false},
      {{"https://example.com/", "https://example.com/xn--a"}, "https://example.com/", false},
      {{"sc://xn--a/", std::nullopt}, "sc://xn--a/", false},
  };
  for (const auto& row : rows) {
    const auto reason = known_reason(row.c, std::string(row.ours), std::nullopt);
    EXPECT_EQ(reason.has_value(), row.excused) << row.c.input << " " << reason.value_or("no reason");
  }
}

TEST(UrlDifferential, AgreesWithNodeOnMutatedAndRealLookingInputs) {
  const auto node = find_node();
  if (!node) GTEST_SKIP() << "node is not installed; the differential check needs it as the oracle";

  std::mt19937_64 rng(20261215);
  std::vector<Case> cases = conformance_mutations(rng);
  const auto links = real_looking(rng, 1500);
  cases.insert(cases.end(), links.begin(), links.end());
  std::erase_if(cases, [](const Case& c) { return !valid_utf8(c.input) || (c.base && !valid_utf8(*c.base)); });
  ASSERT_GT(cases.size(), 3000u);

  quorvel::test::TempDir dir;
  const fs::path in_path = dir.path() / "cases.jsonl";
  const fs::path out_path = dir.path() / "answers.jsonl";
  {
    std::ofstream in(in_path, std::ios::binary);
    for (const auto& c : cases) {
      qb::json line = {{"input", c.input}, {"base", c.base ? qb::json(*c.base) : qb::json(nullptr)}};
      in << qb::dump_compact(line) << "\n";
    }
  }
  const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/url/url_oracle.js";
  const std::string command = *node + " '" + script + "' < '" + in_path.string() + "' > '" + out_path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::istringstream answers(read_all(out_path));
  std::string line;
  size_t index = 0, agreed = 0, explained = 0;
  std::vector<std::string> differences;
  std::map<std::string, int> by_reason;
  while (std::getline(answers, line) && index < cases.size()) {
    const Case& c = cases[index++];
    const auto answer = qb::parse_json(line);
    ASSERT_TRUE(answer.has_value()) << line;
    std::optional<std::string> theirs;
    if (answer->contains("href")) theirs = (*answer)["href"].get<std::string>();
    std::optional<std::string> ours;
    auto url = c.base ? qu::Url::parse(c.input, *c.base) : qu::Url::parse(c.input);
    if (url) ours = url->href();
    if (ours == theirs) {
      ++agreed;
      continue;
    }
    if (auto reason = known_reason(c, ours, theirs)) {
      ++explained;
      ++by_reason[*reason];
      continue;
    }
    differences.push_back(qb::dump_compact(qb::json(c.input)) + " against " +
                          (c.base ? qb::dump_compact(qb::json(*c.base)) : "no base") + ": ours " +
                          (ours ? *ours : "failure") + ", node " + (theirs ? *theirs : "failure"));
  }
  EXPECT_EQ(index, cases.size()) << "node answered fewer lines than it was given";
  std::string report;
  for (const auto& d : differences) report += "  " + d + "\n";
  EXPECT_TRUE(differences.empty()) << differences.size() << " unexplained differences:\n" << report;
  std::printf("differential: %zu inputs, %zu agree, %zu differ for a known reason, %zu unexplained\n",
              cases.size(), agreed, explained, differences.size());
  for (const auto& [reason, count] : by_reason) std::printf("  %d: %s\n", count, reason.c_str());
}
