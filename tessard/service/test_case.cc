/*
 * Implements the test cases: each answers update checks with one announcement built from its
 * settings, turns the downloaded image into what its failure needs, and judges state reports under
 * its mutex against the sequence it expects. GenericTestCase holds the shared state and the
 * generic sequence; the failure, download and check cases replace HandleUpdateState, and the crc,
 * pcb, family, check and download cases replace ManipulateFirmware. UpdateOtaState calls the
 * virtual HandleUpdateState, so a subclass that keeps UpdateOtaState has its own judgement logged.
 * newTestCase picks the class from the mode text.
 */
#include "tessard/service/test_case.h"

#include <fmt/format.h>

#include "base/log.h"
#include "tessard/service/firmware_header.h"

namespace tessard::service {
namespace {

// The text is "expected <expected> found <state>"; expected "downloaded" with state "done" gives
// "expected downloaded found done".
base::Error stateError(std::string_view expected, std::string_view state) {
  return StateError{std::string(expected), std::string(state)}.Error();
}

// A report that must be "downloading".
base::Status expectDownloading(std::string_view state) {
  if (state == "downloading") return base::Ok();
  base::log::Logger().Error("Expect state to be downloading not {}", state);
  return base::Fail(stateError("downloading", state));
}

// The first report of the generic and failure sequences.
base::Status firstReport(std::string& lastState, std::string_view state) {
  // A wrong first report leaves lastState empty, so the next report is judged as a first one
  // again.
  if (auto wrong = expectDownloading(state); !wrong) return wrong;
  lastState = "downloading";
  return base::Ok();
}

// The first kCutImageSize bytes of `image`, zero bytes filling up a shorter one.
std::string cut(std::string image) {
  // resize both truncates and pads: a 1000-byte image keeps its first 384 bytes, a 200-byte one
  // gains 184 zero bytes.
  image.resize(kCutImageSize, '\0');
  return image;
}

// The image with its header rewritten by `change`, then cut.
template <class Change>
base::Result<std::string> rewriteHeader(std::string image, Change change) {
  // Checked before ReadHeader, so an image shorter than kHeaderSize yields ErrorImageTooShort and
  // is never parsed.
  if (image.size() < kHeaderSize) return base::Fail(ErrorImageTooShort);
  FirmwareHeader header = ReadHeader(image);
  change(header);
  // A failed write returns its error and no image; otherwise the header is changed in place and
  // the image is cut to kCutImageSize.
  if (auto written = WriteHeader(image, header); !written) return base::Fail(written.error());
  return cut(std::move(image));
}

}  // namespace

base::Error StateError::Error() const {
  return base::Errorf("expected {} found {}", expected, state);
}

GenericTestCase::GenericTestCase(const MqttPublisher& publisher, const TestCaseSettings& settings)
    : pubisher(publisher),
      deviceId(settings.deviceId),
      reference(settings.reference),
      version(settings.version),
      start(settings.start),
      euid(settings.euid) {}

DeviceFirmwareUpdate GenericTestCase::announcement() const {
  return DeviceFirmwareUpdate{
      .Path = firmwarePath(deviceId, reference), .Version = version, .Start = start};
}

void GenericTestCase::withdraw() { pubisher.clearOTAUpdate(euid); }

base::Result<DeviceFirmwareUpdate> GenericTestCase::CheckForUpdate(std::string_view requested) {
  {
    // euid is also read by Init and withdraw, so it changes only under mu; the latest check
    // decides which euid a later withdrawal clears.
    std::lock_guard lock(mu);
    euid = std::string(requested);
  }
  // Built outside the lock because announcement reads only const members.
  return announcement();
}

base::Result<bool> GenericTestCase::DeviceInUpgradeWindow(int64_t, std::string_view) {
  return true;
}

void GenericTestCase::Init() {
  std::lock_guard lock(mu);
  // mu is held because the announcement goes to euid, which a concurrent CheckForUpdate may
  // replace.
  pubisher.sendOTAUpdate(euid, announcement());
}

base::Result<std::string> GenericTestCase::ManipulateFirmware(std::string image) { return image; }

base::Status GenericTestCase::UpdateOtaState(int64_t id, std::string_view ref,
                                             std::string_view state, std::string_view reported,
                                             std::string_view error,
                                             std::string_view bootloaderVersion) {
  // HandleUpdateState is virtual, so this logs the judgement of whichever subclass overrides it.
  if (auto judged = HandleUpdateState(id, ref, state, reported, error, bootloaderVersion);
      !judged) {
    base::log::Logger().Error(judged.error().Text());
  }
  return base::Ok();
}

base::Status GenericTestCase::HandleUpdateState(int64_t, std::string_view, std::string_view state,
                                                std::string_view reported, std::string_view,
                                                std::string_view) {
  const auto log = base::log::Logger();
  std::lock_guard lock(mu);
  // lastState moves from empty to "downloading", "downloaded" and "done"; a wrong report returns
  // an error and leaves it in place, and once at "done" no branch matches, so later reports pass
  // silently.
  if (lastState.empty()) return firstReport(lastState, state);
  if (lastState == "downloading") {
    if (state != "downloaded") {
      log.Error("Expect state to be downloaded not {}", state);
      return base::Fail(stateError("downloaded", state));
    }
    lastState = "downloaded";
  } else if (lastState == "downloaded") {
    if (state != "done") {
      log.Error("Expect state to be done not {}", state);
      return base::Fail(stateError("done", state));
    }
    // An empty version fails before the comparison and keeps lastState at "downloaded", so a later
    // "done" with the right version still completes.
    if (reported.empty()) {
      log.Error("Expected version");
      return base::Fail(VersionExpected);
    }
    if (reported != version) {
      log.Error("Version mismatch");
      return base::Fail(VersionMismatchError);
    }
    lastState = "done";
    // Withdrawn while mu is held, as withdraw requires, so euid cannot change during the
    // withdrawal.
    withdraw();
  }
  return base::Ok();
}

base::Status FailureTestCase::HandleUpdateState(int64_t, std::string_view, std::string_view state,
                                                std::string_view, std::string_view error,
                                                std::string_view) {
  const auto log = base::log::Logger();
  std::lock_guard lock(mu);
  if (lastState.empty()) return firstReport(lastState, state);
  if (lastState != "downloading") return base::Ok();
  // Any other state, a second "downloading" included, fails and leaves lastState unchanged.
  if (state != "error" && state != "failed") {
    log.Error("Expect failed update");
    return base::Fail(stateError("error|failed|downloading", state));
  }
  // An empty code counts as a match: a failure report without a code withdraws just as one with
  // expected_.code does.
  if (!error.empty() && error != expected_.code) {
    log.Error("Expected `{}` error", expected_.code);
    return base::Fail(expected_.error);
  }
  // lastState stays "downloading": a repeated failure report withdraws again.
  log.Info("Clearing OTA queue for [{}]", euid);
  withdraw();
  return base::Ok();
}

base::Result<std::string> CRCErrorTest::ManipulateFirmware(std::string image) {
  return cut(std::move(image));
}

base::Result<std::string> IncorrectPCBTest::ManipulateFirmware(std::string image) {
  return rewriteHeader(std::move(image), [](FirmwareHeader& h) { h.PCB = "badpcb"; });
}

base::Result<std::string> IncorrectFamliyTest::ManipulateFirmware(std::string image) {
  return rewriteHeader(std::move(image), [](FirmwareHeader& h) { h.Family = "morvet"; });
}

void CheckErrorTest::Init() {
  std::lock_guard lock(mu);
  withdraw();
}

base::Result<std::string> CheckErrorTest::ManipulateFirmware(std::string) {
  return base::Fail(ErrorNoUpdateAvailable);
}

base::Result<std::string> FailFirmwareDownloadTest::ManipulateFirmware(std::string) {
  base::log::Logger().Info("Returning error when requesting firmware");
  return base::Fail(ErrorNoUpdateAvailable);
}

base::Status FailFirmwareDownloadTest::HandleUpdateState(int64_t, std::string_view,
                                                         std::string_view state, std::string_view,
                                                         std::string_view, std::string_view) {
  std::lock_guard lock(mu);
  // The first three reports must be "downloading"; a wrong one is not counted, so all three still
  // have to arrive.
  if (stateCount < 3) {
    if (auto wrong = expectDownloading(state); !wrong) return wrong;
    ++stateCount;
    return base::Ok();
  }
  // From the fourth counted report on, each "error" or "failed" is accepted and counted; another
  // "downloading" fails.
  if (state != "error" && state != "failed") return base::Fail(stateError("error", state));
  ++stateCount;
  return base::Ok();
}

std::unique_ptr<ITestCase> newTestCase(std::string_view mode, const MqttPublisher& publisher,
                                       const TestCaseSettings& settings) {
  // Exact, case-sensitive comparison; "", "x" or "generic" all fall through to GenericTestCase.
  if (mode == "crc") return std::make_unique<CRCErrorTest>(publisher, settings);
  if (mode == "pcb") return std::make_unique<IncorrectPCBTest>(publisher, settings);
  if (mode == "family") return std::make_unique<IncorrectFamliyTest>(publisher, settings);
  if (mode == "flash") return std::make_unique<CRCFlashErrorTest>(publisher, settings);
  if (mode == "check") return std::make_unique<CheckErrorTest>(publisher, settings);
  if (mode == "download") return std::make_unique<FailFirmwareDownloadTest>(publisher, settings);
  return std::make_unique<GenericTestCase>(publisher, settings);
}

}  // namespace tessard::service
