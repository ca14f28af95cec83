#include "vpnaudit/ssh_util.h"

#include <arpa/inet.h>
#include <libssh/server.h>  // ssh_send_keepalive, which clients may use too
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include "base/tcp_connect.h"
#include "vpnaudit/exit_path.h"
#include "vpnaudit/regular_file.h"

namespace vpnaudit {
namespace {

using Clock = std::chrono::steady_clock;

// The longest wait inside a command between two looks at the keep-alive timer.
constexpr std::chrono::milliseconds kSlice{500};

std::string sshError(ssh_session session) { return ssh_get_error(session); }

// Frees a session that never became an SshClient.
struct SessionGuard {
  ssh_session session;
  ~SessionGuard() {
    if (session != nullptr) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }
  ssh_session release() { return std::exchange(session, nullptr); }
};

base::Status setOptions(ssh_session session, const std::string& address,
                        const SshSettings& settings, int fd) {
  const socket_t socket = fd;
  const unsigned int port = settings.port;
  const long seconds = static_cast<long>(settings.dialTimeout.count() / 1000);
  const long micros = static_cast<long>((settings.dialTimeout.count() % 1000) * 1000);
  const int off = 0;
  // The operator's ssh configuration must not change host, port or user, and the system-wide
  // known-hosts file is not consulted: only the audit's own file decides.
  if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_FD, &socket) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOST, address.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, settings.user.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, settings.knownHosts.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, settings.knownHosts.c_str()) !=
          SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros) != SSH_OK) {
    return base::Fail(base::Errorf("ssh options for {}: {}", address, sshError(session)));
  }
  return base::Ok();
}

// Frees a key on every way out.
struct KeyGuard {
  ssh_key key = nullptr;
  ~KeyGuard() { ssh_key_free(key); }
};

// Whether an "@revoked" line of the known-hosts text carries the server's key. libssh skips
// such lines, so a revoked key would pass on the strength of an older plain entry. A revoked
// key is refused whatever host names its line gives: it is no longer the dock's alone.
base::Result<bool> isRevoked(ssh_session session, const std::string& knownHosts) {
  auto fd = OpenToRead(knownHosts);
  if (!fd) return false;  // no file: no entry at all, which the known-hosts check refuses
  auto text = ReadRegular(*fd, knownHosts);
  if (!text) return base::Fail(text.error());
  KeyGuard server;
  if (ssh_get_server_publickey(session, &server.key) != SSH_OK) {
    return base::Fail(base::Errorf("no server key: {}", sshError(session)));
  }
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string marker, hosts, type, blob;
    if (!(fields >> marker >> hosts >> type >> blob) || marker != "@revoked") continue;
    KeyGuard revoked;
    if (ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(type.c_str()),
                                     &revoked.key) != SSH_OK) {
      continue;
    }
    if (ssh_key_cmp(server.key, revoked.key, SSH_KEY_CMP_PUBLIC) == 0) return true;
  }
  return false;
}

base::Status checkHostKey(ssh_session session, const std::string& address,
                          const std::string& knownHosts) {
  auto revoked = isRevoked(session, knownHosts);
  if (!revoked) {
    return base::Fail(base::Errorf("host key of {} could not be checked: {}", address,
                                   revoked.error()));
  }
  if (*revoked) {
    return base::Fail(base::Errorf("host key of {} is revoked in the known-hosts file", address));
  }
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return base::Ok();
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return base::Fail(base::Errorf("host key of {} does not match the known-hosts file",
                                     address));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return base::Fail(base::Errorf("host key of {} is not in the known-hosts file", address));
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  return base::Fail(base::Errorf("host key of {} could not be checked: {}", address,
                                 sshError(session)));
}

// Closes and frees a channel on every way out of a command.
struct ChannelGuard {
  ssh_channel channel;
  ~ChannelGuard() {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};

// Sends one keep-alive and reads its answer; a refusal is an answer too. False once the
// session can no longer send.
bool keepAlive(ssh_session session) {
  if (ssh_send_keepalive(session) == SSH_OK) return true;
  return sshError(session).find("Global request keepalive@openssh.com failed") !=
         std::string::npos;
}

}  // namespace

void InitSsh() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

SshClient::~SshClient() {
  ssh_disconnect(session_);
  ssh_free(session_);
}

base::Result<std::unique_ptr<SshClient>> SSHDialTimeout(const std::string& address,
                                                        const SshSettings& settings) {
  InitSsh();
  const std::string target = fmt::format("{}:{}", address, settings.port);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(settings.port);
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
    return base::Fail(base::Errorf("connect {}: not an IPv4 address", target));
  }
  const int tcp =
      base::ConnectTcp(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, settings.dialTimeout);
  if (tcp < 0) return base::Fail(base::Errorf("connect {}: {}", target, std::strerror(errno)));
  auto conn = Conn::Start(tcp, settings.dialTimeout, settings.dialTimeout);
  if (!conn) return base::Fail(fmt::format("connect {}", target), conn.error());

  SessionGuard guard{ssh_new()};
  if (guard.session == nullptr) return base::Fail(base::Error("ssh: out of memory"));
  if (auto st = setOptions(guard.session, address, settings, (*conn)->SessionFd()); !st) {
    return base::Fail(st.error());
  }
  if (ssh_connect(guard.session) != SSH_OK) {
    return base::Fail(base::Errorf("ssh handshake with {}: {}", target, sshError(guard.session)));
  }
  // Before any authentication: a password sent first would go to whoever answered.
  if (auto st = checkHostKey(guard.session, address, settings.knownHosts); !st) {
    return base::Fail(st.error());
  }
  const int auth = ssh_userauth_password(guard.session, nullptr, settings.password.c_str());
  if (auth != SSH_AUTH_SUCCESS) {
    return base::Fail(base::Errorf("password authentication refused: {}",
                                   sshError(guard.session)));
  }
  return std::unique_ptr<SshClient>(
      new SshClient(std::move(*conn), guard.release(), address, settings));
}

base::Result<Execution> RunCommand(SshClient& client, std::string_view command) {
  const ssh_session session = client.Session();
  const ssh_channel channel = ssh_channel_new(session);
  if (channel == nullptr) Fatal("Failed to create session: " + sshError(session));
  if (ssh_channel_open_session(channel) != SSH_OK) {
    const std::string error = sshError(session);
    ssh_channel_free(channel);
    Fatal("Failed to create session: " + error);
  }
  const ChannelGuard guard{channel};
  const std::string text(command);
  if (ssh_channel_request_exec(channel, text.c_str()) != SSH_OK) {
    return base::Fail(base::Errorf("exec on {}: {}", client.Address(), sshError(session)));
  }

  const auto interval = client.Settings().keepAliveInterval;
  bool keepAlives = interval.count() > 0;
  const auto slice = keepAlives ? std::min(kSlice, interval) : kSlice;
  auto nextKeepAlive = Clock::now() + interval;
  Execution done;
  char buffer[16384];
  for (;;) {
    // Standard error is dropped, but read, so that it cannot fill the channel's window.
    while (ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 1) > 0) {
    }
    const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0,
                                           static_cast<int>(slice.count()));
    if (n == SSH_ERROR) {
      return base::Fail(base::Errorf("read from {}: {}", client.Address(), sshError(session)));
    }
    if (n > 0) {
      if (done.output.size() + static_cast<size_t>(n) > client.Settings().maxOutput) {
        return base::Fail(base::Errorf("output of the command on {} passed {} bytes",
                                       client.Address(), client.Settings().maxOutput));
      }
      done.output.append(buffer, static_cast<size_t>(n));
    } else if (ssh_channel_is_eof(channel) != 0) {
      break;
    }
    if (keepAlives && Clock::now() >= nextKeepAlive) {
      keepAlives = keepAlive(session);
      nextKeepAlive = Clock::now() + interval;
    }
  }
  const int status = ssh_channel_get_exit_status(channel);
  if (status < 0) {
    return base::Fail(base::Errorf("command on {} ended without an exit status", client.Address()));
  }
  done.exitStatus = status;
  return done;
}

base::Result<std::string> Execute(SshClient& client, std::string_view command) {
  auto done = RunCommand(client, command);
  if (!done) return base::Fail(done.error());
  if (done->exitStatus != 0) {
    return base::Fail(fmt::format("Process exited with status {}", done->exitStatus),
                      ErrExitStatus);
  }
  return std::move(done->output);
}

}  // namespace vpnaudit
