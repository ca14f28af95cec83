// The device operations beyond the request pattern: what each reads from its answer.

#include "tessard/quarn/iot_client_fixture_for_test.h"

namespace tessard::quarn::testing {
namespace {

// Existence is true for any count above zero. An upper-case "COUNT" is also read, and a missing
// count reads as false. A result that is not an object, a text count, a limit of 1.5 or an offset
// written as 1e3 (integral, yet still refused) is a page error.
TEST_F(TessardIotClient, DeviceExistsReadsThePageCount) {
  struct Case {
    const char* name;
    Record result;
    std::optional<bool> want;  // none: fails with a page error
  } cases[] = {
      {"count 0", {{"list", Record::array()}, {"count", 0}}, false},
      {"count 2", {{"list", Record::array()}, {"count", 2}, {"limit", 10}, {"offset", 0}}, true},
      {"COUNT", {{"COUNT", 3}}, true},
      {"no count", {{"list", Record::array()}}, false},
      {"result is a list", Record::array({1}), std::nullopt},
      {"count is a text", {{"count", "2"}}, std::nullopt},
      {"limit is a fraction", {{"count", 2}, {"limit", 1.5}}, std::nullopt},
      {"offset is 1e3", Record::parse(R"({"count":2,"offset":1e3})"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.AnswerResult(IotRoute::kDeviceLookup, c.result);
    log_.Clear();
    auto got = client().DeviceExists("S1");
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
      EXPECT_TRUE(log_.WithMessage("Could not unmarshal Quarn pagination list. [").empty());
      continue;
    }
    ASSERT_FALSE(got);
    const std::string text = got.error().Text();
    ASSERT_TRUE(text.starts_with("failed unmarshal pagination list: json")) << text;
    // The cause is the error text after its prefix. The log line must carry that same cause in
    // brackets, exactly once, from module "pagination".
    const std::string cause = text.substr(std::string("failed unmarshal pagination list: ").size());
    const auto lines = log_.WithMessage("Could not unmarshal Quarn pagination list. [" + cause + "]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["module"], "pagination");
    EXPECT_EQ(lines[0]["level"], "error");
  }
}

// The peer's default answer to create gives id 1001 and registers the device, so the lookup that
// follows finds it.
TEST_F(TessardIotClient, CreateReturnsTheNewIdWhenThereIsOne) {
  // The peer's own answer: the posted record with its new id.
  auto created = client().Create("0004A30B00F1");
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(*created, 1001);
  auto exists = client().DeviceExists("0004A30B00F1");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);

  // A result with no "DeviceId" is still a success, just without an id.
  peer_.AnswerResult(IotRoute::kDeviceCreate, {{"DeviceName", "x"}, {"euid", "x"}});
  auto withoutId = client().Create("x");
  ASSERT_TRUE(withoutId) << withoutId.error().Text();
  EXPECT_EQ(*withoutId, std::nullopt);

  // A null result fails with ErrorCreateDevice and one error-level log line.
  peer_.AnswerResult(IotRoute::kDeviceCreate, nullptr);
  log_.Clear();
  auto null = client().Create("x");
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().Text(), "failed create device");
  EXPECT_TRUE(null.error().Is(ErrorCreateDevice));
  ASSERT_EQ(log_.WithMessage("Failed to create device").size(), 1u);
  EXPECT_EQ(log_.WithMessage("Failed to create device")[0]["level"], "error");

  // A 500 fails even though its envelope holds an id. The error has no cause, and the client logs
  // nothing.
  peer_.Answer(IotRoute::kDeviceCreate,
               test_support::JsonResponse(500, TessardPlatformPeer::Envelope({{"DeviceId", 5}})));
  log_.Clear();
  auto failed = client().Create("x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "failed execute create device");
  EXPECT_EQ(failed.error().Cause(), nullptr);
  EXPECT_TRUE(ClientRecords().empty());
}

// Profile members are all optional, and unknown ones such as "extra" are ignored.
TEST_F(TessardIotClient, ProfilesAndKeysReadLeniently) {
  peer_.AnswerResult(IotRoute::kDeviceProfile,
                     {{"profile", "p"}, {"up", "LnVw"}, {"meta", "e30="}, {"extra", 1}});
  auto full = client().GetDeviceProfile("S1");
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->Up, "LnVw");
  EXPECT_EQ(full->Meta, "e30=");
  EXPECT_EQ(full->Profile, "p");
  EXPECT_EQ(full->Down, std::nullopt);

  // A profile with none of the known members still reads, with every field unset.
  peer_.AnswerResult(IotRoute::kDeviceProfile, {{"x", 1}});
  auto other = client().GetDeviceProfile("S1");
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_EQ(other->Profile, std::nullopt);
  EXPECT_EQ(other->Version, std::nullopt);
  EXPECT_EQ(other->Up, std::nullopt);
  EXPECT_EQ(other->Down, std::nullopt);
  EXPECT_EQ(other->Meta, std::nullopt);

  // A key of the wrong kind reads as an empty key, not as an error.
  peer_.AnswerResult(IotRoute::kDeviceSecret, {{"key", 5}});
  auto badKey = client().GetDeviceSecret("S1");
  ASSERT_TRUE(badKey) << badKey.error().Text();
  EXPECT_EQ(badKey->Key, "");

  // Reset drops the canned secret answer, so the peer answers from the device just added.
  peer_.AddDevice("S2", 2, nullptr, std::string(kDeviceKey));
  peer_.Reset(IotRoute::kDeviceSecret);
  auto key = client().GetDeviceSecret("S2");
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(key->Key, kDeviceKey);

  // A broken answer that holds a key: the decode error says where, never what.
  peer_.Answer(IotRoute::kDeviceSecret,
               test_support::JsonResponse(200, R"({"result":{"key":")" + std::string(kDeviceKey)));
  auto broken = client().GetDeviceSecret("S2");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("could not parse unmarshal body response: json"));
  // The decode error must say where parsing broke without quoting the key.
  EXPECT_EQ(broken.error().Text().find(kDeviceKey), std::string::npos);

  // Not found: the profile's error text as the platform client has always spelt it.
  peer_.Answer(IotRoute::kDeviceProfile, {.status = 404});
  peer_.Answer(IotRoute::kDeviceSecret, {.status = 404});
  log_.Clear();
  auto missing = client().GetDeviceProfile("S1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "failed retireve device profile");
  auto missingKey = client().GetDeviceSecret("S1");
  ASSERT_FALSE(missingKey);
  EXPECT_EQ(missingKey.error().Text(), "failed retrieve device key");
  // Neither 404 leaves a client log record.
  EXPECT_TRUE(ClientRecords().empty());
}

TEST_F(TessardIotClient, LoginDeviceSendsTheFormOnceAndReadsOnlyTheStatus) {
  peer_.AddDeviceLogin("u 1", "p&w=%");
  auto ok = client().LoginDevice("u 1", "p&w=%");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(*ok);
  auto logins = peer_.RequestsOf(IotRoute::kDeviceLogin);
  ASSERT_EQ(logins.size(), 1u);
  // Form fields come sorted and encoded: "u 1" becomes "u+1" and "p&w=%" becomes "p%26w%3D%25".
  EXPECT_EQ(logins[0].body, "password=p%26w%3D%25&username=u+1");

  // 401: one request only, false with the error.
  auto wrong = client().LoginDevice("u 1", "guess");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "failed to login device");
  // The 401 adds exactly one request, so a rejected login is not retried.
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kDeviceLogin).size(), 2u);

  // The body of a 200 is not read.
  peer_.Answer(IotRoute::kDeviceLogin, {.status = 200, .body = "not json"});
  auto anyBody = client().LoginDevice("u 1", "guess");
  ASSERT_TRUE(anyBody);
  EXPECT_TRUE(*anyBody);
  // Neither password, in plain or encoded form, reaches any log text.
  EXPECT_EQ(log_.AllText().find("guess"), std::string::npos);
  EXPECT_EQ(log_.AllText().find("p%26w"), std::string::npos);
}

TEST_F(TessardIotClient, ReportsSucceedOnlyOn200) {
  peer_.AddDevice("S1", 1);
  ASSERT_TRUE(client().CheckDeviceVersion("S1", {"1", "2", "m"}));
  ASSERT_TRUE(client().LogActivityLogDevice("S1", {"device.future.message", 17, std::nullopt}));
  EXPECT_EQ(log_.WithMessage("Successfully performed check on device version.").at(0)["level"],
            "debug");
  EXPECT_EQ(log_.WithMessage("Successfully sent message to quarn server...").size(), 1u);
  // The activity body leaves out the unset third field and keeps only code and time.
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kDeviceActivity).at(0).body,
            R"({"code":"device.future.message","time":17})");

  // 201 and 204 are failures too: only 200 counts as success.
  peer_.Answer(IotRoute::kDeviceVersion, {.status = 201});
  peer_.Answer(IotRoute::kDeviceActivity, {.status = 204});
  auto version = client().CheckDeviceVersion("S1", {"1", "2", "m"});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().Text(), "failed update version information");
  auto activity = client().LogActivityLogDevice("S1", {"c", std::nullopt, std::nullopt});
  ASSERT_FALSE(activity);
  EXPECT_EQ(activity.error().Text(), "failed to log activity log");

  // A 404 on registration gives the registration's own error text.
  peer_.Answer(IotRoute::kDeviceRegistered, {.status = 404});
  auto registered = client().RegisteredDevice(1);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().Text(), "could not create registration");
}

}  // namespace
}  // namespace tessard::quarn::testing
