#include "vpnaudit/startup.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/log.h"
#include "vpnaudit/audit.h"
#include "vpnaudit/command_line.h"
#include "vpnaudit/exit_path.h"
#include "vpnaudit/export.h"
#include "vpnaudit/version.h"

namespace vpnaudit {
namespace {

bool isPassword(std::string_view name) {
  return name == "ssh-password" || name == "telnet-password";
}

// Switches take no separate value.
bool isSwitch(std::string_view name) {
  return name == "version" || name == "export" || name == "h" || name == "help";
}

void blank(char* text) { std::memset(text, 'x', std::strlen(text)); }

}  // namespace

void HidePasswords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") return;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (equals != std::string_view::npos) {
      if (isPassword(name)) blank(argv[i] + (std::strlen(argv[i]) - (arg.size() - equals - 1)));
      continue;
    }
    if (isSwitch(name)) continue;
    if (i + 1 < argc) {
      if (isPassword(name)) blank(argv[i + 1]);
      ++i;
    }
  }
}

void runVpnaudit(int argc, char** argv) {
  CommandLine options;
  NewFlagSet(options).ParseOrExit(argc, argv);
  HidePasswords(argc, argv);
  if (options.version) {
    std::fputs(VersionAnswer().c_str(), stdout);
    endProcess(0);
  }
  (void)options.repositoryUrl;  // kept; no action uses it
  if (options.exportCache) {
    ExportDocks(options.cache, options.exportFile);
    base::log::Plain("\nFinished exporting\n");
    endProcess(0);
  }
  const VPNStatusConfig config{.LiveConnect = options.mode == "telnet",
                               .TelnetServer = options.telnet,
                               .Password = options.telnetPassword,
                               .StatusFile = options.openvpn};
  AuditSettings settings;
  settings.ssh = SshSettings{.user = "root",
                             .password = options.sshPassword,
                             .knownHosts = options.knownHosts,
                             .port = 22,
                             .dialTimeout = std::chrono::seconds(30),
                             .keepAliveInterval = std::chrono::seconds(2)};
  settings.waitTimeout = std::chrono::seconds(900);
  settings.routeSignals = true;
  document(options.cache, config, options.workers, settings);
  base::log::Plain("\nFinished documenting\n");
  // Workers may still be busy: the end waits for a running repair and joins nobody.
  endProcess(0);
}

}  // namespace vpnaudit
