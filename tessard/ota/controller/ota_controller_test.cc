/*
 * Tests the OTA device routes end to end, then three of their helper functions directly. A fake
 * service picks its answer from the euid or device id it gets and records each call in order. The
 * fixture builds a WebServer with recovery, and optionally the request log. It registers the
 * controller's routes under the group prefix and serves them on a loopback port. Each test sends
 * real HTTP requests and checks the status, body, headers, service calls, log records and printed
 * request lines. The last tests call queryValue, matchesPattern, compilePattern and parseDeviceId
 * without a server.
 */
#include "tessard/ota/controller/ota_controller.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/time_text.h"
#include "tessard/ota/controller/serving_for_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/print_capture.h"

namespace tessard::ota {
namespace {

using service::DeviceFirmwareUpdate;

// Answers by euid and device id, and records every call in order.
class FakeOtaService : public service::IOTAService {
 public:
  // The call is recorded before any branch, so the throwing case still shows in Calls. The euid
  // picks the answer: "THROW" throws, "EERR" fails, "ENONE" gives an empty path, and any other
  // euid gets the fixed update.
  base::Result<DeviceFirmwareUpdate> CheckForUpdate(std::string_view euid) const override {
    record(fmt::format("check {}", euid));
    // The route test expects this text in the log record but in no response header or body.
    if (euid == "THROW") throw std::runtime_error("secret exception text");
    if (euid == "EERR") return base::Fail(base::Error("platform says no"));
    // The route table expects {"path":""} for this answer, with no version or start field in the
    // JSON.
    if (euid == "ENONE") return DeviceFirmwareUpdate{.Path = ""};
    return DeviceFirmwareUpdate{
        .Path = "/nb-iot/device/v1/ota/12/7", .Version = "1.2.0", .Start = 5};
  }
  // The id picks the outcome. 404 wraps ErrorUnknownDevice and is expected as 404 UNKNOWN_DEVICE.
  // 406 is a plain failure, expected as 406 GENERAL_ERROR. 407 answers false, expected as 406
  // NOT_IN_OTA_WINDOW. Any other id is inside the window.
  base::Result<bool> DeviceInUpgradeWindow(int64_t id, std::string_view ref) const override {
    record(fmt::format("window {} {}", id, ref));
    if (id == 404) return base::Fail(base::Error::Wrap("look-up", service::ErrorUnknownDevice));
    if (id == 406) return base::Fail(base::Error("failed validate upgrade window"));
    return id != 407;
  }
  // Id 408 fails and is expected as a 404 FAILED_RETRIEVE_FIRMWARE answer. Every other id gets the
  // public image, which the download test replaces with a binary one.
  base::Result<std::string> GetFirmware(int64_t id, std::string_view ref) const override {
    record(fmt::format("firmware {} {}", id, ref));
    if (id == 408) return base::Fail(base::Error("disk on fire"));
    return image;
  }
  base::Status UpdateOtaState(int64_t id, std::string_view ref, std::string_view state,
                              std::string_view version, std::string_view error,
                              std::string_view bootloader) const override {
    record(
        fmt::format("state {} {} [{}] [{}] [{}] [{}]", id, ref, state, version, error, bootloader));
    // The state test still expects {"result":true} after this failure.
    if (state == "refused") return base::Fail(base::Error("platform refused"));
    return base::Ok();
  }

  // Returns a copy taken under the lock, because handlers record from server pool threads while
  // the test thread reads.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  std::string image = "firmware";

 private:
  void record(std::string call) const {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Both are mutable because every interface method is const, yet each one records.
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

// Members are built in declaration order and destroyed in reverse. e_ must come before group_,
// controller_ and serving_, which hold references to it. serving_ is destroyed first, which stops
// the server and joins its thread before the controller, WebServer and service go away.
class OtaRoutes : public ::testing::Test {
 protected:
  // Builds the routes as the road does, with or without the request log, and serves them.
  void Serve(bool requestLog = false) {
    // Every hook and route is set before Start launches the serving thread.
    if (requestLog) e_.UseRequestLog();
    e_.UseRecovery();
    controller_.createRoutes();
    serving_.Start();
  }
  std::string Printed() { return printed_.Text(); }
  // A request's line is written after its answer went out.
  std::string PrintedLines(std::size_t lines) { return printed_.Lines(lines); }

  test_support::LogCapture log_;
  FakeOtaService service_;
  WebServer e_;
  // The group puts this prefix before each pattern the controller registers.
  RouteGroup group_{e_, "/nb-iot/device/v1"};
  otaController controller_{e_, group_, service_};
  testing::Serving serving_{e_};
  test_support::PrintCapture printed_;
};

// Same text as the group prefix, so the targets the tests build hit the registered routes.
constexpr std::string_view kPrefix = "/nb-iot/device/v1";

TEST_F(OtaRoutes, EachRequestGetsItsStatusBodyAndServiceCalls) {
  Serve();
  // One request per case. calls is the exact, ordered list of service calls expected, and an empty
  // list means the request must be answered before the service is reached.
  struct Case {
    const char* method;
    std::string path;
    int status;
    std::string body;
    std::vector<std::string> calls;
  } cases[] = {
      {"GET",
       "/ota/check/",
       400,
       R"({"error":{"sfc":"REQ_DEVICE_EUID","message":"required device euid"}})",
       {}},
      {"GET",
       "/ota/check/EERR",
       406,
       R"({"error":{"sfc":"GENERAL_ERROR","message":"platform says no"}})",
       {"check EERR"}},
      {"GET", "/ota/check/ENONE", 200, R"({"path":""})", {"check ENONE"}},
      {"GET",
       "/ota/check/E1",
       200,
       R"({"path":"/nb-iot/device/v1/ota/12/7","version":"1.2.0","start":5})",
       {"check E1"}},
      {"GET", "/ota/check/a%2Fb", 404, R"({"message":"Not Found"})", {}},
      {"GET",
       "/ota/12a/7",
       400,
       R"({"error":{"sfc":"INVALID_DEVICE_ID","message":"invalid device id \"12a\""}})",
       {}},
      {"GET",
       "/ota//7",
       400,
       R"({"error":{"sfc":"INVALID_DEVICE_ID","message":"invalid device id \"\""}})",
       {}},
      {"GET",
       "/ota/0x1/7",
       400,
       R"({"error":{"sfc":"INVALID_DEVICE_ID","message":"invalid device id \"0x1\""}})",
       {}},
      {"GET",
       "/ota/9223372036854775808/7",
       400,
       R"({"error":{"sfc":"INVALID_DEVICE_ID",)"
       R"("message":"device id \"9223372036854775808\" out of range"}})",
       {}},
      {"GET",
       "/ota/404/7",
       404,
       R"({"error":{"sfc":"UNKNOWN_DEVICE","message":"look-up: unknown device"}})",
       {"window 404 7"}},
      {"GET",
       "/ota/406/7",
       406,
       R"({"error":{"sfc":"GENERAL_ERROR","message":"failed validate upgrade window"}})",
       {"window 406 7"}},
      {"GET",
       "/ota/407/7",
       406,
       R"({"error":{"sfc":"NOT_IN_OTA_WINDOW","message":"Internal error"}})",
       {"window 407 7"}},
      {"GET",
       "/ota/408/ref",
       404,
       R"({"error":{"sfc":"FAILED_RETRIEVE_FIRMWARE","message":"failed to retrieve firmware"}})",
       {"window 408 ref", "firmware 408 ref"}},
      {"GET", "/ota/12/7", 200, "firmware", {"window 12 7", "firmware 12 7"}},
      {"GET", "/ota/12/7/x", 404, R"({"message":"Not Found"})", {}},
      {"GET", "/nothing", 404, R"({"message":"Not Found"})", {}},
      {"PUT", "/ota/12/7", 405, R"({"message":"Method Not Allowed"})", {}},
      {"DELETE", "/ota/check/E1", 405, R"({"message":"Method Not Allowed"})", {}},
  };
  // Calls are cleared and a new client made for each case, so each case sees only its own service
  // calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.path));
    service_.Clear();
    auto client = serving_.Client();
    const std::string target = std::string(kPrefix) + c.path;
    // Only GET, PUT and DELETE appear in the table; any method other than GET or PUT is sent as
    // DELETE.
    httplib::Result res = std::string(c.method) == "GET"   ? client.Get(target)
                          : std::string(c.method) == "PUT" ? client.Put(target, "", "text/plain")
                                                           : client.Delete(target);
    // A transport error fails this case at once, and the error is printed.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(service_.Calls(), c.calls);
    // For a 405, the error handler lists the methods of the other routes whose pattern matches the
    // path, each method once.
    if (c.status == 405) {
      // "/ota/check/E1" is also a state report's path.
      EXPECT_EQ(res->get_header_value("Allow"), "GET, POST");
    }
    // Every JSON body must carry the JSON content type. The firmware body is checked in the
    // download test instead.
    if (c.body.starts_with("{")) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    }
  }
}

TEST_F(OtaRoutes, FailingRequestsLogTheirLines) {
  Serve();
  auto client = serving_.Client();
  ASSERT_TRUE(client.Get(std::string(kPrefix) + "/ota/check/"));
  ASSERT_TRUE(client.Get(std::string(kPrefix) + "/ota/12a/7"));
  ASSERT_TRUE(client.Get(std::string(kPrefix) + "/ota/407/7"));
  ASSERT_TRUE(client.Get(std::string(kPrefix) + "/ota/408/r"));
  // Each line must appear exactly once, so a repeated or missing log line fails. "[<nil>]" comes
  // from the 407 case, where the window check answers false without an error.
  for (const char* line :
       {"Device euid required", "Device ID required [0]. [invalid device id \"12a\"]",
        "Device ID [407] download requested.", "Update not allowed for device [407]. [<nil>]",
        "Retrieving device firmware for [408].",
        "Failed to retrieve firmware for [408]-[r]. [disk on fire]"}) {
    EXPECT_EQ(log_.WithMessage(line).size(), 1u) << line;
  }
}

TEST_F(OtaRoutes, ADownloadIsTheWholeImageWithOneContentLengthWhateverTheRange) {
  // This gives 300 KiB holding 0xFF and NUL bytes: i=0 gives 0xFF, i=1 gives 1, i=3 gives 0, i=7
  // gives 0xFF. A body cut at a NUL, or passed through any text conversion, would not compare
  // equal.
  std::string image(300 * 1024, '\0');
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<char>(i % 7 == 0 ? 0xFF : i % 3);
  service_.image = image;
  Serve();
  const std::string target = std::string(kPrefix) + "/ota/12/7";
  // With and without a Range header, the answer must be a 200 with the whole image, not a 206
  // part.
  for (bool range : {false, true}) {
    SCOPED_TRACE(range ? "with Range: bytes=0-99" : "without a range");
    auto client = serving_.Client();
    httplib::Headers headers;
    if (range) headers.emplace("Range", "bytes=0-99");
    auto res = client.Get(target, headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // EXPECT_TRUE is used rather than EXPECT_EQ so that a failure prints only the size, not 300
    // KiB of bytes.
    EXPECT_TRUE(res->body == image) << "a body of " << res->body.size() << " bytes";
    // Exactly one Content-Length header, and its value must equal the full image size.
    EXPECT_EQ(res->get_header_value_count("Content-Length"), 1u);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(image.size()));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  }
}

TEST_F(OtaRoutes, AStateReportIsPassedOnInOrderAndAlwaysSucceeds) {
  Serve();
  auto client = serving_.Client();
  const std::string target = std::string(kPrefix) + "/ota/12/7";
  // This checks query decoding: "+" becomes a blank, "%2B" becomes "+", an empty error stays
  // empty, and bootloaderVersion arrives as the last argument.
  auto res = client.Post(target + "?state=down+loading&version=1.0%2B2&error=&bootloaderVersion=b1",
                         "", "text/plain");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"result":true})");
  EXPECT_EQ(service_.Calls(),
            std::vector<std::string>{"state 12 7 [down loading] [1.0+2] [] [b1]"});
  EXPECT_EQ(
      log_.WithMessage("OTA Firmware state now [down loading]. Version received [1.0+2]").size(),
      1u);
  // A report with an empty error gives exactly one log record.
  EXPECT_EQ(log_.Records().size(), 1u);

  log_.Clear();
  // The second "state" is ignored because the first value wins. "refused" makes the fake service
  // fail, yet the answer is still 200 with true.
  res = client.Post(target + "?state=refused&error=flash%20died&state=second", "", "text/plain");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"result":true})");
  EXPECT_EQ(log_.Records().size(), 2u);
  EXPECT_EQ(log_.WithMessage("OTA Firmware reported error [flash died].").size(), 1u);

  log_.Clear();
  service_.Clear();
  // A bad id is refused with 400 before any service call or log record.
  res = client.Post(std::string(kPrefix) + "/ota/x1/7?state=done", "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body,
            R"({"error":{"sfc":"INVALID_DEVICE_ID","message":"invalid device id \"x1\""}})");
  EXPECT_TRUE(service_.Calls().empty());
  EXPECT_TRUE(log_.Records().empty());
}

TEST_F(OtaRoutes, APostWithoutALengthIsAnsweredAtOnceAndABodyKeepsTheConnectionInStep) {
  Serve();
  const std::string path = std::string(kPrefix) + "/ota/12/7";
  // Without a length httplib would wait out its 5 s read time-out and answer 400; the raw
  // read gives up after 3 s of silence.
  const std::string bare =
      serving_.Raw("POST " + path + "?state=a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The POST without a length must get its 200 at once rather than wait for a body.
  EXPECT_TRUE(bare.starts_with("HTTP/1.1 200 OK\r\n")) << bare;
  EXPECT_TRUE(bare.ends_with(R"({"result":true})")) << bare;

  // One connection carries two requests. The announced 5-byte body must be read and dropped. If it
  // were not, "hello" would be read as the start of the next request and the GET would not get its
  // 200.
  testing::RawConnection connection(serving_.Port());
  const std::string first = connection.Exchange(
      "POST " + path + "?state=b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_TRUE(first.ends_with(R"({"result":true})")) << first;
  const std::string second = connection.Exchange("GET " + std::string(kPrefix) +
                                                 "/ota/check/E1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << second;
  EXPECT_NE(second.find(R"("version":"1.2.0")"), std::string::npos) << second;
  // A report without version, error or bootloader records empty brackets; the three calls must
  // come in this order.
  EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"state 12 7 [a] [] [] []",
                                                        "state 12 7 [b] [] [] []", "check E1"}));
}

TEST_F(OtaRoutes, ThePrettyRequestLogWritesOneLinePerRequestWithTheErrorText) {
  Serve(true);
  auto client = serving_.Client();
  ASSERT_TRUE(client.Get(std::string(kPrefix) + "/ota/check/"));
  ASSERT_TRUE(client.Get(std::string(kPrefix) + "/ota/check/E1?x=1"));
  ASSERT_TRUE(client.Get("/elsewhere"));
  // Waits for three lines, because each is printed only after its answer has gone out.
  const std::string printed = PrintedLines(3);
  // Each line is split at its first blank and that blank is kept, so this expected tail starts
  // with a space.
  const std::string from = " remote_ip:[127.0.0.1], method:[GET], ";
  std::vector<std::string> want = {
      from + "uri:[/nb-iot/device/v1/ota/check/], status:[400], error:[required device euid]",
      from + "uri:[/nb-iot/device/v1/ota/check/E1?x=1], status:[200], error:[]",
      from + "uri:[/elsewhere], status:[404], error:[Not Found]"};
  // Each request came on a connection of its own, so the lines may come in any order.
  std::vector<std::string> got;
  std::size_t start = 0;
  // Splits the printed text at each newline.
  for (std::size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = printed.substr(start, end - start);
    const std::size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    // The time in local time as RFC 3339, whole seconds.
    EXPECT_TRUE(base::ParseRFC3339(line.substr(0, blank))) << line;
    got.push_back(line.substr(blank));
  }
  // start reaches the end only if the text ends with a newline, so no partial line is left over.
  EXPECT_EQ(start, printed.size()) << printed;
  // Both lists are sorted because the three lines may arrive in any order.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(OtaRoutes, WithoutThePrettyFormatNoRequestLinesAppear) {
  Serve(false);
  auto client = serving_.Client();
  ASSERT_TRUE(client.Get(std::string(kPrefix) + "/ota/check/"));
  ASSERT_TRUE(client.Get(std::string(kPrefix) + "/ota/check/E1"));
  // Without UseRequestLog no logger is installed, so nothing is printed.
  EXPECT_EQ(Printed(), "");
}

TEST_F(OtaRoutes, AThrowingHandlerGets500WithoutItsTextAndTheServerGoesOn) {
  Serve(true);
  auto client = serving_.Client();
  auto res = client.Get(std::string(kPrefix) + "/ota/check/THROW");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"message":"Internal Server Error"})");
  // The exception text must not leak through any response header.
  for (const auto& [name, value] : res->headers) {
    EXPECT_EQ(value.find("secret exception text"), std::string::npos) << name;
  }
  EXPECT_EQ(log_.WithMessage("Recovered from a failed request. [secret exception text]").size(),
            1u);
  // The server keeps serving after recovering from the exception.
  res = client.Get(std::string(kPrefix) + "/ota/check/E1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The 500 line carries the text that ownAnswer stored for the logger.
  EXPECT_NE(PrintedLines(2).find("status:[500], error:[Internal Server Error]"), std::string::npos);
}

TEST(OtaQueryValues, AreTheFirstFormDecodedValue) {
  // One target covers all the cases: a repeated key, a bad escape, an empty value, a key with no
  // "=" and a key that is absent.
  const std::string target = "/p?state=a+b&version=1%2B2&state=second&bad=%zz&e=&x";
  EXPECT_EQ(queryValue(target, "state"), "a b");
  EXPECT_EQ(queryValue(target, "version"), "1+2");
  // "%zz" fails to decode, so the pair is skipped. No later "bad" pair exists, so the result is
  // empty.
  EXPECT_EQ(queryValue(target, "bad"), "");
  EXPECT_EQ(queryValue(target, "e"), "");
  EXPECT_EQ(queryValue(target, "x"), "");
  EXPECT_EQ(queryValue(target, "missing"), "");
  EXPECT_EQ(queryValue("/p", "state"), "");
  // The key is decoded before it is compared, so an escaped key still matches.
  EXPECT_EQ(queryValue("/p?st%61te=c%20d", "state"), "c d");
}

TEST(OtaRoutePatterns, WordsBecomeCapturesThatMayBeEmpty) {
  const char* pattern = "/p/ota/:id/:ref";
  // Segments may be empty. A parameter stops at the next "/", so a missing segment or an extra one
  // fails. "check" is accepted as a device id by the shape alone.
  EXPECT_TRUE(matchesPattern(pattern, "/p/ota/12/7"));
  EXPECT_TRUE(matchesPattern(pattern, "/p/ota//"));
  EXPECT_TRUE(matchesPattern(pattern, "/p/ota/check/E1"));
  EXPECT_FALSE(matchesPattern(pattern, "/p/ota/12"));
  EXPECT_FALSE(matchesPattern(pattern, "/p/ota/12/7/x"));
  EXPECT_FALSE(matchesPattern(pattern, "/p/otax/12/7"));
  EXPECT_TRUE(matchesPattern("/p/ota/check/:euid", "/p/ota/check/"));
  EXPECT_FALSE(matchesPattern("/p/ota/check/:euid", "/p/ota/check"));
  const CompiledPattern p = compilePattern("/nb-iot/device/v1/ota/:deviceId/:reference");
  EXPECT_EQ(p.regex, R"(/nb-iot/device/v1/ota/([^/]*)/([^/]*))");
  EXPECT_EQ(p.names, (std::vector<std::string>{"deviceId", "reference"}));
  // Literal text is regex-escaped, so "." matches only a dot.
  EXPECT_EQ(compilePattern("/a.b/:x").regex, R"(/a\.b/([^/]*))");
}

// Accepts a decimal number with an optional sign. A leading blank, an exponent, a fraction or an
// empty string gives an error with value 0. Overflow gives an error, with the value clamped to
// INT64_MAX or INT64_MIN.
TEST(OtaDeviceIds, ParseAsDecimalIntegersOrSayWhy) {
  struct Case {
    const char* text;
    int64_t value;
    const char* error;
  } cases[] = {
      {"12", 12, nullptr},
      {"+5", 5, nullptr},
      {"-3", -3, nullptr},
      {"", 0, "invalid device id \"\""},
      {" 12", 0, "invalid device id \" 12\""},
      {"1e3", 0, "invalid device id \"1e3\""},
      {"1.0", 0, "invalid device id \"1.0\""},
      {"9223372036854775808", INT64_MAX, "device id \"9223372036854775808\" out of range"},
      {"-9223372036854775809", INT64_MIN, "device id \"-9223372036854775809\" out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedDeviceId got = parseDeviceId(c.text);
    EXPECT_EQ(got.value, c.value);
    if (c.error == nullptr) {
      EXPECT_FALSE(got.error);
    } else {
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace tessard::ota
