// The engine-free decisions of the web-view host.
#include "webview/logic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "test_support/temp_dir.h"

namespace quorvel::webview {
namespace {

// Physical values are divided by the scale and logical ones are taken as they are. The results are
// then rounded and clamped to the int32 range, with a negative size becoming 0.
TEST(ViewBoundsTest, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    ViewBounds bounds;
    double scale;
    PointFrame want;
  };
  // In the second case -3 / 2 = -1.5 rounds to -2 and 5 / 2 = 2.5 rounds to 3, so halves move away
  // from zero on both sides. In the fourth, 0.49 rounds down to a height of 0.
  const Case cases[] = {
      {{LogicalPoint{0, 0}, LogicalSize{200, 200}}, 1, {0, 0, 200, 200}},
      {{PhysicalPoint{-3, 5}, PhysicalSize{10, 10}}, 2, {-2, 3, 5, 5}},
      {{PhysicalPoint{300, 100}, PhysicalSize{800, 600}}, 2, {150, 50, 400, 300}},
      {{LogicalPoint{1.5, -1.5}, LogicalSize{2.5, 0.49}}, 1, {2, -2, 3, 0}},
      {{LogicalPoint{1e12, -1e12}, LogicalSize{-5, 1e12}}, 1, {INT32_MAX, INT32_MIN, 0, INT32_MAX}},
      {{PhysicalPoint{7, 7}, PhysicalSize{UINT32_MAX, 3}}, 1, {7, 7, INT32_MAX, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_point_frame(c.bounds, c.scale), c.want);
  }
}

// An empty result means the text is valid, and that includes the empty string.
TEST(Utf8Test, ReportsFirstBadSequence) {
  EXPECT_FALSE(utf8_error("https://example.com/caf\xC3\xA9"));
  EXPECT_FALSE(utf8_error(""));
  struct Case {
    std::string text;
    std::string want;
  };
  // Indexes count bytes from 0. The bytes E2 82 are invalid when an x follows them, but merely
  // incomplete when the text ends there. ED may not be followed by A0, so the surrogate is
  // reported as one bad byte, the lead.
  const Case cases[] = {
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"abc\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    auto e = utf8_error(c.text);
    ASSERT_TRUE(e) << c.want;
    EXPECT_EQ(e->to_string(), c.want);
  }
}

// The limit of 16 counts names looked up, not values found. Of h0 to h19, the first 16 are asked
// for and one of them has no value, so 15 pairs come back.
TEST(ResponseHeadersTest, LooksUpFirstSixteenNamesAndCutsValuesByCharacters) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("h" + std::to_string(i));
  names[1] = "X-Missing";
  std::vector<std::string> asked;
  std::string long_value;
  for (int i = 0; i < 600; ++i) long_value += "\xC3\xA9";  // 600 characters, 1200 bytes
  auto got = collect_response_headers(names, [&](const std::string& name) -> std::optional<std::string> {
    asked.push_back(name);
    if (name == "X-Missing") return std::nullopt;
    if (name == "h0") return long_value;
    return "v";
  });
  EXPECT_EQ(asked.size(), 16u);
  ASSERT_EQ(got.size(), 15u);
  EXPECT_EQ(got[0].first, "h0");
  // The cut falls after 512 characters, which is 1024 bytes here. A cut after 512 bytes would give
  // a size of 512 instead.
  EXPECT_EQ(got[0].second.size(), 1024u);  // 512 two-byte characters
  // A header without a value is left out and leaves no gap, so h2 directly follows h0.
  EXPECT_EQ(got[1].first, "h2");
  EXPECT_TRUE(collect_response_headers({"a"}, [](const std::string&) { return std::nullopt; }).empty());
}

// The text before the first semicolon is trimmed and compared without regard to case. It must
// match as a whole: "attachments" and "attachment-x" begin with the word and still fail.
TEST(ContentDispositionTest, AttachmentOnlyAsWholeFirstToken) {
  EXPECT_TRUE(is_attachment_disposition("Attachment; filename=a.pdf"));
  EXPECT_TRUE(is_attachment_disposition("  attachment  "));
  EXPECT_TRUE(is_attachment_disposition("ATTACHMENT"));
  EXPECT_TRUE(is_attachment_disposition("\u00a0attachment\u3000; filename=a.pdf"));  // Unicode white space
  EXPECT_FALSE(is_attachment_disposition("inline"));
  EXPECT_FALSE(is_attachment_disposition("attachments; filename=a"));
  EXPECT_FALSE(is_attachment_disposition("attachment-x"));
  EXPECT_FALSE(is_attachment_disposition(""));
  // Trimming leaves nothing of this value, and an empty token is not an attachment.
  EXPECT_FALSE(is_attachment_disposition(" \u00a0 "));
}

// The number goes before the first dot, so a double extension such as .tar.gz stays in one piece.
// A name without a dot gets the number at its end.
TEST(DownloadNameTest, NumberedNamesSplitAtFirstDot) {
  EXPECT_EQ(numbered_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 1), "archive (1).tar.gz");
  EXPECT_EQ(numbered_name("README", 2), "README (2)");
  // The first dot is the first character here, so the part before it is empty and the result
  // begins with a space.
  EXPECT_EQ(numbered_name(".profile", 1), " (1).profile");
}

// Only the last path component is kept, so a suggested name cannot lead out of the download
// folder. Where no usable component is left, as with "", "/" or "..", the name becomes "download".
TEST(DownloadNameTest, SuggestedNameNeverChoosesTheFolder) {
  EXPECT_EQ(safe_suggested_name("/etc/cron.d/evil"), "evil");
  EXPECT_EQ(safe_suggested_name("../../x.sh"), "x.sh");
  EXPECT_EQ(safe_suggested_name("a.pdf"), "a.pdf");
  EXPECT_EQ(safe_suggested_name(""), "download");
  EXPECT_EQ(safe_suggested_name("/"), "download");
  EXPECT_EQ(safe_suggested_name(".."), "download");
}

TEST(DownloadNameTest, ProposalSkipsTakenNamesAndPartialFiles) {
  test::TempDir dir;
  // The existence check is passed in as a function, which lets the last line of this test pretend
  // that every name is taken.
  auto exists = [](const std::filesystem::path& p) { return std::filesystem::exists(p); };
  auto touch = [&](const std::string& name) { std::ofstream(dir.path() / name) << "x"; };
  EXPECT_EQ(*propose_download_path(dir.path(), "report.pdf", exists), dir.path() / "report.pdf");
  touch("report.pdf");
  EXPECT_EQ(*propose_download_path(dir.path(), "report.pdf", exists), dir.path() / "report (1).pdf");
  touch("report (1).pdf.crdownload");  // a download still being written
  // "report (1).pdf" itself does not exist, but its .crdownload file does, and that is enough to
  // count the name as taken.
  EXPECT_EQ(*propose_download_path(dir.path(), "report.pdf", exists), dir.path() / "report (2).pdf");
  // The suggested path is cut to report.pdf before any numbering, so the answer is the same as for
  // the plain name.
  EXPECT_EQ(*propose_download_path(dir.path(), "/tmp/../report.pdf", exists), dir.path() / "report (2).pdf");
  // When every candidate exists, the search must end with a failure instead of counting on
  // forever.
  EXPECT_FALSE(propose_download_path(dir.path(), "x", [](const std::filesystem::path&) { return true; }));
}

TEST(DownloadNameTest, DefaultFolderFollowsHome) {
  const char* old = std::getenv("HOME");
  // Copied into a string before setenv runs, because changing the variable can invalidate the
  // pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_download_folder(), std::filesystem::path("/home/someone/Downloads"));
  setenv("HOME", saved.c_str(), 1);
}

// A single Deny settles the result, otherwise a single Prompt does, and Grant needs both answers
// to be Grant. In the last case the microphone is denied, yet the camera is still asked.
TEST(CaptureTest, BothKindsAskMicrophoneThenCamera) {
  using A = MediaAnswer;
  struct Case {
    A mic, cam;
    CaptureDecision want;
  };
  const Case cases[] = {
      {A::Grant, A::Grant, CaptureDecision::Grant},   {A::Grant, A::Deny, CaptureDecision::Deny},
      {A::Prompt, A::Deny, CaptureDecision::Deny},    {A::Prompt, A::Grant, CaptureDecision::Prompt},
      {A::Grant, A::Prompt, CaptureDecision::Prompt}, {A::Deny, A::Grant, CaptureDecision::Deny},
  };
  for (const auto& c : cases) {
    std::vector<MediaCaptureKind> asked;
    // The three flags stand for microphone, camera and other, in that order.
    auto d = decide_capture(true, true, false, [&](MediaCaptureKind k) {
      asked.push_back(k);
      return k == MediaCaptureKind::Microphone ? c.mic : c.cam;
    });
    EXPECT_EQ(d, c.want);
    EXPECT_EQ(asked, (std::vector{MediaCaptureKind::Microphone, MediaCaptureKind::Camera}));
  }
}

TEST(CaptureTest, SingleKindsAndNoHandler) {
  std::vector<MediaCaptureKind> asked;
  auto h = [&](MediaCaptureKind k) {
    asked.push_back(k);
    return MediaAnswer::Prompt;
  };
  EXPECT_EQ(decide_capture(false, true, false, h), CaptureDecision::Prompt);
  EXPECT_EQ(decide_capture(true, false, false, h), CaptureDecision::Prompt);
  EXPECT_EQ(decide_capture(false, false, true, h), CaptureDecision::Prompt);
  // One list collects the three calls above, so it also shows that a request for a single kind
  // asks the handler once, for that kind alone.
  EXPECT_EQ(asked, (std::vector{MediaCaptureKind::Camera, MediaCaptureKind::Microphone, MediaCaptureKind::Other}));
  // A view without a handler is never granted silently.
  EXPECT_EQ(decide_capture(false, true, false, {}), CaptureDecision::Deny);
  EXPECT_EQ(decide_capture(true, true, false, {}), CaptureDecision::Deny);
}

// The script repeats the mouse event in the page and, on release, goes through the history unless
// the page cancelled the event. Button 3 goes back and button 4 goes forward.
TEST(ExtraButtonTest, ScriptReplaysEventAndNavigatesOnUncancelledMouseUp) {
  ExtraButtonEvent e;
  e.up = true;
  e.button = 3;
  e.x = 10.7;
  e.y = -4;
  e.buttons = 0;
  e.meta = true;
  std::string s = extra_button_script(e);
  // Coordinates lose their fraction and do not go below zero: 10.7 becomes 10 and -4 becomes 0.
  EXPECT_NE(s.find("document.elementFromPoint(10,0);"), std::string::npos) << s;
  EXPECT_NE(s.find("new MouseEvent('mouseup', { view: window, button: 3, buttons: 0, x: 10, y: 0, bubbles: true"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("metaKey: true"), std::string::npos);
  EXPECT_NE(s.find("ctrlKey: false"), std::string::npos);
  EXPECT_NE(s.find("if (!ev.defaultPrevented) { window.history.back(); }"), std::string::npos) << s;
  e.up = false;
  e.button = 4;
  s = extra_button_script(e);
  EXPECT_NE(s.find("'mousedown'"), std::string::npos);
  // A press is only replayed. The script for it must not touch the history, or one click would
  // navigate twice.
  EXPECT_EQ(s.find("history"), std::string::npos);
  e.up = true;
  // e still holds button 4 from above, so turning it into a release is enough to get the forward
  // step.
  EXPECT_NE(extra_button_script(e).find("window.history.forward();"), std::string::npos);
}

// Compares the whole text because details matter: defineProperty without a writable flag keeps
// page scripts from replacing window.ipc, and the freeze keeps them from swapping its postMessage.
TEST(IpcScriptTest, InitScriptIsTheFixedText) {
  EXPECT_EQ(kIpcInitScript,
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function(s) { "
            "window.webkit.messageHandlers.ipc.postMessage(s) } }) });");
  EXPECT_EQ(kIpcInitScript.size(), 146u);
}

}  // namespace
}  // namespace quorvel::webview
