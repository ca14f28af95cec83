// The definition service over the real client and pool, against the platform peer.

#include "tessard/quarn/definition_service.h"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "tessard/quarn/iot_client_fixture_for_test.h"

namespace tessard::definition {
namespace {

using quarn::testing::IotRoute;
using quarn::testing::Record;

// definitionFor answers the profile route with the given record, then asks a fresh service for
// serial "S1".
class TessardDefinition : public quarn::testing::TessardIotClient {
 protected:
  base::Result<DeviceDefinition> definitionFor(const Record& profile) {
    peer_.AnswerResult(IotRoute::kDeviceProfile, profile);
    return QuarnDefinitionService(client()).GetDefinition("S1", "sensor");
  }
};

std::string b64(const std::string& text) { return base::Base64Encode(text); }

// "up empty" still yields metadata, because only a missing or null "up" drops it. "broken meta
// base64" and "broken meta JSON" yield metadata that is present but empty. "shift as text" keeps
// the field "d" read before the bad member, while the shift stays at 0.
TEST_F(TessardDefinition, ProfileGivesTheProgramAndWhatMetadataReads) {
  const std::string digital = R"({"field":"d","bits":[{"update":"inputs","id":1,"shift":2}]})";
  struct Case {
    std::string name;
    Record profile;
    std::string program;
    bool hasMeta;
    std::string digitalField;  // of the metadata read
    int64_t shift = 0;
  } cases[] = {
      {"no up", Record{{"meta", b64(R"({"bitmask":{"digital":{"field":"d"}}})")}}, "", false, ""},
      {"up null", Record{{"up", nullptr}}, "", false, ""},
      {"up empty", Record{{"up", ""}}, "", true, ""},
      {"program and meta",
       Record{{"up", b64(".msg")}, {"meta", b64(R"({"bitmask":{"digital":)" + digital + "}}")}},
       ".msg", true, "d", 2},
      {"capitalised key",
       Record{{"up", b64(".")}, {"meta", b64(R"({"Bitmask":{"Digital":)" + digital + "}}")}}, ".",
       true, "d", 2},
      {"broken meta base64", Record{{"up", b64(".")}, {"meta", "%%%"}}, ".", true, ""},
      {"broken meta JSON", Record{{"up", b64(".")}, {"meta", b64(R"({"bitmask":)")}}, ".", true,
       ""},
      {"shift as text",
       Record{{"up", b64(".")},
              {"meta", b64(R"({"bitmask":{"digital":{"field":"d","bits":)"
                           R"([{"update":"inputs","id":1,"shift":"2"}]}}})")}},
       ".", true, "d", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = definitionFor(c.profile);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Data, c.program);
    ASSERT_EQ(got->Meta.has_value(), c.hasMeta);
    if (!c.hasMeta) continue;
    const auto& d = got->Meta->BitMask.Digital;
    EXPECT_EQ(d ? d->Field : "", c.digitalField);
    if (d && !d->Bits.empty()) {
      EXPECT_EQ(d->Bits[0].Update, "inputs");
      EXPECT_EQ(d->Bits[0].Id, 1);
      EXPECT_EQ(d->Bits[0].Shift, c.shift);
    }
    // No case supplies an analogue mask, so it must stay unset.
    EXPECT_FALSE(got->Meta->BitMask.Analogue);
  }
}

TEST_F(TessardDefinition, BrokenProgramOrProfileIsAnError) {
  auto broken = definitionFor(Record{{"up", "!!"}});
  ASSERT_FALSE(broken);
  // The base64 error names the offset of the first bad byte.
  EXPECT_EQ(broken.error().Text(), "illegal base64 data at input byte 0");

  peer_.Answer(IotRoute::kDeviceProfile, {.status = 500});
  auto failed = QuarnDefinitionService(client()).GetDefinition("S1", "sensor");
  ASSERT_FALSE(failed);
  // A 500 from the platform surfaces as the client's profile error, unchanged by the service.
  EXPECT_EQ(failed.error().Text(), "failed retireve device profile");
}

}  // namespace
}  // namespace tessard::definition
