#include "tessard/worker/common/push_job.h"

#include <string>

#include <gtest/gtest.h>

namespace tessard::worker {
namespace {

TEST(TessardIntake, PayloadPicksTheFirstJob) {
  struct Case {
    std::string payload;
    std::string messageType;
    std::string_view job;
  } cases[] = {
      {R"({"a":1})", "", kParseJob},
      {R"({"a":1})", "bsp", kParseJob},
      {R"({"a":1})", "version", kVersionJob},
      {R"({"a":1})", "Version", kParseJob},
      {" \n{\"a\":1}\t ", "version", kVersionJob},
      {"null", "", kParseJob},
      {" null ", "version", kVersionJob},
      {"{}", "", kParseJob},
      {"[1]", "", kDecryptJob},
      {R"("x")", "", kDecryptJob},
      {"5", "version", kDecryptJob},
      {R"({"a":1} x)", "", kDecryptJob},
      {R"({"a":1}{})", "", kDecryptJob},
      {R"({"a":)", "", kDecryptJob},
      {std::string("\x00\x80\xff", 3), "", kDecryptJob},
      {"", "", kDecryptJob},
      {"true", "", kDecryptJob},
      // Read as every peer's JSON is: a stray byte inside a text is U+FFFD, not a reason to
      // decrypt, so the parse job reads this payload the same way.
      {"{\"a\":\"\xff\"}", "", kParseJob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(firstJobType(c.payload, c.messageType), c.job);
  }
}

}  // namespace
}  // namespace tessard::worker
