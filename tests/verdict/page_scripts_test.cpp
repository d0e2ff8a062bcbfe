// The page scripts handed to the page views' script table come out of their preparation as the scripts
// the page-script tests run: engine hosts and sign-in list filled, globals renamed.
#include "verdict/page_scripts.h"

#include <gtest/gtest.h>

#include "analysis/core/builder_data.h"
#include "app/once_values.h"
#include "chrome/page_init_scripts.h"
#include "chrome/sensitive.h"
#include "verdict/engine_hosts.h"

namespace quorvel::verdict {
namespace {

TEST(PageScripts, PreparedByThePageViewsAsInjected) {
  chrome::PageScriptTexts texts;
  texts.page_scan = scan_script_text();
  texts.content_filter = content_filter_script_text();
  texts.search_labels = search_results_script_text();
  auto prepared = chrome::prepare_page_scripts(texts, false);
  ASSERT_GE(prepared.scripts.size(), 3u);
  const std::string& script = prepared.scripts[0];
  EXPECT_EQ(script, scan_script_source(app::script_namespace_once()));
  EXPECT_EQ(prepared.scripts[2], search_results_script_source(app::script_namespace_once()));
  for (const std::string& s : {prepared.scripts[0], prepared.scripts[1], prepared.scripts[2]}) {
    EXPECT_EQ(s.find("__quorvel"), std::string::npos);
    EXPECT_EQ(s.find(chrome::kSensitivePlaceholder), std::string::npos);
    EXPECT_EQ(s.find("/*@ENGINES@*/"), std::string::npos);
    EXPECT_NE(s.find(engine_hosts_json()), std::string::npos);
  }
  EXPECT_NE(script.find(chrome::sensitive_hosts_json()), std::string::npos);
  EXPECT_NE(prepared.scripts[1].find(chrome::sensitive_hosts_json()), std::string::npos);
  EXPECT_EQ(scan_user_script().source, script);
  EXPECT_TRUE(scan_user_script().main_frame_only);
  EXPECT_EQ(search_results_user_script().source, prepared.scripts[2]);
}

TEST(PageScripts, OnlyTheSearchResultsScriptIsKeptToAFewAddresses) {
  chrome::PageScriptTexts texts;
  texts.page_scan = scan_script_text();
  texts.content_filter = content_filter_script_text();
  texts.search_labels = search_results_script_text();
  texts.search_labels_allow_list = search_results_allow_list();
  for (bool agent : {false, true}) {
    auto prepared = chrome::prepare_page_scripts(texts, agent);
    ASSERT_EQ(prepared.allow_lists.size(), prepared.scripts.size());
    for (std::size_t i = 0; i < prepared.scripts.size(); ++i)
      EXPECT_EQ(prepared.allow_lists[i], i == 2 ? search_results_allow_list() : std::vector<std::string>{}) << i;
  }
  EXPECT_EQ(search_results_user_script().allow_list, search_results_allow_list());
  EXPECT_TRUE(scan_user_script().allow_list.empty());
}

// A page whose builder files arrive late is asked again when one of them loads: the scan's pattern names
// the asset locations of the fingerprint table's rows, so a file that fingerprints the page also asks.
TEST(PageScripts, TheScanAsksAgainForTheBuilderLocationsOfTheFingerprintTable) {
  const std::string& script = scan_script_text();
  for (std::size_t row : {3, 14, 19, 22, 33}) {  // 1-based rows of the fingerprint table
    std::string escaped;
    for (char c : analysis::fingerprint_rows()[row - 1].needle) {
      if (c == '.' || c == '/') escaped += '\\';
      escaped += c;
    }
    EXPECT_NE(script.find(escaped), std::string::npos) << escaped;
  }
}

// The globals and theme properties the builder tables read are the ones the scan reports, and the page-globals
// probe answers for the same globals.
TEST(PageScripts, TheScanReportsTheGlobalsAndThemePropertiesTheBuilderTablesRead) {
  const std::string& script = scan_script_text();
  const std::string probe(chrome::builtin_page_scripts().scan_globals);
  auto quoted = [](std::string_view name) { return "'" + std::string(name) + "'"; };
  for (const auto& row : analysis::builder_page_globals()) {
    EXPECT_NE(script.find(quoted(row.text)), std::string::npos) << row.text;
    EXPECT_NE(probe.find(quoted(row.text)), std::string::npos) << row.text;
  }
  for (const auto& row : analysis::builder_theme_properties())
    EXPECT_NE(script.find(quoted(row.text)), std::string::npos) << row.text;
}

}  // namespace
}  // namespace quorvel::verdict
