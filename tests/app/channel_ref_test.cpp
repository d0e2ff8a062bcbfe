// Video-channel references as the settings and the page reports accept them: handles and channel ids,
// byte by byte, nothing trimmed or lower-cased.
#include <gtest/gtest.h>

#include <string>

#include "app/plugin_package.h"

namespace quorvel::app {
namespace {

TEST(ChannelRef, HandlesAndIdsAtTheirEdges) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"@a", true},
      {"@" + std::string(100, 'a'), true},
      {"@" + std::string(101, 'a'), false},
      {"@", false},
      {"", false},
      {"@Maker", false},
      {"@ma ker", false},
      {"@ma+ker", false},
      {"@.-.-", true},
      {"@the_maker.9", true},
      {"uc" + std::string(10, 'x'), true},
      {"uc" + std::string(9, 'x'), false},
      {"uc" + std::string(40, 'x'), true},
      {"uc" + std::string(41, 'x'), false},
      {"UC" + std::string(22, 'x'), false},
      {"ucabc.defghij", false},
      {"uc_-0123456789", true},
      {"maker", false},
      {" @maker", false},
      {"@maker ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_channel_ref(c.text), c.valid) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quorvel::app
