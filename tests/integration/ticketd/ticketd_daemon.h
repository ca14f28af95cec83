#pragma once

// For the tests that run the built quarn-ticketd as an operator does: the program started
// as a child process in a fresh temporary working directory with a .env of the test's, its
// standard output and standard error kept in files of that directory, and the platform and
// case API played by the loopback peers of tests/support/ticketd in the test's own process,
// so their request records are read directly.
//
// Every process a TicketdDaemon started is stopped by its pid when it goes (SIGTERM, then
// SIGKILL if it does not end), and the directory is removed. One thread uses it.
//
// Waits for the daemon are bounded (kPatience) only so that a daemon that never gets there
// fails the test instead of hanging it; nothing asserts how long anything took.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tests/support/faktory_standin/child_process.h"
#include "tests/support/ticketd/case_api_peer.h"
#include "tests/support/ticketd/quarn_platform_peer.h"

namespace ticketd_tests {

inline constexpr std::chrono::seconds kPatience{60};

// The built program; the build puts its path here.
[[nodiscard]] std::string TicketdBinary();

class TicketdDaemon {
 public:
  // A fresh working directory; the peers are started by StartPeers.
  TicketdDaemon();
  ~TicketdDaemon();
  TicketdDaemon(const TicketdDaemon&) = delete;
  TicketdDaemon& operator=(const TicketdDaemon&) = delete;

  [[nodiscard]] const std::string& Dir() const { return dir_; }
  testsupport::QuarnPlatformPeer& Platform() { return platform_; }
  testsupport::CaseApiPeer& Cases() { return cases_; }

  // Starts both peers; the .env of WriteEnv then points the daemon at them.
  [[nodiscard]] base::Status StartPeers();
  // Writes Dir()/.env: the peers' URLs and the platform password (when the peers run), then
  // `settings` (later keys win over the peers' ones).
  void WriteEnv(const std::map<std::string, std::string>& settings);

  // Runs the program with `args` until it ends; its exit status (-1: it did not end).
  [[nodiscard]] int Run(const std::vector<std::string>& args);
  // Starts the program with `args`; it runs until Stop or the destructor.
  [[nodiscard]] base::Status Start(const std::vector<std::string>& args);
  // Runs `-migrate` first, as an operator does before the first start (SQLite, or MySQL
  // with the migration flags in `migrateArgs`), then Start(args).
  [[nodiscard]] base::Status StartMigrated(const std::vector<std::string>& args,
                                           const std::vector<std::string>& migrateArgs = {});
  // Stops the running program by its pid (SIGTERM); its exit status.
  int Stop();
  [[nodiscard]] bool Running();

  // What the last program wrote so far.
  [[nodiscard]] std::string Stdout() const;
  [[nodiscard]] std::string Stderr() const;
  // Its standard error read as JSON lines; lines that are not JSON are left out.
  [[nodiscard]] std::vector<nlohmann::json> Records() const;
  [[nodiscard]] std::vector<nlohmann::json> RecordsWith(const std::string& message) const;

  // Polls until `done` holds, at most kPatience; false when it never did.
  [[nodiscard]] static bool WaitUntil(const std::function<bool()>& done);
  // The same while the program runs: false at once when it has ended.
  [[nodiscard]] bool Await(const std::function<bool()>& done);
  // The walks' schedule pages the platform was asked for so far (look-ups of one schedule
  // are not walks), and a wait until there are `n`.
  [[nodiscard]] std::vector<testsupport::PeerRequest> Walks() const;
  [[nodiscard]] bool WaitForWalks(size_t n);

 private:
  std::string dir_;
  testsupport::QuarnPlatformPeer platform_;
  testsupport::CaseApiPeer cases_;
  bool peersStarted_ = false;
  std::unique_ptr<testsupport::ChildProcess> child_;
  int runs_ = 0;  // each run writes files of its own
};

// The cursor row's value in Dir()/test.db; -1 when it cannot be read.
[[nodiscard]] int64_t SqliteCursor(const std::string& dir);

}  // namespace ticketd_tests
