/*
 * Tests CommandLine framing and RespReader parsing: each well-formed reply form fed whole and byte
 * by byte, each malformed form failing with its exact message and staying failed, and a partial
 * bulk string waiting for more.
 */
#include "faktory/resp.h"

#include <gtest/gtest.h>

namespace faktory {
namespace {

using Kind = Reply::Kind;

// Builds an expected Reply; fields a kind does not use keep their defaults, so the defaulted
// equality compares them too.
Reply reply(Kind kind, std::string text = "", std::string code = "", std::int64_t n = 0) {
  return Reply{.kind = kind, .text = std::move(text), .code = std::move(code), .integer = n};
}

TEST(CommandLine, VerbAndPayload) {
  EXPECT_EQ(CommandLine("END"), "END\r\n");
  EXPECT_EQ(CommandLine("FETCH", "critical default"), "FETCH critical default\r\n");
  // A stray line break must not split one command into two.
  EXPECT_EQ(CommandLine("ACK", "{\"jid\":\r\n\"x\"}"), "ACK {\"jid\":  \"x\"}\r\n");
}

struct ReplyCase {
  const char* name;
  std::string bytes;
  Reply want;
};

// The cases include a bulk body holding CR LF, an empty bulk, and an error with no message text.
const ReplyCase kReplies[] = {
    {"simple", "+OK\r\n", reply(Kind::kSimple, "OK")},
    {"greeting", "+HI {\"v\":2}\r\n", reply(Kind::kSimple, "HI {\"v\":2}")},
    {"error", "-ERR Job not found abc\r\n", reply(Kind::kError, "Job not found abc", "ERR")},
    {"known error code", "-NOTUNIQUE Job not unique\r\n",
     reply(Kind::kError, "Job not unique", "NOTUNIQUE")},
    {"bare error code", "-ERR\r\n", reply(Kind::kError, "", "ERR")},
    {"bulk", "$7\r\n{\"a\":1}\r\n", reply(Kind::kBulk, "{\"a\":1}")},
    {"bulk holding CR LF", "$4\r\na\r\nb\r\n", reply(Kind::kBulk, "a\r\nb")},
    {"empty bulk", "$0\r\n\r\n", reply(Kind::kBulk, "")},
    {"null", "$-1\r\n", reply(Kind::kNull)},
    {"integer", ":-42\r\n", reply(Kind::kInteger, "", "", -42)},
};

TEST(RespReader, EachFormWholeAndOneByteAtATime) {
  for (const auto& c : kReplies) {
    SCOPED_TRACE(c.name);
    RespReader whole;
    // Appending "+NEXT" checks that Next consumes exactly one reply's bytes, and Buffered of 0
    // afterwards checks that nothing is left behind.
    whole.Feed(c.bytes + "+NEXT\r\n");
    auto first = whole.Next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, c.want);
    auto second = whole.Next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->text, "NEXT");
    EXPECT_EQ(whole.Buffered(), 0u);

    RespReader pieces;
    // Next is called before each byte is fed and must return nullopt for every proper prefix, so a
    // reply is never reported early.
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      auto none = pieces.Next();
      ASSERT_TRUE(none) << none.error().Text();
      ASSERT_FALSE(*none) << "complete after " << i << " bytes";
      pieces.Feed(c.bytes.substr(i, 1));
    }
    auto got = pieces.Next();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, c.want);
  }
}

TEST(RespReader, MalformedInputFailsAndStaysFailed) {
  struct Case {
    std::string bytes;
    const char* want;
  } cases[] = {
      {"*1\r\n", "unknown reply type \"*\""},
      {"HI\r\n", "unknown reply type \"H\""},
      {"$x\r\n", "bad bulk length \"x\""},
      {"$-2\r\n", "bad bulk length \"-2\""},
      {"$\r\n", "bad bulk length \"\""},
      {"$3\r\nabcde\r\n", "bulk string not followed by CR LF"},
      {":1.5\r\n", "bad integer reply \"1.5\""},
      {"$100\r\n", "bulk string of 100 bytes exceeds the limit of 16"},
      {"+0123456789abcdefgh", "reply line too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A cap of 16 keeps the oversize cases short: "$100" exceeds it, and a 19-byte line with no
    // end does too.
    RespReader reader(16);
    reader.Feed(c.bytes);
    auto got = reader.Next();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
    // A valid reply fed after the failure must still yield the error, since the stream is no
    // longer trusted.
    reader.Feed("+OK\r\n");
    EXPECT_FALSE(reader.Next());
  }
}

TEST(RespReader, BulkCutShortWaitsForTheRest) {
  RespReader reader;
  // The 8 bytes lack the rest of the 10-byte body and its CR LF, which is a wait and not an error.
  reader.Feed("$10\r\nabc");
  auto got = reader.Next();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

}  // namespace
}  // namespace faktory
