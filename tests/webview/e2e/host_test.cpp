// Start-up of the host: a missing web-process extension is an error at start, not a silent gap in the
// "ipc" channel later.
#include "e2e_support.h"

namespace quorvel::webview::test {
namespace {

TEST(HostTest, MissingExtensionIsAStartupError) {
  quorvel::test::TempDir empty;
  HostConfig config;
  config.extension_dir = empty.path();
  auto st = start_host(config);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(),
            "the web-process extension is missing: " + (empty.path() / "libquorvel_webext.so").string());
  EXPECT_FALSE(host_started());
  // The built module is found where the build put it.
  EXPECT_TRUE(start_host(HostConfig{}));
  EXPECT_TRUE(std::filesystem::is_regular_file(extension_dir() / "libquorvel_webext.so"));
}

}  // namespace
}  // namespace quorvel::webview::test
