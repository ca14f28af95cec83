/*
 * Tests the received-row builder: the field contents and id format, id uniqueness over many calls,
 * and the process exit when the random source fails.
 */
#include "tessard/dbo/message.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace tessard::dbo {
namespace {

TEST(TessardStore, ReceivedRowHoldsTheFiveValuesAndAFreshV4Id) {
  // Holds a NUL and high bytes, so the payload must pass through as bytes rather than as a C
  // string.
  const std::string payload("\x00\x80\xff", 3);
  const Message m = MessageReceived("8632", "sensor", "iot/up/sensor/8632", "", payload);
  // The id must be lower-case hex, with version digit 4 and a variant nibble of 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      m.ID, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << m.ID;
  EXPECT_EQ(m.State, MessageStateReceived);
  EXPECT_EQ(m.Serial, "8632");
  EXPECT_EQ(m.Type, "sensor");
  EXPECT_EQ(m.Topic, "iot/up/sensor/8632");
  EXPECT_EQ(m.MessageType, "");
  EXPECT_EQ(m.MessageReceived, payload);
  EXPECT_FALSE(m.CreatedAt || m.UpdatedAt || m.DeletedAt || m.CompletedAt);
  EXPECT_EQ(m.QuarnMessage, "");
  EXPECT_EQ(m.FaultCode, "");

  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.insert(MessageReceived("s", "t", "x", "", "p").ID);
  EXPECT_EQ(ids.size(), 100u);
}

TEST(TessardStoreDeathTest, FailingRandomSourceEndsTheProcess) {
  const base::RandomBytesSource broken = [](std::span<std::uint8_t>) -> base::Status {
    return base::Fail(base::Error("no entropy"));
  };
  // Fatal must exit with code 1 and print the random source's error text.
  EXPECT_EXIT((void)MessageReceived("s", "t", "x", "", "p", broken), testing::ExitedWithCode(1),
              "no entropy");
}

}  // namespace
}  // namespace tessard::dbo
