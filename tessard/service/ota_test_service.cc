/*
 * Serves the OTA API from a test case and a firmware file. Update checks, window checks and state
 * reports go to the test case. Each firmware request rereads the whole file and lets the test case
 * alter the image before it is returned.
 */
#include "tessard/service/ota_test_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/listen_address.h"

namespace tessard::service {

base::Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open returns an error naming the path and the errno text.
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", path, base::ErrnoText(errno)));
  // One buffer of the file's size, so that an image is not copied as the string grows; a
  // file that grows meanwhile is still read to its end.
  struct stat info {};
  std::string bytes;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    // The extra byte means the read after the last byte finds room and returns 0 at once: for a
    // 1000-byte file the buffer is 1001, and the second read ends the loop.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  }
  std::size_t have = 0;
  for (;;) {
    // A full buffer doubles, to at least 64 KiB, so a file of unknown or zero size starts with 64
    // KiB.
    if (have == bytes.size()) bytes.resize(std::max<std::size_t>(2 * have, 64 * 1024));
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may change it.
      const int err = errno;
      ::close(fd);
      return base::Fail(base::Errorf("read {}: {}", path, base::ErrnoText(err)));
    }
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The string is trimmed to the bytes actually read.
  bytes.resize(have);
  return bytes;
}

base::Result<DeviceFirmwareUpdate> OtaTestService::CheckForUpdate(std::string_view euid) const {
  return testCase_.CheckForUpdate(euid);
}

base::Result<bool> OtaTestService::DeviceInUpgradeWindow(int64_t deviceId,
                                                         std::string_view reference) const {
  return testCase_.DeviceInUpgradeWindow(deviceId, reference);
}

// The device id and reference are not used: every request gets the same file, as altered by the
// test case.
base::Result<std::string> OtaTestService::GetFirmware(int64_t, std::string_view) const {
  auto image = readWholeFile(firmwareFile_);
  if (!image) return base::Fail(image.error());
  return testCase_.ManipulateFirmware(std::move(*image));
}

base::Status OtaTestService::UpdateOtaState(int64_t deviceId, std::string_view reference,
                                            std::string_view state, std::string_view version,
                                            std::string_view error,
                                            std::string_view bootloaderVersion) const {
  return testCase_.UpdateOtaState(deviceId, reference, state, version, error, bootloaderVersion);
}

}  // namespace tessard::service
