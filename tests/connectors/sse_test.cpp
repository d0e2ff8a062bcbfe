/*
 * Runs every stream through a fresh reader twice, in single bytes and in one piece, and compares
 * the events its callback collects. Two more readers check that feed returns false when the
 * callback does and when input outgrows the bound.
 */
#include <gtest/gtest.h>

#include "connectors/sse.h"

namespace qc = quorvel::connectors;

// Event streams as servers write them: line ends of every kind, split anywhere, comments and other fields.
TEST(SseReader, DispatchesEventsAtBlankLines) {
  struct Case {
    const char* label;
    std::string stream;
    std::vector<std::string> events;  // "event|data"
  } cases[] = {
      {"LineFeeds", "event: message\ndata: {\"a\":1}\n\n", {"message|{\"a\":1}"}},
      {"CrLf", "data: x\r\n\r\ndata: y\r\n\r\n", {"message|x", "message|y"}},
      {"BareCr", "data: x\r\r", {"message|x"}},
      {"MultiLineData", "data: a\ndata:b\n\n", {"message|a\nb"}},
      {"CommentsAndIds", ": ping\nid: 7\nretry: 10\ndata: z\n\n", {"message|z"}},
      {"NoDataNoEvent", "event: x\n\n", {}},
      {"Unfinished", "data: w\n", {}},
  };
  for (const Case& c : cases) {
    // Fed one byte at a time and whole: the same events.
    for (std::size_t piece : {std::size_t(1), c.stream.size()}) {
      std::vector<std::string> seen;
      qc::SseReader reader([&](std::string_view event, std::string_view data) {
        seen.push_back(std::string(event) + "|" + std::string(data));
        return true;
      });
      // Single bytes also part a CR from its LF; substr cuts the last piece at the stream's end.
      for (std::size_t i = 0; i < c.stream.size(); i += piece)
        EXPECT_TRUE(reader.feed(std::string_view(c.stream).substr(i, piece), 1000));
      EXPECT_EQ(seen, c.events) << c.label << " by " << piece;
    }
  }
  qc::SseReader stop([](std::string_view, std::string_view) { return false; });
  // The callback turns down the first event, so feed fails although the stream is well formed.
  EXPECT_FALSE(stop.feed("data: 1\n\ndata: 2\n\n", 1000));
  qc::SseReader bounded([](std::string_view, std::string_view) { return true; });
  // 26 bytes without a line end, against a bound of 10.
  EXPECT_FALSE(bounded.feed("data: " + std::string(20, 'x'), 10));
}
