// The scan script handed to the page views' script table comes out of their preparation as the script
// the scan-script tests run: sign-in list filled, globals renamed.
#include "verdict/scan_script.h"

#include <gtest/gtest.h>

#include "app/once_values.h"
#include "chrome/page_init_scripts.h"
#include "chrome/sensitive.h"

namespace quorvel::verdict {
namespace {

TEST(ScanScript, PreparedByThePageViewsAsInjected) {
  chrome::PageScriptTexts texts;
  texts.page_scan = scan_script_text();
  auto prepared = chrome::prepare_page_scripts(texts, false);
  ASSERT_FALSE(prepared.scripts.empty());
  const std::string& script = prepared.scripts[0];
  EXPECT_EQ(script, scan_script_source(app::script_namespace_once()));
  EXPECT_EQ(script.find("__quorvel"), std::string::npos);
  EXPECT_EQ(script.find(chrome::kSensitivePlaceholder), std::string::npos);
  EXPECT_NE(script.find(chrome::sensitive_hosts_json()), std::string::npos);
  EXPECT_EQ(scan_user_script().source, script);
  EXPECT_TRUE(scan_user_script().main_frame_only);
}

}  // namespace
}  // namespace quorvel::verdict
