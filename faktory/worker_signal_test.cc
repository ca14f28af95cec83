// Real signals to a worker process: faktory_worker_probe runs a Manager with its signal
// handling on, against the stand-in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "faktory/job.h"
#include "tests/support/faktory_standin/faktory_standin.h"

extern char** environ;

namespace faktory {
namespace {

using namespace std::chrono_literals;
using testsupport::FaktoryStandin;
using testsupport::StandinOptions;

class Probe {
 public:
  Probe(const FaktoryStandin& server, std::vector<std::string> flags) {
    std::vector<std::string> args = {FAKTORY_WORKER_PROBE};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"FAKTORY_URL=" + server.url()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("FAKTORY_URL=", 0) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << FAKTORY_WORKER_PROBE;
  }
  ~Probe() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  bool alive() const { return !exited_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The exit status; -1 when the process did not end within `limit` (it is then killed).
  int wait(std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(10ms);
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

void push(FaktoryStandin& server, const std::string& type, nlohmann::json args) {
  auto job = NewJob(type, std::move(args));
  ASSERT_TRUE(job);
  auto stored = testsupport::ReadPushedJob(job->ToJson());
  ASSERT_TRUE(stored);
  ASSERT_TRUE(server.state().push(*stored));
}

std::size_t quietBeats(const FaktoryStandin& server) {
  std::size_t n = 0;
  for (const auto& b : server.commands("BEAT")) {
    n += nlohmann::json::parse(b.payload).value("current_state", "") == "quiet";
  }
  return n;
}

TEST(WorkerSignals, TstpQuietsAndTheProcessKeepsBeating) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  Probe probe(server, {"--heartbeat=100ms"});
  ASSERT_TRUE(server.waitFor([&] { return server.commands("FETCH").size() >= 2; }));
  probe.signal(SIGTSTP);
  // Beats outlast any FETCH that was on the wire (300 ms each).
  ASSERT_TRUE(server.waitFor([&] { return quietBeats(server) >= 5; }));
  const auto fetches = server.commands("FETCH").size();
  ASSERT_TRUE(server.waitFor([&] { return quietBeats(server) >= 10; }));
  EXPECT_EQ(server.commands("FETCH").size(), fetches);
  EXPECT_TRUE(probe.alive());
  probe.signal(SIGTERM);
  EXPECT_EQ(probe.wait(), 0);
}

TEST(WorkerSignals, TermAndIntEndWithStatusZeroAfterTheJobIsAcknowledged) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
    ASSERT_TRUE(server.start(0));
    Probe probe(server, {});
    push(server, "Sleep", nlohmann::json::array({1000}));
    ASSERT_TRUE(server.waitFor([&] { return server.state().reservations().size() == 1; }));
    probe.signal(sig);
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_EQ(server.state().processed(), 1);
    EXPECT_TRUE(server.state().reservations().empty());
  }
}

TEST(WorkerSignals, AJobPastTheShutdownTimeoutIsFailedAndTheProcessEnds) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  Probe probe(server, {"--shutdown-timeout=300ms", "--hard-stop-grace=500ms"});
  push(server, "Stuck", nlohmann::json::array());
  ASSERT_TRUE(server.waitFor([&] { return server.state().reservations().size() == 1; }));
  probe.signal(SIGTERM);
  EXPECT_EQ(probe.wait(), 0);
  const auto retries = server.state().retries();
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].job.failure->message, "worker shut down before the job finished");
}

}  // namespace
}  // namespace faktory
