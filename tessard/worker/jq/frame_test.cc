/*
 * Tests the framing over a real UNIX stream socket pair: whole frames of several sizes crossing
 * between two threads, each way a byte stream can be cut short or malformed along with the error
 * text ReadFrame gives for it, a read given up through its stop callback, and a run request built
 * by RunRequest and taken apart again by SplitRunRequest.
 */
#include "tessard/worker/jq/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

namespace tessard::worker::jq {
namespace {

// Both ends of a stream socket pair, closed when the test ends.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  // Writes only to end 0; the tests read on end 1, and close end 0 first so that the reader meets
  // end of stream right after these bytes.
  void raw(const std::string& bytes) const {
    ASSERT_EQ(::write(fd[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int fd[2] = {-1, -1};
};

TEST(TessardJqFrame, FramesCrossWhole) {
  const std::string big(100'000, 'x');
  // The empty payload makes the smallest frame: a length of 1 that covers only the kind byte.
  for (const std::string& payload : {std::string(), std::string("{\"a\":1}"), big}) {
    Pair p;
    // A large frame is written from another thread: it does not fit the socket's buffer.
    std::thread writer([&] { ASSERT_TRUE(WriteFrame(p.fd[0], FrameKind::kValue, payload)); });
    auto frame = ReadFrame(p.fd[1], kMaxFramePayload);
    writer.join();
    ASSERT_TRUE(frame) << frame.error().Text();
    EXPECT_EQ(frame->kind, FrameKind::kValue);
    EXPECT_EQ(frame->payload, payload);
  }
}

TEST(TessardJqFrame, BrokenFramesAreErrors) {
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "connection closed"},
      {std::string("\0\0", 2), "connection closed inside a frame"},
      {std::string("\0\0\0\x09V{\"a\"", 9), "connection closed inside a frame"},
      {std::string("\0\0\0\0", 4), "frame length 0 outside 1 to 17"},
      {std::string("\0\0\0\x13V", 5), "frame length 19 outside 1 to 17"},
      {std::string("\xff\xff\xff\xffV", 5), "frame length 4294967295 outside 1 to 17"},
      {std::string("\0\0\0\x01Z", 5), "unknown frame kind 90"},
  };
  // With a maxPayload of 16 the length must lie in 1 to 17: a length of 9 followed by only 5 bytes
  // is cut short, 0x13 is 19 and too long, and a length of 0 has no room for the kind byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Pair p;
    p.raw(c.bytes);
    p.closeEnd(0);
    auto frame = ReadFrame(p.fd[1], 16);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().Text(), c.error);
  }
}

TEST(TessardJqFrame, AWaitingReadEndsWhenStopped) {
  Pair p;
  bool asked = false;
  // std::exchange gives false on the first ask and true on every later one, so the read waits at
  // least one interval on a peer that stays open and silent, then gives up.
  auto frame = ReadFrame(p.fd[1], 16, [&] { return std::exchange(asked, true); });
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().Text(), "stopped");
}

TEST(TessardJqFrame, RunRequestsSplitIntoTheirParts) {
  const RunParts sent{.program = "{a: 1}",
                      .bitmaskJson = R"({"digital":{"field":"d"}})",
                      .payloadJson = R"({"t":1})",
                      .serial = "dev 1",
                      .time = 1'700'000'000'000,
                      .compiledFirst = true};
  const std::string request = RunRequest(sent);  // the parts are views into it
  auto got = SplitRunRequest(request);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->program, sent.program);
  EXPECT_EQ(got->bitmaskJson, sent.bitmaskJson);
  EXPECT_EQ(got->payloadJson, sent.payloadJson);
  EXPECT_EQ(got->serial, "dev 1");
  EXPECT_EQ(got->time, 1'700'000'000'000);
  EXPECT_TRUE(got->compiledFirst);

  // Each of these is rejected: no bytes; a length of 9 with only 2 bytes behind it; a request cut
  // to its three lengths; bytes past a whole request's end; and three empty parts before a last
  // part whose time word is x.
  for (const std::string bad : {std::string(""), std::string("\0\0\0\x09{}", 6),
                                RunRequest({}).substr(0, 12), RunRequest({}) + "x",
                                std::string(12, '\0') + "dev x 0"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_FALSE(SplitRunRequest(bad));
  }
}

}  // namespace
}  // namespace tessard::worker::jq
