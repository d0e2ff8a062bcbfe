#include <gtest/gtest.h>

#include <fstream>

#include "analysis/provenance.h"
#include "analysis/scan_command.h"
#include "page_helpers.h"
#include "test_support/temp_dir.h"

namespace quorvel::analysis::testing {
namespace {

std::string nested(std::size_t depth) {
  std::string html = "<!doctype html><html><body>";
  html.reserve(depth * 11 + 64);
  for (std::size_t i = 0; i < depth; ++i) html += "<div data-lov-id=x>";
  html += "deep";
  for (std::size_t i = 0; i < depth; ++i) html += "</div>";
  return html + "</body></html>";
}

TEST(HostileInput, HundredThousandNestedElements) {
  ProvenanceReport r = analyze({nested(100'000)});
  EXPECT_NE(find_item(r, "data-lov-id"), nullptr);
  EXPECT_EQ(r.word_count, 1u);
}

// Every box is a fixed box and every label wraps the rest of the page: the badge and label scans stay bounded.
TEST(HostileInput, NestedFixedBoxesAndLabels) {
  std::string html = "<!doctype html><html><body><form>";
  for (int i = 0; i < 50'000; ++i) html += "<div class=\"fixed\"><label>";
  html += "Made with Manus <input type=text name=password>";
  ProvenanceReport r = analyze({html});
  EXPECT_NE(find_item(r, "builder_badge_box"), nullptr);
  EXPECT_EQ(r.spoof.password_fields, 1u);
}

TEST(HostileInput, UnclosedNestingOfManyKinds) {
  std::string html;
  for (int i = 0; i < 50'000; ++i) html += i % 3 == 0 ? "<table><tr><td>" : i % 3 == 1 ? "<b><i>" : "<ul><li><a href=x>";
  ProvenanceReport r = analyze({html});
  EXPECT_LE(r.score, 100);
}

TEST(HostileInput, SixMegabytesOfOneTextNodeIsCappedAndAnalysed) {
  std::string html = "<html><body><p>" + std::string(6'000'000, 'a') + "</p></body></html>";
  ProvenanceReport r = analyze({html});
  EXPECT_EQ(r.word_count, 1u);
  EXPECT_EQ(r.score, 0);
}

TEST(HostileInput, InvalidUtf8) {
  std::string html = doc("<title>\xFF\xFEVite App\xC3</title>", "<p>\xED\xA0\x80 lone surrogate \xF8\x88\x80\x80\x80</p>");
  Page p{html, "https://\xFF.example/"};
  p.resources = {"\xC0\xAF", "js:\xFF"};
  p.headers = {{"X-Powered-By", "\xFF bolt.new"}, {"x-generator\xFF", "\xC3"}};
  p.text = "\xFF\xFE words \xC3";
  ProvenanceReport r = analyze(p);
  EXPECT_NE(find_item(r, "header_builder"), nullptr) << "matching needs no valid UTF-8";
}

TEST(HostileInput, ScanCommandOnHostileFiles) {
  test::TempDir dir;
  const std::pair<std::string, std::string> files[] = {
      {"nested.html", nested(100'000)},
      {"big.html", "<p>" + std::string(7'000'000, 'b')},
      {"binary.html", std::string("\x00\xFF\xFE\x80\x81<html>\x00<body>\xC3\x28", 18)},
  };
  for (const auto& [name, bytes] : files) {
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::vector<std::string> args{"--file", (dir.path() / name).string(), "--json"};
    int status = run_scan_command(args, "usage");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << name << ": " << err;
    EXPECT_NE(out.find("\"verdict\""), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace quorvel::analysis::testing
