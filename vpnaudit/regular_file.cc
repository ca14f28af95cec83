/*
 * Opens a file for reading without waiting, and reads a regular file whole; FileCloser closes the
 * descriptor on every return from ReadRegular.
 */
#include "vpnaudit/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vpnaudit {
namespace {

// Ties the descriptor's close to ReadRegular's scope, so error returns close it too.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

base::Result<int> OpenToRead(const std::string& path) {
  // O_NONBLOCK keeps open from waiting for a FIFO's writer; O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  return fd;
}

base::Result<std::string> ReadRegular(int fd, const std::string& path) {
  const FileCloser closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    return base::Fail(base::Errorf("read {}: {}", path, std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("read {}: not a regular file", path));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is tried again rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Errorf("read {}: {}", path, std::strerror(errno)));
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace vpnaudit
