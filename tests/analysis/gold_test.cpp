/*
 * Checks the reader of gold files, which hold one JSON row a line, and the scoring of the pages
 * those rows point to. The tests write small files into a temporary folder, read them back with
 * read_gold_rows, and pass single rows to score_gold_row or read_row_file. Error texts are mostly
 * compared word for word, so a change in wording or in a reported position shows up here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/eval/gold.h"
#include "test_support/temp_dir.h"

namespace quorvel::analysis {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so a read that follows sees the whole
// file. Old content is replaced, and binary mode keeps bytes such as \r and \xE9 as given.
void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A file that reads without error gives "(read)", which matches none of the expected errors and so
// fails the comparison.
std::string read_error(const fs::path& gold) {
  auto rows = read_gold_rows(gold.string());
  return rows ? "(read)" : rows.error().to_string();
}

TEST(GoldSet, ReadsRowsAroundCommentsAndBlankLines) {
  test::TempDir dir;
  const fs::path gold = dir.path() / "g.jsonl";
  // Covers a line of blanks and a tab, a row that ends in \r\n and a last row with no line end.
  // The unnamed key inside labels must be accepted too.
  write(gold,
        "// a comment\n"
        "\n"
        "   // an indented comment\n"
        R"({"id":"a","url":"https://a.example/","html":"a.html","labels":{"slop":true},"extra":{"k":[1]},"z":1})"
        "\r\n"
        "  \t \n"
        R"({"id":"b","url":"u","html":"b.html","text":null,"builder":null,"labels":{"slop":null,"other":1},)"
        R"("headers":[["server","nginx"]],"resources":["js:x"],"stratum":"s","split":"test","captured":"c","z":1,"z":2})");
  auto rows = read_gold_rows(gold.string());
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  const GoldRow& a = (*rows)[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.labels.slop, true);
  // A label that is left out stays unset, which is different from false.
  EXPECT_FALSE(a.labels.ai_built);
  EXPECT_FALSE(a.labels.spoof);
  // Keys the row has no field for are collected here: extra and z.
  ASSERT_EQ(a.provenance.size(), 2u);
  EXPECT_EQ(a.provenance.at("extra"), base::json::parse(R"({"k":[1]})"));
  const GoldRow& b = (*rows)[1];
  EXPECT_FALSE(b.labels.slop);  // null: no label
  EXPECT_FALSE(b.text);
  EXPECT_FALSE(b.builder);
  ASSERT_EQ(b.headers.size(), 1u);
  EXPECT_EQ(b.headers[0], (std::pair<std::string, std::string>{"server", "nginx"}));
  EXPECT_EQ(b.resources, std::vector<std::string>{"js:x"});
  EXPECT_EQ(b.stratum, "s");
  EXPECT_EQ(b.split, "test");
  EXPECT_EQ(b.captured, "c");
  EXPECT_EQ(b.provenance.at("z"), 2);  // a key that is not named keeps its last value
}

TEST(GoldSet, ReadFailures) {
  test::TempDir dir;
  const fs::path gold = dir.path() / "g.jsonl";
  const std::string p = gold.string();
  struct Case {
    std::string line5;
    std::string error;
  };
  const std::string ok = R"({"id":"a","url":"u","html":"a.html"})";
  const Case cases[] = {
      {R"({"id":"x","url":"u"})", p + ":5: missing field `html` at line 1 column 20"},
      {R"({"url":"u"})", p + ":5: missing field `id` at line 1 column 11"},
      {R"({"id":"x","url":"u","html":"h","id":"y"})", p + ":5: duplicate field `id` at line 1 column 40"},
      {R"({"id":"x","url":"u","html":"h"} x)", p + ":5: trailing characters at line 1 column 33"},
      {R"({"id":"x","url":"u","html":"h","headers":{"a":"b"}})", p + ":5: invalid type: map, expected a sequence at line 1 column 51"},
      {R"({"id":"x","url":"u","html":"h","headers":[["a"]]})", p + ":5: invalid length 1, expected a tuple of size 2 at line 1 column 49"},
      {R"({"id":"x","url":"u","html":"h","headers":[["a","b","c"]]})", p + ":5: invalid length 3, expected a tuple of size 2 at line 1 column 57"},
      {R"({"id":"x","url":"u","html":"h","split":null})", p + ":5: invalid type: null, expected a string at line 1 column 44"},
      {R"(["not an object"])", p + ":5: invalid type: sequence, expected struct GoldRow at line 1 column 17"},
  };
  for (const Case& c : cases) {
    write(gold, "// 1\n// 2\n\n" + ok + "\n" + c.line5 + "\n");
    EXPECT_EQ(read_error(gold), c.error) << c.line5;
  }
  // An end of input inside the object names the problem and where it lies.
  write(gold, R"({"id":"x","url":)");
  EXPECT_TRUE(read_error(gold).starts_with(p + ":1: ")) << read_error(gold);
  EXPECT_NE(read_error(gold).find("at line 1 column "), std::string::npos);
  // Bytes that are not UTF-8 anywhere, even in a comment line.
  write(gold, ok + "\n// caf\xE9\n");
  // This message carries neither path nor line, unlike the errors in a row.
  EXPECT_EQ(read_error(gold), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_error(dir.path() / "missing.jsonl"),
            "opening " + (dir.path() / "missing.jsonl").string() + ": No such file or directory");
}

TEST(GoldSet, RowFilesResolveAgainstTheGoldFolder) {
  // A bare file name gives the current folder as ".", not an empty path.
  EXPECT_EQ(gold_folder("gold.jsonl"), fs::path("."));
  EXPECT_EQ(gold_folder("sets/gold.jsonl"), fs::path("sets"));
  EXPECT_EQ(gold_folder("/abs/gold.jsonl"), fs::path("/abs"));

  test::TempDir dir;
  write(dir.path() / "page.html", "<title>Vite App</title>");
  write(dir.path() / "latin1.html", "caf\xE9");
  GoldRow row;
  row.id = "r1";
  row.url = "https://example.org/";
  row.html = "page.html";
  auto report = score_gold_row(dir.path(), row);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->url, "https://example.org/");
  EXPECT_EQ(report->score, 39);  // the untouched title alone

  // An absolute path in the row replaces the gold folder.
  row.html = (dir.path() / "page.html").string();
  EXPECT_TRUE(score_gold_row("/nonexistent", row));

  row.html = "latin1.html";
  auto bad = score_gold_row(dir.path(), row);
  ASSERT_FALSE(bad);
  // The row's id leads the message, so a failure in a long set can be traced to its row.
  EXPECT_EQ(bad.error().to_string(),
            "r1: reading " + (dir.path() / "latin1.html").string() + ": stream did not contain valid UTF-8");
  // The page is readable again, so the failure below can come only from the text file.
  row.html = "page.html";
  row.text = "missing.txt";
  auto missing = score_gold_row(dir.path(), row);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "r1: reading " + (dir.path() / "missing.txt").string() + ": No such file or directory");
}

TEST(GoldSet, PageFilesAreReadUpToTheScanLimit) {
  test::TempDir dir;
  // A page larger than the limit is cut there, and a character cut in two at the limit is dropped.
  std::string big = "<p>" + std::string(kGoldPageReadLimit - 4, 'a') + "\xC3\xA9 tail";
  write(dir.path() / "big.html", big);
  GoldRow row;
  row.id = "big";
  row.html = "big.html";
  auto bytes = read_row_file(dir.path(), row, row.html);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  // The opening tag and the letters fill limit - 1 bytes: 3 + (limit - 4). The first byte of the
  // two-byte character is the last one inside the limit, and without its second byte it is
  // dropped.
  EXPECT_EQ(bytes->size(), kGoldPageReadLimit - 1);
}

}  // namespace
}  // namespace quorvel::analysis
