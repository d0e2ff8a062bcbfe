#include "chrome/download_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace quorvel::chrome {
namespace {

namespace fs = std::filesystem;

std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(DownloadNames, CleansWhatTheSiteProposed) {
  const std::pair<std::string, std::string> cases[] = {
      {"..\\..\\evil.sh", "evil.sh"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"a\u200Bb\uFEFF\u2066c.txt", "abc.txt"},
      {"what?<is>:this|\"*.txt", "whatisthis.txt"},
      {"tab\there.txt", "tabhere.txt"},
      {"con.txt", "_con.txt"},
      {"LPT1  .log", "_LPT1.log"},
      {"aux", "_aux"},
      {"Com9.tar.gz", "_Com9.tar.gz"},
      {"console.txt", "console.txt"},
      {"com10.txt", "com10.txt"},
      {". . .", "download"},
      {"...hidden...", "hidden"},
      {"  report.pdf . ", "report.pdf"},
      // White space and look-alike dots that would hide the real extension.
      {"statement.pdf" + std::string(60, ' ') + ".sh", "statement.pdf.sh"},
      {"statement.pdf\u2003\u2003\u2003.sh", "statement.pdf.sh"},
      {"statement.pdf\u2024sh", "statement.pdf.sh"},
      {"invoice\uFF0Epdf . exe", "invoice.pdf.exe"},
      {"my   holiday\u00A0\u00A0photos.jpg", "my holiday photos.jpg"},
  };
  for (const auto& [proposed, expected] : cases)
    EXPECT_EQ(clean_download_name(fs::path("/tmp/x") / proposed, "https://site.example/file.bin"), expected)
        << proposed;
}

TEST(DownloadNames, FallsBackToTheAddressDecodedAsAFormValue) {
  EXPECT_EQ(clean_download_name(fs::path("/tmp/dl/"), "https://s.example/r%C3%A9sum%C3%A9+final.pdf"),
            "résumé+final.pdf");
  EXPECT_EQ(clean_download_name({}, "https://s.example/dir/"), "download");
  EXPECT_EQ(clean_download_name({}, "https://s.example/a%2F..%2Fb.txt"), "a..b.txt");
  EXPECT_EQ(clean_download_name({}, "https://s.example/a%FFb.txt"), "a\uFFFDb.txt");
  EXPECT_EQ(clean_download_name({}, "https://s.example/x&y.txt"), "x&y.txt");
  EXPECT_EQ(clean_download_name({}, "https://s.example/report&v=2.pdf"), "report&v=2.pdf");
  EXPECT_EQ(clean_download_name({}, "data:text/plain,hello"), "download");
  // An unusable first source (not UTF-8, or only white space) gives way to the address.
  EXPECT_EQ(clean_download_name(fs::path("/tmp/\xff.txt"), "https://s.example/ok.txt"), "ok.txt");
  EXPECT_EQ(clean_download_name(fs::path("/tmp/ \u00a0"), "https://s.example/ok.txt"), "ok.txt");
}

TEST(DownloadNames, LongNamesKeepTheirExtension) {
  std::string name = clean_download_name(fs::path("/tmp") / (std::string(296, 'a') + ".pdf"), "");
  EXPECT_EQ(chars(name), 200u);
  EXPECT_TRUE(name.ends_with("a.pdf"));
  // 150 two-byte characters: 300 bytes, cut by the byte bound at a character boundary.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "é";
  name = clean_download_name(fs::path("/tmp") / (wide + ".txt"), "");
  EXPECT_LE(name.size(), 220u);
  EXPECT_EQ(name, wide.substr(0, 216) + ".txt");
  // Without an extension: 200 characters, trailing white space dropped.
  name = clean_download_name(fs::path("/tmp") / (std::string(199, 'b') + " " + std::string(50, 'c')), "");
  EXPECT_EQ(name, std::string(199, 'b'));
  // An extension too long to keep: the whole name is cut.
  name = clean_download_name(fs::path("/tmp") / ("x." + std::string(250, 'e')), "");
  EXPECT_EQ(name, "x." + std::string(198, 'e'));
  // At the bound the name stays whole.
  std::string edge = std::string(196, 'k') + ".pdf";
  EXPECT_EQ(clean_download_name(fs::path("/tmp") / edge, ""), edge);
}

TEST(DownloadNames, NumbersAroundTakenPaths) {
  test::TempDir dir;
  touch(dir.path() / "a.pdf");
  auto p = choose_download_path(dir.path(), "a.pdf");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename(), "a (1).pdf");
  touch(*p);
  EXPECT_EQ(choose_download_path(dir.path(), "a.pdf")->filename(), "a (2).pdf");
  EXPECT_EQ(choose_download_path(dir.path(), "README")->filename(), "README");
  touch(dir.path() / "README");
  EXPECT_EQ(choose_download_path(dir.path(), "README")->filename(), "README (1)");
  EXPECT_EQ(numbered_download_name("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(numbered_download_name(".profile", 1), ".profile (1)");

  // The host's partial file, WebKitGTK's own and a running download's reservation all count as taken.
  touch(dir.path() / "b.zip.wkdownload");
  EXPECT_EQ(choose_download_path(dir.path(), "b.zip")->filename(), "b (1).zip");
  touch(dir.path() / "e.zip.crdownload");
  EXPECT_EQ(choose_download_path(dir.path(), "e.zip")->filename(), "e (1).zip");
  reserve_download_path(dir.path() / "c.zip");
  EXPECT_TRUE(download_path_taken(dir.path() / "c.zip"));
  EXPECT_EQ(choose_download_path(dir.path(), "c.zip")->filename(), "c (1).zip");
  release_download_path(dir.path() / "c.zip");
  EXPECT_EQ(choose_download_path(dir.path(), "c.zip")->filename(), "c.zip");
  // A dangling link is a name in use too.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "d.txt");
  EXPECT_TRUE(download_path_taken(dir.path() / "d.txt"));

  unsigned asked = 0;
  auto all_taken = [&](const fs::path&) { ++asked; return true; };
  EXPECT_FALSE(choose_download_path(dir.path(), "x.bin", all_taken));
  EXPECT_EQ(asked, 1u + kMaxDownloadNumber);
  auto last_free = [](const fs::path& p) { return p.filename() != "x (9999).bin"; };
  EXPECT_EQ(choose_download_path(dir.path(), "x.bin", last_free)->filename(), "x (9999).bin");
}

TEST(PageDownloadHandler, ChoosesReservesAndReleases) {
  test::TempDir dir;
  fs::path folder = dir.path() / "Downloads";
  std::vector<PageDownloadStarted> started;
  auto h = page_download_handlers(42, true, [&](PageDownloadStarted s) { started.push_back(std::move(s)); },
                                  [&] { return std::optional<fs::path>(folder); });
  fs::path dest = "/elsewhere/..\\report.pdf";
  ASSERT_TRUE(h.start("https://s.example/r", dest, 1));
  EXPECT_EQ(dest, folder / "report.pdf");
  EXPECT_TRUE(fs::is_directory(folder));  // created by the handler
  EXPECT_TRUE(is_download_path_reserved(dest));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].tab, 42u);
  EXPECT_TRUE(started[0].is_private);
  EXPECT_EQ(started[0].path, dest);
  EXPECT_EQ(started[0].id, 1u);

  // Reserved but not yet on disk: the next download of that name (and address) is numbered.
  fs::path second = "report.pdf";
  ASSERT_TRUE(h.start("https://s.example/r", second, 2));
  EXPECT_EQ(second.filename(), "report (1).pdf");

  // Each finish releases its own download's name, whatever the order.
  h.finish("https://s.example/r", std::nullopt, true, 2);
  EXPECT_FALSE(is_download_path_reserved(second));
  EXPECT_TRUE(is_download_path_reserved(dest));
  h.finish("https://s.example/r", std::nullopt, false, 1);
  EXPECT_FALSE(is_download_path_reserved(dest));

  auto no_folder = page_download_handlers(1, false, nullptr, [] { return std::optional<fs::path>(); });
  fs::path d = "x.bin";
  EXPECT_FALSE(no_folder.start("https://s.example/x.bin", d, 3));
  auto relative = page_download_handlers(1, false, nullptr, [] { return std::optional<fs::path>("Downloads"); });
  EXPECT_FALSE(relative.start("https://s.example/x.bin", d, 4));
}

TEST(PageDownloadHandler, FolderIsTheXdgDownloadFolderOrHomeDownloads) {
  auto folder = download_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute());
}

}  // namespace
}  // namespace quorvel::chrome
