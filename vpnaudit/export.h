#pragma once

// The dock cache (a JSON array of Dock records, which nothing in the system writes) and its
// CSV export.

#include <string>
#include <string_view>
#include <vector>

#include "vpnaudit/dock.h"

namespace vpnaudit {

// The records of a cache text, read tolerantly: a text that is no JSON array gives none; an
// element that is no object gives an empty record; a value of the wrong kind, or null, leaves
// its field empty while the others are read.
[[nodiscard]] std::vector<Dock> ReadDockCache(std::string_view text);

// Writes the records of the cache at `cachePath` (none when it cannot be opened, which is
// logged) as CSV to `exportPath`, replacing that file. A cache that opens but cannot be read
// whole, or is no regular file, and an export file that cannot be created or written, end the
// process (fatal line, status 1): a cut export never looks finished. The export is written to
// a file beside `exportPath` (beside the file it names, when it is a link) and renamed over
// it once complete and on disk, so a failure leaves the earlier export as it was; it keeps
// the earlier export's access rights. A device or FIFO (/dev/stdout) is written directly.
void ExportDocks(const std::string& cachePath, const std::string& exportPath);

}  // namespace vpnaudit
