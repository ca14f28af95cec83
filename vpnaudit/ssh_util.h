#pragma once

// The SSH side of the audit over libssh: a password login to a dock whose host key must
// match the known-hosts file, then one command per channel.
//
// The dock's address is parsed as a dotted IPv4 address and nothing else (no name look-up, no
// octal or short forms), so the root password only ever goes to the address the VPN server
// listed. The host key is checked before any authentication, and nothing is ever added to the
// known-hosts file. A key that an "@revoked" line of that file carries is refused, whatever
// the line's host names and whatever other entries say. Reads and writes toward the dock are bounded by the dial time-out through
// Conn; while a command runs, keep-alives make a healthy dock answer within that time.
//
// libssh sessions are not thread-safe: an SshClient, and everything done with it, belongs to
// one thread at a time. Different SshClients may be used on different threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

#include "base/error.h"
#include "vpnaudit/conn.h"

namespace vpnaudit {

struct SshSettings {
  std::string user;
  std::string password;  // never logged, never in an error text
  std::string knownHosts;
  uint16_t port = 22;
  // Bounds the connect and the handshake, and is the read and write deadline of the connection.
  std::chrono::milliseconds dialTimeout{std::chrono::seconds(30)};
  // Between keep-alives while a command runs; zero sends none.
  std::chrono::milliseconds keepAliveInterval{std::chrono::seconds(2)};
  // The most a command may print on standard output; a bridge configuration is far smaller,
  // and a dock that prints without end must not take the audit's memory.
  size_t maxOutput = size_t{1} << 20;
};

// libssh's one-time set-up: call before any thread starts. Safe to call again.
void InitSsh();

// A logged-in session to one dock. Closing it (the destructor) ends the session and the
// connection.
class SshClient {
 public:
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  [[nodiscard]] ssh_session Session() const { return session_; }
  [[nodiscard]] const SshSettings& Settings() const { return settings_; }
  [[nodiscard]] const std::string& Address() const { return address_; }
  // True once the connection was cut because the dock stayed silent past the deadline.
  [[nodiscard]] bool TimedOut() const { return conn_->TimedOut(); }

 private:
  friend base::Result<std::unique_ptr<SshClient>> SSHDialTimeout(const std::string&,
                                                                 const SshSettings&);
  SshClient(std::unique_ptr<Conn> conn, ssh_session session, std::string address,
            const SshSettings& settings)
      : conn_(std::move(conn)), session_(session), address_(std::move(address)),
        settings_(settings) {}

  std::unique_ptr<Conn> conn_;  // outlives session_
  ssh_session session_;
  std::string address_;
  SshSettings settings_;
};

// Connects to `address` (dotted IPv4) on the settings' port, checks the host key and logs in
// with the password. Errors name the step: "connect 10.8.0.6:22: Connection refused", "host
// key of 10.8.0.6 is not in the known-hosts file", "host key of 10.8.0.6 does not match the
// known-hosts file", "host key of 10.8.0.6 is revoked in the known-hosts file", "password
// authentication refused: ...". Nothing stays open on failure.
[[nodiscard]] base::Result<std::unique_ptr<SshClient>> SSHDialTimeout(
    const std::string& address, const SshSettings& settings);

// A command's end: its standard output and exit status (0 or more).
struct Execution {
  std::string output;
  int exitStatus = 0;
};

// Runs `command` on a new channel and waits for its end, sending keep-alives meanwhile.
// Standard error is read and dropped. A command killed by a signal, or without an exit
// status, and a broken connection are errors, and so is standard output of more than
// `maxOutput` bytes ("output of the command on 10.8.0.6 passed 1048576 bytes"), at which the
// channel is closed without waiting for the command's end. A channel that cannot be opened ends the
// process (the fatal "Failed to create session: ..."). The channel is closed on every path.
[[nodiscard]] base::Result<Execution> RunCommand(SshClient& client, std::string_view command);

// Recognises the error Execute gives for a non-zero exit status.
inline const base::Error ErrExitStatus = base::Error("remote command failed");

// The command's standard output; a non-zero exit status n is the error
// "Process exited with status n: remote command failed", which Is(ErrExitStatus).
[[nodiscard]] base::Result<std::string> Execute(SshClient& client, std::string_view command);

}  // namespace vpnaudit
