#include "vpnaudit/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

void ExportDocks(const std::string& cachePath, const std::string& exportPath) {
  base::log::Plain("Exporting to output file\n");
  const std::vector<Dock> docks = readCache(cachePath);
  const int fd = ::open(exportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Fatal("Could not create export file [{}]. {}\n", exportPath, std::strerror(errno));
  }
  const auto failed = [&](const base::Error& error) {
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
  if (::close(fd) != 0) failed(base::Error(std::strerror(errno)));
}

}  // namespace vpnaudit
