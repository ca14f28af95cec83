#pragma once

// The program vpnaudit: its options, then the version answer, the export of the dock cache
// or the audit of every VPN-connected dock.

namespace vpnaudit {

// Runs the program and ends the process; never returns. Call it on the main thread before
// any other thread starts. A version answer that cannot be written ends with status 1.
[[noreturn]] void runVpnaudit(int argc, char** argv);

}  // namespace vpnaudit
