#include "console/http_reader.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

TEST(HttpReader, ReadsRequestsWholeOrInPiecesAndKeepsWhatFollows) {
  const std::string two =
      "POST /api/x?a=1 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\n\r\n{}GET / HTTP/1.0\r\n\r\n";
  for (size_t piece : {two.size(), size_t{1}, size_t{7}}) {
    HttpReader reader;
    std::vector<IncomingRequest> got;
    for (size_t i = 0; i < two.size(); i += piece) {
      auto state = reader.feed(std::string_view(two).substr(i, piece));
      while (state == HttpReader::State::Ready) {
        got.push_back(reader.take());
        state = reader.feed({});
      }
      ASSERT_NE(state, HttpReader::State::Bad) << reader.bad_reason();
    }
    ASSERT_EQ(got.size(), 2u) << "piece " << piece;
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/api/x");
    EXPECT_EQ(got[0].query, "a=1");
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].body, "{}");
    EXPECT_TRUE(got[0].keep_alive);
    EXPECT_EQ(got[1].path, "/");
    EXPECT_FALSE(got[1].keep_alive);  // HTTP/1.0 without keep-alive
  }
}

TEST(HttpReader, RefusesWhatBreaksABoundOrTheSyntax) {
  struct Case {
    std::string bytes;
    int status;
  };
  const HttpLimits limits{.head_bytes = 256, .body_bytes = 16, .header_count = 3};
  const Case kCases[] = {
      {"GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), 431},               // no end in sight
      {"GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", 431},  // ends too late
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},      // too many headers
      {"POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET /\r\n\r\n", 400},
      {"GET nothing HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
  };
  for (const Case& c : kCases) {
    HttpReader reader(limits);
    EXPECT_EQ(reader.feed(c.bytes), HttpReader::State::Bad) << c.bytes.substr(0, 60);
    EXPECT_EQ(reader.bad_status(), c.status) << c.bytes.substr(0, 60);
    EXPECT_FALSE(reader.bad_reason().empty());
    EXPECT_EQ(reader.feed("GET / HTTP/1.1\r\n\r\n"), HttpReader::State::Bad);  // stays refused
  }
}

}  // namespace
}  // namespace hs
