#include "vpnaudit/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/json/read.h"
#include "base/log.h"
#include "vpnaudit/csv_writer.h"
#include "vpnaudit/exit_path.h"
#include "vpnaudit/regular_file.h"

namespace vpnaudit {
namespace {

// What an empty CreatedOn is exported as.
constexpr std::string_view kDefaultCreatedOn = "03 Aug 20 13:00 SAST";

const std::vector<std::string_view> kHeader = {
    "VPN ID", "MAC", "Dock type", "Zolt Installed", "Zolt Version",
    "Key Updater", "Created on", "Comment", "Error"};

std::vector<Dock> readCache(const std::string& path) {
  auto fd = OpenToRead(path);
  if (!fd) {
    base::log::Plain("Could not read cached file...using empty cache");
    return {};
  }
  // A cache that is there but cannot be read whole must not be exported as an empty one.
  auto text = ReadRegular(*fd, path);
  if (!text) Fatal("Could not read cached file [{}]. {}", path, text.error());
  return ReadDockCache(*text);
}

}  // namespace

std::vector<Dock> ReadDockCache(std::string_view text) {
  auto value = base::json::Parse(text);
  if (!value || !value->is_array()) return {};
  std::vector<Dock> docks;
  docks.reserve(value->size());
  for (const auto& element : *value) {
    Dock dock;
    (void)base::json::ReadInto(element, dock);  // what reads well is kept
    docks.push_back(std::move(dock));
  }
  return docks;
}

namespace {

// Where the export goes. A regular file (or none yet) is written to `temporary` beside it and
// renamed over `target` once complete; a device or FIFO (/dev/stdout) is written directly.
struct ExportFile {
  int fd = -1;
  std::string temporary;  // empty: written directly
  std::string target;     // the file renamed over: the export path, or the file a link names
};

ExportFile openExport(const std::string& exportPath) {
  ExportFile out{.fd = -1, .temporary = "", .target = exportPath};
  struct stat earlier{};
  const bool exists = ::stat(exportPath.c_str(), &earlier) == 0;
  if (exists && !S_ISREG(earlier.st_mode)) {
    out.fd = ::open(exportPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return out;
  }
  if (exists) {
    // A link keeps pointing at the export: the file it names is the one replaced.
    if (char* real = ::realpath(exportPath.c_str(), nullptr); real != nullptr) {
      out.target = real;
      std::free(real);
    }
  }
  out.temporary = fmt::format("{}.{}.tmp", out.target, ::getpid());
  (void)::unlink(out.temporary.c_str());  // a leftover of an earlier run of the same pid
  out.fd = ::open(out.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  0644);
  // The new export keeps the access rights the operator gave the earlier one.
  if (out.fd >= 0 && exists) (void)::fchmod(out.fd, earlier.st_mode & 07777);
  return out;
}

}  // namespace

void ExportDocks(const std::string& cachePath, const std::string& exportPath) {
  base::log::Plain("Exporting to output file\n");
  const std::vector<Dock> docks = readCache(cachePath);
  // Written beside its place and renamed over the earlier export only once complete and on
  // disk, so that a failure leaves the earlier export whole.
  const ExportFile file = openExport(exportPath);
  if (file.fd < 0) {
    Fatal("Could not create export file [{}]. {}\n", exportPath, std::strerror(errno));
  }
  const int fd = file.fd;
  const auto failed = [&](const base::Error& error) {
    ::close(fd);
    if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
    Fatal("Could not write export file [{}]. {}", exportPath, error);
  };
  CsvWriter csv(fd);
  if (auto st = csv.WriteRow(kHeader); !st) failed(st.error());
  for (const Dock& d : docks) {
    const std::vector<std::string_view> row = {
        d.VPNID,       d.ZoltMAC,    DockTypeString(d.DockType),
        d.ZoltInstalled ? "true" : "false",
        d.ZoltVersion, d.KeyUpdater, d.CreatedOn.empty() ? kDefaultCreatedOn : d.CreatedOn,
        d.Comment,     d.Error};
    if (auto st = csv.WriteRow(row); !st) failed(st.error());
  }
  if (auto st = csv.Flush(); !st) failed(st.error());
  if (file.temporary.empty()) {
    if (::close(fd) != 0) Fatal("Could not write export file [{}]. {}", exportPath, std::strerror(errno));
    return;
  }
  if (::fsync(fd) != 0) failed(base::Error(std::strerror(errno)));
  const int closed = ::close(fd);
  if (closed != 0 || ::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    const base::Error error(std::strerror(errno));
    ::unlink(file.temporary.c_str());
    Fatal("Could not write export file [{}]. {}", exportPath, error);
  }
}

}  // namespace vpnaudit
