#pragma once

// The dock roots of the test sshd (tests/README.md, TEST_SSH_DOCKS): each dock address has a
// folder where the forced command moves "/etc/mosquitto", and the command log of its sessions.
// Tests reset the roots they use; the files belong to the test account, as on a dock they
// belong to root, so the repair can remove and rewrite them.

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/support/servers.h"
#include "vpnaudit/ssh_util.h"

namespace vpnaudit::testing {

// The settings of a login to the test docks: the test account instead of root.
inline SshSettings TestSshSettings(const test_support::SshServer& ssh) {
  return SshSettings{.user = ssh.user,
                     .password = ssh.password,
                     .knownHosts = ssh.knownHosts,
                     .port = ssh.port,
                     .dialTimeout = std::chrono::seconds(10),
                     .keepAliveInterval = std::chrono::milliseconds(500)};
}

// The test sshd, or a test failure naming its variable.
#define VPNAUDIT_ASSERT_SSH(out)                   \
  do {                                             \
    auto server = test_support::Ssh();             \
    ASSERT_TRUE(server) << server.error().Text();  \
    (out) = *server;                               \
  } while (false)

// kFlood: the known-bad MAC on every line of a file of 2 MiB, so that the look-up prints more
// than a command may.
enum class BridgeConf { kLowerCaseMac, kUpperCaseMac, kClean, kMissing, kFlood };
enum class UpdateScript { kWritesClean, kFails, kSlowWritesClean };

inline constexpr std::string_view kCleanBridgeConf =
    "connection cloud\naddress broker.example.net:8883\nremote_clientid dock-0a1b2c3d4e5f\n";

inline std::string FloodBridgeConf() {
  std::string text;
  while (text.size() < (size_t{2} << 20)) text += "remote_clientid dock-fcc23d340f89\n";
  return text;
}

class DockRoots {
 public:
  explicit DockRoots(test_support::SshServer ssh) : ssh_(std::move(ssh)) {}

  [[nodiscard]] std::filesystem::path Folder(const std::string& address) const {
    return std::filesystem::path(ssh_.docks) / address;
  }
  [[nodiscard]] std::filesystem::path BridgeConfPath(const std::string& address) const {
    return Folder(address) / "etc/mosquitto/conf.d/bridge.conf";
  }

  // Empties the dock's command log and writes its bridge.conf and update script.
  [[nodiscard]] base::Status Reset(const std::string& address, BridgeConf conf,
                                   UpdateScript script) const {
    namespace fs = std::filesystem;
    const fs::path root = Folder(address);
    std::error_code ec;
    fs::remove_all(root / "etc", ec);
    fs::remove(root / "commands.log", ec);
    fs::create_directories(root / "etc/mosquitto/conf.d", ec);
    if (ec) return base::Fail(base::Errorf("dock root {}: {}", root.string(), ec.message()));
    switch (conf) {
      case BridgeConf::kLowerCaseMac:
        write(BridgeConfPath(address), "connection cloud\nremote_clientid dock-fcc23d340f89\n");
        break;
      case BridgeConf::kUpperCaseMac:
        write(BridgeConfPath(address), "connection cloud\nremote_clientid dock-FCC23D340F89\n");
        break;
      case BridgeConf::kClean:
        write(BridgeConfPath(address), std::string(kCleanBridgeConf));
        break;
      case BridgeConf::kMissing:
        break;
      case BridgeConf::kFlood:
        write(BridgeConfPath(address), FloodBridgeConf());
        break;
    }
    std::string body;
    switch (script) {
      case UpdateScript::kWritesClean:
        body = cleanWriter("");
        break;
      case UpdateScript::kSlowWritesClean:
        body = cleanWriter("sleep 2\n");
        break;
      case UpdateScript::kFails:
        body = "#!/bin/bash\necho 'cannot reach the repository' >&2\nexit 1\n";
        break;
    }
    const fs::path update = root / "etc/mosquitto/bridge_cfg_update.bash";
    write(update, body);
    fs::permissions(update, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                    ec);
    return chownAll(root);
  }

  // The commands the dock received, one per line, in order.
  [[nodiscard]] std::vector<std::string> Commands(const std::string& address) const {
    std::ifstream in(Folder(address) / "commands.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // bridge.conf's text, or nullopt when the dock has none.
  [[nodiscard]] std::optional<std::string> BridgeConfText(const std::string& address) const {
    std::ifstream in(BridgeConfPath(address), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // sshd's own log, which names every authentication.
  [[nodiscard]] std::string SshdLog() const {
    std::ifstream in(std::filesystem::path(ssh_.docks) / "sshd.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static std::string cleanWriter(const std::string& first) {
    return "#!/bin/bash\n" + first + "printf '%s' '" + std::string(kCleanBridgeConf) +
           "' >\"$(dirname \"$0\")/conf.d/bridge.conf\"\necho updated\n";
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  [[nodiscard]] base::Status chownAll(const std::filesystem::path& root) const {
    const passwd* account = ::getpwnam(ssh_.user.c_str());
    if (account == nullptr) return base::Fail(base::Errorf("no account {}", ssh_.user));
    std::error_code ec;
    if (::chown(root.c_str(), account->pw_uid, account->pw_gid) != 0) {
      return base::Fail(base::Errorf("chown {}", root.string()));
    }
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (::chown(it->path().c_str(), account->pw_uid, account->pw_gid) != 0) {
        return base::Fail(base::Errorf("chown {}", it->path().string()));
      }
    }
    return base::Ok();
  }

  test_support::SshServer ssh_;
};

}  // namespace vpnaudit::testing
