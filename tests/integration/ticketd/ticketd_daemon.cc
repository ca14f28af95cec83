#include "tests/integration/ticketd/ticketd_daemon.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/db/database.h"

namespace ticketd_tests {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string TicketdBinary() { return QUARN_TICKETD_BINARY; }

TicketdDaemon::TicketdDaemon() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarn-ticketd-run-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary working directory";
    return;
  }
  dir_ = pattern;
}

TicketdDaemon::~TicketdDaemon() {
  Stop();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

base::Status TicketdDaemon::StartPeers() {
  if (auto s = platform_.Start(); !s) {
    return base::Fail("the platform peer (tests/support/ticketd) did not start", s.error());
  }
  if (auto s = cases_.Start(); !s) {
    return base::Fail("the case API peer (tests/support/ticketd) did not start", s.error());
  }
  peersStarted_ = true;
  return base::Ok();
}

void TicketdDaemon::WriteEnv(const std::map<std::string, std::string>& settings) {
  std::map<std::string, std::string> all;
  if (peersStarted_) {
    all["QUARNSERVICE_URL"] = platform_.URL();
    all["QUARNSERVICE_PASSWORD"] = "pw";
    all["TICKET_URL"] = cases_.URL();
  }
  for (const auto& [key, value] : settings) all[key] = value;
  std::ofstream out(dir_ + "/.env");
  for (const auto& [key, value] : all) out << key << "=" << value << "\n";
}

int TicketdDaemon::Run(const std::vector<std::string>& args) {
  if (auto s = Start(args); !s) {
    ADD_FAILURE() << s.error().Text();
    return -1;
  }
  const int status = child_->wait(kPatience);
  if (status == -1) ADD_FAILURE() << "quarn-ticketd did not end";
  return status;
}

base::Status TicketdDaemon::Start(const std::vector<std::string>& args) {
  Stop();
  ++runs_;
  std::vector<std::string> argv{TicketdBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = testsupport::ChildProcess::Start(
      argv, {}, fmt::format("{}/stdout.{}", dir_, runs_), fmt::format("{}/stderr.{}", dir_, runs_),
      dir_);
  if (!child) return base::Fail(child.error());
  child_ = std::move(*child);
  return base::Ok();
}

base::Status TicketdDaemon::StartMigrated(const std::vector<std::string>& args,
                                          const std::vector<std::string>& migrateArgs) {
  std::vector<std::string> migrate{"-migrate"};
  migrate.insert(migrate.end(), migrateArgs.begin(), migrateArgs.end());
  if (const int status = Run(migrate); status != 0) {
    return base::Fail(base::Errorf("quarn-ticketd -migrate ended with status {}: {}", status,
                                   Stderr()));
  }
  return Start(args);
}

int TicketdDaemon::Stop() {
  if (!child_) return -1;
  child_->signal(SIGTERM);
  int status = child_->wait(kPatience);
  if (status == -1) {
    child_->signal(SIGKILL);
    status = child_->wait();
  }
  return status;
}

bool TicketdDaemon::Running() { return child_ && child_->alive(); }

std::string TicketdDaemon::Stdout() const { return readFile(fmt::format("{}/stdout.{}", dir_, runs_)); }
std::string TicketdDaemon::Stderr() const { return readFile(fmt::format("{}/stderr.{}", dir_, runs_)); }

std::vector<nlohmann::json> TicketdDaemon::Records() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(Stderr());
  for (std::string line; std::getline(lines, line);) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded() && record.is_object()) out.push_back(std::move(record));
  }
  return out;
}

std::vector<nlohmann::json> TicketdDaemon::RecordsWith(const std::string& message) const {
  std::vector<nlohmann::json> out;
  for (auto& r : Records()) {
    if (r.value("message", "") == message) out.push_back(r);
  }
  return out;
}

bool TicketdDaemon::WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<testsupport::PeerRequest> TicketdDaemon::Walks() const {
  std::vector<testsupport::PeerRequest> walks;
  for (auto& r : platform_.RequestsTo("/quarnservice/schedule")) {
    if (r.target.find("transStart=") != std::string::npos) walks.push_back(std::move(r));
  }
  return walks;
}

bool TicketdDaemon::Await(const std::function<bool()>& done) {
  bool ended = false;
  const bool held = WaitUntil([&] {
    if (done()) return true;
    ended = !Running();
    return ended;
  });
  return held && !ended;
}

bool TicketdDaemon::WaitForWalks(size_t n) {
  return Await([&] { return Walks().size() >= n; });
}

int64_t SqliteCursor(const std::string& dir) {
  auto db = base::db::OpenSqlite(dir + "/test.db");
  if (!db) return -1;
  auto row = db->QueryRow("SELECT last_check_time FROM last_sync WHERE id = 1");
  if (!row) return -1;
  auto value = row->Int("last_check_time");
  return value ? *value : -1;
}

}  // namespace ticketd_tests
