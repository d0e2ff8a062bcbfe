// The URL record's API beyond the conformance data: parse errors, record fields, the host, IDNA, IP and
// percent-encoding functions on their own, and input the conformance data does not hold.
#include <string>

#include <gtest/gtest.h>

#include "url/host.h"
#include "url/ip_address.h"
#include "url/origin.h"
#include "url/percent_encoding.h"
#include "url/url.h"

namespace qu = quorvel::url;

TEST(UrlApi, ParseErrorsAndBases) {
  auto bad = qu::Url::parse("no scheme here");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid URL");

  auto bad_base = qu::Url::parse("x", "also not absolute");
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().to_string(), "invalid URL: invalid base URL");

  auto base = qu::Url::parse("https://user:pw@example.com:8443/a/b/c?q#f");
  ASSERT_TRUE(base);
  auto rel = qu::Url::parse("../d?x=1", &*base);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->href(), "https://user:pw@example.com:8443/a/d?x=1");
  EXPECT_TRUE(qu::Url::can_parse("#frag", &*base));
  EXPECT_FALSE(qu::Url::can_parse("#frag"));
}

TEST(UrlApi, RecordFields) {
  auto url = qu::Url::parse("HTTPS://u:p@Example.COM:443/p/a%2Fb?que ry#fr ag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://u:p@example.com/p/a%2Fb?que%20ry#fr%20ag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username_view(), "u");
  EXPECT_EQ(url->password_view(), "p");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->host_serialized(), "example.com");
  EXPECT_EQ(url->host_kind(), qu::HostKind::kDomain);
  EXPECT_EQ(url->port_number(), std::nullopt);
  EXPECT_EQ(url->port_or_default(), 443);
  EXPECT_EQ(url->path_view(), "/p/a%2Fb");
  EXPECT_EQ(url->query(), "que%20ry");
  EXPECT_EQ(url->fragment(), "fr%20ag");
  EXPECT_EQ(url->href_without_fragment(), "https://u:p@example.com/p/a%2Fb?que%20ry");
  EXPECT_EQ(url->origin(), "https://example.com");

  auto empty_parts = qu::Url::parse("sc:opaque?#");
  ASSERT_TRUE(empty_parts);
  EXPECT_TRUE(empty_parts->has_opaque_path());
  EXPECT_FALSE(empty_parts->has_host());
  EXPECT_EQ(empty_parts->query(), "");  // present but empty: search() is "", query() is not null
  EXPECT_EQ(empty_parts->search(), "");
  EXPECT_EQ(empty_parts->fragment(), "");
  EXPECT_EQ(empty_parts->hash(), "");

  auto ipv4 = qu::Url::parse("http://0x7F.1:8080/");
  ASSERT_TRUE(ipv4);
  EXPECT_EQ(ipv4->host_kind(), qu::HostKind::kIpv4);
  EXPECT_EQ(ipv4->host(), "127.0.0.1:8080");
  EXPECT_EQ(ipv4->port_number(), 8080);
}

TEST(UrlApi, IllFormedUtf8IsReadAsReplacementCharacters) {
  // A lone continuation byte and a truncated sequence, each one U+FFFD (encoded in the path).
  auto url = qu::Url::parse(std::string("http://h/a\x80z\xE2\x82"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/a%EF%BF%BDz%EF%BF%BD");
  // In a host the replacement character is disallowed by IDNA, also for bytes that only percent-decode to
  // ill-formed UTF-8 (here a lead byte whose would-be sequence spells U+1E9E).
  EXPECT_FALSE(qu::Url::parse(std::string("http://ex\xFF" "ample.com/")));
  EXPECT_FALSE(qu::Url::parse("http://x%E1%3A%1E/"));
  EXPECT_FALSE(qu::Url::parse("http://x%E1%BA/"));
  EXPECT_FALSE(qu::Url::parse("http://x%F0%81%BA%9E/"));  // an overlong form of U+1E9E
  EXPECT_EQ(qu::Url::parse("http://x%E1%BA%9E/")->hostname(), qu::Url::parse("http://x\u00DF/")->hostname());
  // An embedded NUL is data, not the end of the input.
  auto nul = qu::Url::parse(std::string("sc:a\0b", 6));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->href(), "sc:a%00b");
}

TEST(UrlApi, LongAndDeepInputs) {
  std::string path;
  for (int i = 0; i < 5000; ++i) path += "/seg" + std::to_string(i) + "/..";
  auto url = qu::Url::parse("https://example.com" + path + "/end");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://example.com/end");
  const std::string big_host(100000, 'a');
  auto long_host = qu::Url::parse("http://" + big_host + ".com/");
  ASSERT_TRUE(long_host);  // no DNS length limit in the standard's lenient mode
  EXPECT_EQ(long_host->hostname().size(), big_host.size() + 4);
  EXPECT_FALSE(qu::Url::parse("http://h:65536/"));
  EXPECT_FALSE(qu::Url::parse("http://h:99999999999999999999/"));
  EXPECT_EQ(qu::Url::parse("http://h:000000000000000080/")->href(), "http://h/");
}

// The copies look at sixteen bytes at a time: a byte that needs attention is found at every offset from the
// component's start and with every length left after it, across and at the end of the input's blocks. (A
// space or control at the very end would be trimmed, so those probes have a byte after them.)
TEST(UrlApi, MarkedBytesAtEveryOffset) {
  struct Row {
    const char* prefix;
    const char* probe;
    const char* probe_out;
    const char* suffix;
  };
  const Row rows[] = {
      {"http://h/", " ", "%20", "z"},         {"http://h/", "^", "%5E", ""},
      {"http://h/", "\\", "/", ""},           {"http://h/", "/./", "/", ""},
      {"http://h/", "/%2E/", "/", ""},        {"http://h/", "\xC3\xA9", "%C3%A9", ""},
      {"http://h/", "\t", "", "z"},           {"sc://h/", " ", "%20", "z"},
      {"sc://h/", "\\", "\\", ""},             {"sc:", "\x01", "%01", "z"},
      {"http://h/p?", "'", "%27", ""},        {"sc://h/p?", "'", "'", ""},
      {"http://h/p?", "\"", "%22", ""},       {"http://h/p#", "`", "%60", ""},
      {"http://", "Q", "q", ".example/"},     {"http://", "\n", "", ".example/"},
  };
  for (const auto& row : rows) {
    for (size_t before = 0; before <= 34; ++before) {
      for (size_t after : {0, 1, 2, 7, 14, 15, 16, 17, 31}) {
        const std::string pad_before(before, 'a');
        const std::string pad_after(after, 'b');
        const std::string input = row.prefix + pad_before + row.probe + pad_after + row.suffix;
        const std::string expected = row.prefix + pad_before + row.probe_out + pad_after + row.suffix;
        const auto url = qu::Url::parse(input);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->href(), expected) << "probe " << row.probe << " after " << before << ", " << after << " after it";
      }
    }
  }
}

TEST(UrlHost, ParseHostAndIdna) {
  EXPECT_EQ(qu::parse_host("Example.COM", false)->serialized, "example.com");
  EXPECT_EQ(qu::parse_host("[0:0::1]", false)->serialized, "[::1]");
  EXPECT_EQ(qu::parse_host("192.0x00A80001", false)->kind, qu::HostKind::kIpv4);
  EXPECT_EQ(qu::parse_host("192.0x00A80001", false)->serialized, "192.168.0.1");
  EXPECT_EQ(qu::parse_host("Opaque%20Host", true)->serialized, "Opaque%20Host");
  EXPECT_FALSE(qu::parse_host("a b", true));
  EXPECT_FALSE(qu::parse_host("1.2.3.4.5", false));
  EXPECT_FALSE(qu::parse_host("exa%25mple", false));

  EXPECT_EQ(qu::domain_to_ascii("Bücher.de").value(), "xn--bcher-kva.de");
  EXPECT_EQ(qu::domain_to_ascii("ẞ.com").value(), "xn--zca.com");  // newer UTS #46 data than ICU 72's
  EXPECT_FALSE(qu::domain_to_ascii("xn--a.ß"));
  EXPECT_TRUE(qu::domain_to_ascii("-x.example"));
  EXPECT_FALSE(qu::domain_to_ascii("-x.example", /*be_strict=*/true));
  EXPECT_FALSE(qu::domain_to_ascii("a_b.example", true));

  EXPECT_EQ(qu::domain_to_unicode("xn--bcher-kva.de"), "bücher.de");
  EXPECT_EQ(qu::domain_to_unicode("WWW.Example.com"), "www.example.com");
  EXPECT_EQ(qu::domain_to_unicode("xn--a.xn--zca"), "xn--a.ß");  // a label that does not decode stays
}

TEST(UrlHost, IpAddresses) {
  EXPECT_EQ(qu::parse_ipv4("1.2.3.4"), 0x01020304u);
  EXPECT_EQ(qu::parse_ipv4("0x7f.1"), 0x7F000001u);
  EXPECT_EQ(qu::parse_ipv4("4294967295"), 0xFFFFFFFFu);
  EXPECT_EQ(qu::parse_ipv4("4294967296"), std::nullopt);
  EXPECT_EQ(qu::parse_ipv4("1.2.3.256"), std::nullopt);
  EXPECT_EQ(qu::parse_ipv4("1..2"), std::nullopt);
  EXPECT_TRUE(qu::ends_in_a_number("a.1."));
  EXPECT_TRUE(qu::ends_in_a_number("a.0x"));
  EXPECT_FALSE(qu::ends_in_a_number("1.a"));

  std::string out;
  qu::serialize_ipv6(*qu::parse_ipv6("2001:db8:0:0:1:0:0:1"), out);
  EXPECT_EQ(out, "2001:db8::1:0:0:1");  // the first of two equal runs
  out.clear();
  qu::serialize_ipv6(*qu::parse_ipv6("::ffff:192.168.0.1"), out);
  EXPECT_EQ(out, "::ffff:c0a8:1");
  EXPECT_FALSE(qu::parse_ipv6("1:2:3:4:5:6:7:8:9"));
  EXPECT_FALSE(qu::parse_ipv6("::1.2.3"));
  EXPECT_FALSE(qu::parse_ipv6(":1"));
}

TEST(UrlPercentEncoding, SetsAndDecoding) {
  EXPECT_EQ(qu::percent_encode("a b\"#<>?^`{}", qu::EncodeSet::kPath), "a%20b%22%23%3C%3E%3F%5E%60%7B%7D");
  EXPECT_EQ(qu::percent_encode("a'b", qu::EncodeSet::kQuery), "a'b");
  EXPECT_EQ(qu::percent_encode("a'b", qu::EncodeSet::kSpecialQuery), "a%27b");
  EXPECT_EQ(qu::percent_encode("u@:/;", qu::EncodeSet::kUserinfo), "u%40%3A%2F%3B");
  EXPECT_EQ(qu::percent_encode("$&+,", qu::EncodeSet::kComponent), "%24%26%2B%2C");
  EXPECT_EQ(qu::percent_encode("!'()~", qu::EncodeSet::kFormUrlencoded), "%21%27%28%29%7E");
  EXPECT_EQ(qu::percent_encode("é", qu::EncodeSet::kC0Control), "%C3%A9");
  EXPECT_EQ(qu::percent_decode("%41%2x%%20%c3%A9%"), "A%2x% é%");
}
