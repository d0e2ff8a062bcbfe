// The shared URL predicates and the public-suffix helpers.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "url/predicates.h"
#include "url/site.h"

namespace qu = quorvel::url;

TEST(UrlPredicates, IsHttpUrl) {
  for (const char* yes : {"http://example.com", "HTTPS://Example.com/a?b", "  https://x.y/  ", "http://127.0.0.1:8080/"}) {
    EXPECT_TRUE(qu::is_http_url(yes)) << yes;
  }
  for (const char* no : {"http://", "https://", "ftp://example.com/", "about:blank", "javascript:alert(1)", "example",
                         "example.com/path", "", "http://exa mple.com/", "file:///etc/passwd", "ws://example.com"}) {
    EXPECT_FALSE(qu::is_http_url(no)) << no;
  }
}

TEST(UrlPredicates, IsLoopbackUrl) {
  for (const char* yes : {"http://localhost/", "http://LocalHost:8080/x", "http://127.0.0.1/", "https://127.255.3.4/",
                          "http://127.1/", "http://0x7f.0.0.1/", "http://[::1]:3000/", "http://[0:0:0:0:0:0:0:1]/",
                          "ws://localhost/socket"}) {
    EXPECT_TRUE(qu::is_loopback_url(yes)) << yes;
  }
  for (const char* no : {"http://128.0.0.1/", "http://localhost.example.com/", "http://mylocalhost/", "http://[::2]/",
                         "http://[::ffff:127.0.0.1]/", "file:///tmp/x", "about:blank", "not a url", "http://10.0.0.1/",
                         "http://127.0.0.1.example/"}) {
    EXPECT_FALSE(qu::is_loopback_url(no)) << no;
  }
}

TEST(UrlPredicates, NormalizedHostAndUrlHost) {
  EXPECT_EQ(qu::normalized_host("https://Example.COM./x"), "example.com");
  EXPECT_EQ(qu::normalized_host("http://www.example.com.../"), "www.example.com");  // "www." stays
  EXPECT_EQ(qu::normalized_host("sc://OPAQUE.Host/"), "opaque.host");
  EXPECT_EQ(qu::normalized_host("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(qu::normalized_host("https://bücher.de/"), "xn--bcher-kva.de");
  EXPECT_EQ(qu::normalized_host("ftp://files.example.org/"), "files.example.org");
  EXPECT_EQ(qu::normalized_host("not an address"), std::nullopt);
  EXPECT_EQ(qu::normalized_host("file:///etc/hosts"), std::nullopt);  // empty host
  EXPECT_EQ(qu::normalized_host("mailto:a@b.c"), std::nullopt);
  EXPECT_EQ(qu::normalized_host("http://./"), std::nullopt);  // nothing left once the dots go

  EXPECT_EQ(qu::url_host("HTTP://Example.com./a"), "example.com");
  EXPECT_EQ(qu::url_host("ftp://files.example.org/"), std::nullopt);
  EXPECT_EQ(qu::url_host("about:blank"), std::nullopt);
}

TEST(UrlPredicates, IsPrivateUrl) {
  for (const char* yes : {"http://intranet/", "http://printer.local/", "https://svc.internal./x", "http://a.home.arpa/",
                          "http://10.1.2.3/", "http://172.31.255.1/", "http://192.168.0.1/", "http://100.64.0.1/",
                          "http://169.254.1.1/", "http://0.0.0.0/", "http://255.255.255.255/", "http://127.0.0.1/",
                          "http://[::1]/", "http://[::]/", "http://[fe80::1]/", "http://[fd12::1]/",
                          "http://[::ffff:10.0.0.1]/", "not a url", "about:blank", "file:///etc/hosts",
                          "http://localhost/", "http://app.localhost/", "http://a.corp/"}) {
    EXPECT_TRUE(qu::is_private_url(yes)) << yes;
  }
  for (const char* no : {"https://example.com/", "http://8.8.8.8/", "http://172.32.0.1/", "http://100.128.0.1/",
                         "http://[2001:4860::8888]/", "http://[::ffff:8.8.8.8]/", "https://local.example.com/",
                         "https://example.localhost.com/"}) {
    EXPECT_FALSE(qu::is_private_url(no)) << no;
  }
}

TEST(UrlPredicates, SameSiteComparesOrigins) {
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  const Pair pairs[] = {
      {"https://example.com/a", "https://example.com:443/b?c", true},
      {"https://EXAMPLE.com./", "https://example.com./x", true},
      {"http://127.1/", "http://127.0.0.1/", true},
      {"http://[::1]/", "http://[0::1]:80/", true},
      {"http://example.com/", "https://example.com/", false},
      {"https://example.com/", "https://www.example.com/", false},
      {"https://example.com/", "https://example.com:8443/", false},
      {"https://example.com/", "https://example.com./", false},
      {"data:text/plain,x", "data:text/plain,x", false},
      {"about:blank", "about:blank", false},
      {"file:///a", "file:///a", false},
      {"not a url", "not a url", false},
      {"https://example.com/", "", false},
      {"blob:https://example.com/uuid", "https://example.com/", true},
  };
  for (const auto& p : pairs) EXPECT_EQ(qu::same_site(p.a, p.b), p.same) << p.a << " vs " << p.b;
}

TEST(UrlSite, RegistrableDomainsFromTheListWithItsPrivateSection) {
  EXPECT_EQ(qu::registrable_domain("www.example.co.uk"), "example.co.uk");
  EXPECT_EQ(qu::registrable_domain("a.b.example.com"), "example.com");
  EXPECT_EQ(qu::registrable_domain("example.com."), "example.com");
  EXPECT_EQ(qu::registrable_domain("WWW.Example.COM"), "example.com");
  EXPECT_EQ(qu::registrable_domain("paypal-login.github.io"), "paypal-login.github.io");  // private section
  EXPECT_EQ(qu::registrable_domain("x.y.unknowntld"), "y.unknowntld");
  EXPECT_EQ(qu::registrable_domain("xn--bcher-kva.de"), "xn--bcher-kva.de");
  for (const char* none : {"github.io", "co.uk", "com", "localhost", "127.0.0.1", "[::1]", "", "."}) {
    EXPECT_EQ(qu::registrable_domain(none), std::nullopt) << none;
  }

  EXPECT_EQ(qu::public_suffix("a.b.example.co.uk"), "co.uk");
  EXPECT_EQ(qu::public_suffix("site.github.io."), "github.io");
  EXPECT_EQ(qu::public_suffix("host.unknowntld"), "unknowntld");
  EXPECT_EQ(qu::public_suffix("10.0.0.1"), std::nullopt);

  EXPECT_TRUE(qu::is_public_suffix("co.uk"));
  EXPECT_TRUE(qu::is_public_suffix("github.io"));
  EXPECT_TRUE(qu::is_public_suffix("unknowntld"));
  EXPECT_FALSE(qu::is_public_suffix("example.com"));
  EXPECT_FALSE(qu::is_public_suffix("[::1]"));
}

TEST(UrlSite, UrlSiteIsTheRegistrableDomainOrTheHost) {
  EXPECT_EQ(qu::url_site("https://blog.example.co.uk/post"), "example.co.uk");
  EXPECT_EQ(qu::url_site("https://news.example.com./"), "example.com");
  EXPECT_EQ(qu::url_site("http://localhost:3000/"), "localhost");
  EXPECT_EQ(qu::url_site("http://192.168.1.10/"), "192.168.1.10");
  EXPECT_EQ(qu::url_site("https://github.io/"), "github.io");
  EXPECT_EQ(qu::url_site("ftp://example.com/"), std::nullopt);
  EXPECT_EQ(qu::url_site("nonsense"), std::nullopt);
}

namespace quorvel::url {
namespace {

// A document a page made for itself is the page of its origin; anything else keeps its own address.
TEST(JudgedDocumentUrl, ADocumentAPageMadeIsThePageOfItsOrigin) {
  struct Case {
    std::string_view url, origin, judged;
  };
  const Case cases[] = {
      {"https://shop.example/a?b#c", "", "https://shop.example/a?b#c"},
      {"blob:https://shop.example/1d3c-99", "", "https://shop.example/"},
      {"blob:http://shop.example:8080/1d3c", "https://other.example", "http://shop.example:8080/"},
      {"blob:null/1d3c", "https://shop.example", "blob:null/1d3c"},
      {"blob:file:///x", "", "blob:file:///x"},
      {"about:blank", "https://Shop.Example:443", "https://shop.example/"},
      {"about:blank#x", "http://shop.example", "http://shop.example/"},
      {"about:srcdoc", "http://shop.example:81", "http://shop.example:81/"},
      {"about:blank", "", "about:blank"},
      {"about:blank", "null", "about:blank"},
      {"about:blankx", "https://shop.example", "about:blankx"},
      {"data:text/html,x", "https://shop.example", "data:text/html,x"},
  };
  for (const auto& c : cases) EXPECT_EQ(judged_document_url(c.url, c.origin), c.judged) << c.url << " " << c.origin;
}

}  // namespace
}  // namespace quorvel::url
