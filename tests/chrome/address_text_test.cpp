#include "chrome/address_text.h"

#include <gtest/gtest.h>

namespace quorvel::chrome {
namespace {

using app::SearchEngine;

TEST(AddressOrSearch, DecidesBetweenAddressAndSearch) {
  const std::string ddg = "https://duckduckgo.com/?q=";
  const std::pair<std::string_view, std::string> cases[] = {
      {"a.b", "https://a.b"},
      {"a.b/c?d=e", "https://a.b/c?d=e"},
      {"localhost", "http://localhost"},
      {"localhost:3000/x", "http://localhost:3000/x"},
      {"localhost.test", "http://localhost.test"},
      {"localhostfoo", "http://localhostfoo"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"127.0.0.10", "http://127.0.0.10"},
      {"192.168.1.1", "https://192.168.1.1"},
      {"LOCALHOST", ddg + "LOCALHOST"},
      {"intranet", ddg + "intranet"},
      {"[::1]:8080", ddg + "%5B%3A%3A1%5D%3A8080"},
      {"https://", "https://"},
      {"http://a b", "http://a b"},
      {"HTTPS://a.b", ddg + "HTTPS%3A%2F%2Fa.b"},
      {"ftp://a.b/x", ddg + "ftp%3A%2F%2Fa.b%2Fx"},
      {"file:///etc/passwd", ddg + "file%3A%2F%2F%2Fetc%2Fpasswd"},
      {"two words", ddg + "two+words"},
      {"a.b c", ddg + "a.b+c"},
      {"c++ café", ddg + "c%2B%2B+caf%C3%A9"},
      {"*-._~ x", ddg + "*-._%7E+x"},
      {"", ddg},
      {" \t\u00a0", ddg},
      {"  a.b  ", "https://a.b"},
      {"\u3000a.b\u2029", "https://a.b"},
      {"a\u00a0b", ddg + "a%C2%A0b"},  // a no-break space inside is white space: a search
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(address_or_search(text, SearchEngine::DuckDuckGo, std::nullopt), expected) << "[" << text << "]";
}

TEST(AddressOrSearch, EnginesAndCustomTemplates) {
  EXPECT_EQ(address_or_search("x y", SearchEngine::Google, std::nullopt), "https://www.google.com/search?q=x+y");
  EXPECT_EQ(address_or_search("x y", SearchEngine::Bing, std::nullopt), "https://www.bing.com/search?q=x+y");
  std::optional<std::string> good = "https://search.example/find?lang=en&q={query}";
  EXPECT_EQ(address_or_search("x y", SearchEngine::Bing, good), "https://search.example/find?lang=en&q=x+y");
  // Host-like text never uses the template.
  EXPECT_EQ(address_or_search("a.b", SearchEngine::Bing, good), "https://a.b");
  for (std::string bad : {"https://s.example/?q={query}&r={query}", "http://s.example/?q={query}",
                          "https://s.example/{query}"}) {
    EXPECT_EQ(address_or_search("x", SearchEngine::Google, bad), "https://www.google.com/search?q=x") << bad;
  }
}

}  // namespace
}  // namespace quorvel::chrome
