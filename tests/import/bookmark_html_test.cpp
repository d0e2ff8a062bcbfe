#include "import/bookmark_html.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "import/fixture.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// "title" or "title[child,child]" per node.
std::string shape(const std::vector<ImportedBookmark>& nodes) {
  std::string out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += ",";
    out += nodes[i].title;
    if (!nodes[i].url) out += "[" + shape(nodes[i].children) + "]";
  }
  return out;
}

TEST(BookmarkHtmlTest, SinkTable) {
  struct Case {
    std::string html;
    std::string shape;
  } cases[] = {
      {"<DL><DT><H3>F</H3><DL><DT><A HREF=a>one</A></DL><DT><A HREF=b>two</A></DL>", "F[one],two"},
      // The toolbar folder goes first; a second one stays; an untitled one is "Bookmarks bar".
      {"<DL><DT><H3>A</H3><DL></DL><DT><H3 PERSONAL_TOOLBAR_FOLDER=TRUE></H3><DL><DT><A HREF=x>x</A></DL>"
       "<DT><H3 personal_toolbar_folder=\"true\">T2</H3><DL></DL></DL>",
       "Bookmarks bar[x],A[],T2[]"},
      {"<A HREF=x>\n\t a   b \n</A>", "a b"},
      {"<A>no href</A><A HREF=y>y</A>", "y"},
      {"<DL><H3>F</H3><DL><H3>lost heading</H3><A HREF=a>a</A></DL></DL>", "F[a]"},
      {"<DL><H3>F</H3><DL><A HREF=a>a<DD>desc</DL>", "F[adesc]"},
      {"<H3>Open</H3><DL><A HREF=a>a<H3>Inner</H3><DL><A HREF=b>b", "Open[a,Inner[b]]"},
      {"</DL></DL><A HREF=a>a</A>", "a"},
      {"<TITLE><A HREF=t>t</A></TITLE><SCRIPT>'<A HREF=s>s</A>'</SCRIPT><A HREF=r>r</A>", "r"},
      {"<A HREF=a>a</A><H3>dangling</H3>", "a"},
      {"no anchors at all", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(parse_bookmark_html(c.html)), c.shape) << c.html;
}

TEST(BookmarkHtmlTest, ExportFileReadsBack) {
  // The Netscape layout an export writes: header, toolbar folder flagged (here listed second), separators,
  // descriptions, escaped titles and addresses.
  std::string file = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000001">Reading &amp; notes</H3>
    <DL><p>
        <DT><A HREF="https://example.com/a?x=1&amp;y=2" ADD_DATE="1700000002">A &lt;b&gt; &#8212; caf&eacute;</A>
        <DD>A description that is not imported
        <HR>
        <DT><H3 ADD_DATE="0">Empty</H3>
        <DL><p>
        </DL><p>
    </DL><p>
    <DT><H3 ADD_DATE="1700000003" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
    <DL><p>
        <DT><A HREF="https://example.org/" ADD_DATE="1700000004">Org</A>
    </DL><p>
    <DT><A HREF="https://top.example/">Top</A>
</DL><p>
)";
  auto nodes = parse_bookmark_html(file);
  EXPECT_EQ(shape(nodes), "Bookmarks bar[Org],Reading & notes[A <b> \xE2\x80\x94 caf\xC3\xA9,Empty[]],Top");
  EXPECT_EQ(nodes[0].added_ms, 1'700'000'003'000);
  EXPECT_EQ(nodes[1].children[0].url, "https://example.com/a?x=1&y=2");
  EXPECT_EQ(nodes[1].children[0].added_ms, 1'700'000'002'000);
}

TEST(BookmarkHtmlTest, FolderDepthLimit) {
  std::string html;
  for (int i = 1; i <= 101; ++i) html += "<DT><H3>f" + std::to_string(i) + "</H3><DL>";
  html += "<A HREF=x>x</A>";
  auto nodes = parse_bookmark_html(html);
  const ImportedBookmark* n = &nodes.at(0);
  int depth = 1;
  while (!n->children.empty() && !n->children[0].url) {
    n = &n->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, 100);
  EXPECT_EQ(n->title, "f100");
  ASSERT_EQ(n->children.size(), 1u);
  EXPECT_EQ(n->children[0].title, "x");
}

TEST(BookmarkHtmlTest, AddDate) {
  struct Case {
    std::string value;
    int64_t ms;
  } cases[] = {{"1700000000", 1'700'000'000'000}, {"100000000000", 100'000'000'000'000},
               {"100000000001", 100'000'000'001},  {"1700000000000", 1'700'000'000'000},
               {"100000000000000", 100'000'000'000'000}, {"1700000000000000", 1'700'000'000'000},
               {" +5 ", 5000}, {"abc", 0}, {"-5", 0}, {"", 0}, {"+", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(html_attr_int(c.value), c.ms) << c.value;
  auto nodes = parse_bookmark_html("<A HREF=x ADD_DATE=\"1700000000\">x</A><A HREF=y>y</A>");
  EXPECT_EQ(nodes.at(0).added_ms, 1'700'000'000'000);
  EXPECT_EQ(nodes.at(1).added_ms, 0);
}

std::string convert(std::string_view utf8, const char* to) {
  UErrorCode err = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  int32_t n = ucnv_convert(to, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                           static_cast<int32_t>(utf8.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(BookmarkHtmlTest, FilesInSeveralEncodings) {
  quorvel::test::TempDir dir;
  fs::path f = dir.path() / "bookmarks.html";
  std::string title = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // Café 日本
  std::string utf16 = "\xFF\xFE" + convert("<A HREF=\"https://x/\">" + title + "</A>", "UTF-16LE");
  write_file(f, utf16);
  EXPECT_EQ(read_bookmark_html_file(f)->at(0).title, title);
  std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC \xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7";  // 日本 カフェ
  write_file(f, "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">" +
                    convert("<A HREF=\"https://x/\">" + japanese + "</A>", "Shift_JIS"));
  EXPECT_EQ(read_bookmark_html_file(f)->at(0).title, japanese);
  write_file(f, "<A HREF=\"https://x/\">Caf\xE9 \x80</A>");  // Latin-1 bytes, no declaration
  EXPECT_EQ(read_bookmark_html_file(f)->at(0).title, "Caf\xC3\xA9 \xE2\x82\xAC");
  // The export template's UTF-8 label over Latin-1 bytes: the bytes are not UTF-8, so windows-1252.
  write_file(f, "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"
                "<A HREF=\"https://x/\">Caf\xE9 \x80</A>");
  EXPECT_EQ(read_bookmark_html_file(f)->at(0).title, "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(BookmarkHtmlTest, SizeLimitAtItsEdge) {
  quorvel::test::TempDir dir;
  fs::path f = dir.path() / "big.html";
  std::string head = "<A HREF=x>x</A>";
  write_file(f, head);
  fs::resize_file(f, kMaxBookmarkFileBytes);
  auto at = read_bookmark_html_file(f);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), 1u);
  fs::resize_file(f, kMaxBookmarkFileBytes + 1);
  auto over = read_bookmark_html_file(f);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "That file is larger than 50 MB, so it isn't a bookmark export.");
  EXPECT_EQ(kMaxBookmarkFileBytes, 52'428'800u);
  EXPECT_FALSE(read_bookmark_html_file(dir.path() / "missing.html"));
}

}  // namespace
}  // namespace quorvel::import
