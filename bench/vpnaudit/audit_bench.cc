// The audit against the test sshd's docks (TEST_SSH_*; run it through
// `scripts/test-servers run build/bench/vpnaudit_audit_bench`).
//
// BM_Audit/workers:W: one whole run (`document`) over 64 docks, the six good fixture docks
// repeated, each with a clean bridge configuration, so every check is a login and a look-up.
// Reported: docks_per_second and, for W > 1, vs_one_worker = T(1)/T(W) (the W = 1 run goes
// first). Handshake crypto on both ends of loopback bounds the scaling.
//
// BM_Relay: one login and look-up through Conn's relay (SSHDialTimeout + Execute) against the
// same done by libssh straight on the TCP socket, in 50 paired rounds; reported: the medians
// (relay_ms, bare_ms) and vs_baseline, the median of the per-round ratios relay/bare.

#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log.h"
#include "base/tcp_connect.h"
#include "tests/support/servers.h"
#include "tests/support/vpn_management/vpn_management_peer.h"
#include "vpnaudit/audit.h"
#include "vpnaudit/dock_fixture_for_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using vpnaudit::testing::BridgeConf;
using vpnaudit::testing::UpdateScript;

const char* const kGoodDocks[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4",
                                  "127.0.0.5", "127.0.0.8", "127.0.0.9"};

std::map<int, double> audit_seconds;  // by worker count

bool serverOrSkip(benchmark::State& state, test_support::SshServer& out) {
  auto ssh = test_support::Ssh();
  if (!ssh) {
    state.SkipWithError(ssh.error().Text().c_str());
    return false;
  }
  out = *ssh;
  const vpnaudit::testing::DockRoots roots(out);
  for (const char* dock : kGoodDocks) {
    if (!roots.Reset(dock, BridgeConf::kClean, UpdateScript::kWritesClean)) {
      state.SkipWithError("cannot reset the dock roots");
      return false;
    }
  }
  return true;
}

void BM_Audit(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  test_support::SshServer ssh;
  if (!serverOrSkip(state, ssh)) return;
  vpnaudit::AuditSettings settings;
  settings.ssh = vpnaudit::testing::TestSshSettings(ssh);
  std::vector<std::string> rows;
  for (int i = 0; i < 64; ++i) {
    rows.push_back(fmt::format("{},dock-{}", kGoodDocks[i % std::size(kGoodDocks)], i + 1));
  }
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = test_support::VpnManagementPeer::Start(test_support::VpnManagementPeer::Dialogue(rows));
    if (!peer) {
      state.SkipWithError(peer.error().Text().c_str());
      return;
    }
    const vpnaudit::VPNStatusConfig config{.LiveConnect = true,
                                           .TelnetServer = (*peer)->Address(),
                                           .Password = "bench",
                                           .StatusFile = ""};
    state.ResumeTiming();
    const auto start = Clock::now();
    vpnaudit::document("cache.json", config, workers, settings);
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double perRun = total / static_cast<double>(state.iterations());
  state.counters["docks_per_second"] = 64.0 / perRun;
  audit_seconds[workers] = perRun;
  if (auto one = audit_seconds.find(1); workers > 1 && one != audit_seconds.end()) {
    state.counters["vs_one_worker"] = one->second / perRun;
  }
}

// The baseline: libssh straight on the TCP socket, with the same checks and command.
bool bareCheck(const test_support::SshServer& ssh, const char* address) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(ssh.port);
  ::inet_pton(AF_INET, address, &peer.sin_addr);
  const int fd = base::ConnectTcp(reinterpret_cast<const sockaddr*>(&peer), sizeof peer,
                                  std::chrono::seconds(10));
  if (fd < 0) return false;
  ssh_session s = ssh_new();
  const socket_t sock = fd;
  const unsigned int port = ssh.port;
  const int off = 0;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off);
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  ssh_options_set(s, SSH_OPTIONS_HOST, address);
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, ssh.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, ssh.knownHosts.c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, ssh.knownHosts.c_str());
  bool ok = ssh_connect(s) == SSH_OK && ssh_session_is_known_server(s) == SSH_KNOWN_HOSTS_OK &&
            ssh_userauth_password(s, nullptr, ssh.password.c_str()) == SSH_AUTH_SUCCESS;
  if (ok) {
    ssh_channel c = ssh_channel_new(s);
    ok = c != nullptr && ssh_channel_open_session(c) == SSH_OK &&
         ssh_channel_request_exec(c, std::string(vpnaudit::kLookUpCommand).c_str()) == SSH_OK;
    char buffer[4096];
    while (ok && ssh_channel_read(c, buffer, sizeof buffer, 0) > 0) {
    }
    if (c != nullptr) {
      ok = ok && ssh_channel_get_exit_status(c) == 0;
      ssh_channel_close(c);
      ssh_channel_free(c);
    }
  }
  ssh_disconnect(s);
  ssh_free(s);
  ::close(fd);
  return ok;
}

bool relayCheck(const test_support::SshServer& ssh, const char* address) {
  auto client = vpnaudit::SSHDialTimeout(address, vpnaudit::testing::TestSshSettings(ssh));
  return client && vpnaudit::Execute(**client, vpnaudit::kLookUpCommand).has_value();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_Relay(benchmark::State& state) {
  test_support::SshServer ssh;
  if (!serverOrSkip(state, ssh)) return;
  constexpr int kRounds = 50;
  std::vector<double> bare, relay, ratios;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      auto t0 = Clock::now();
      if (!bareCheck(ssh, "127.0.0.2")) state.SkipWithError("bare check failed");
      auto t1 = Clock::now();
      if (!relayCheck(ssh, "127.0.0.2")) state.SkipWithError("relay check failed");
      auto t2 = Clock::now();
      bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      relay.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      ratios.push_back(relay.back() / bare.back());
    }
  }
  state.counters["bare_ms"] = median(bare);
  state.counters["relay_ms"] = median(relay);
  state.counters["vs_baseline"] = median(ratios);
}

BENCHMARK(BM_Audit)->ArgName("workers")->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vpnaudit::InitSsh();
  base::log::SetSink([](std::string_view) {});  // the audit's lines are not the figures
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
