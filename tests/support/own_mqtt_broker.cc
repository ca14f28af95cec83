#include "tests/support/own_mqtt_broker.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace test_support {
namespace {

// The end of the broker's log, for error texts: the folder is gone after the test.
std::string logTail(const std::string& path) {
  const std::string text = ReadFile(path);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::string userName() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace

OwnMqttBroker::OwnMqttBroker(std::string user) : dir_(folder_.Path()) {
  server_ = {.host = "127.0.0.1", .port = 0, .user = std::move(user), .password = UniqueName("pw")};
}

OwnMqttBroker::~OwnMqttBroker() { Kill(); }

base::Status OwnMqttBroker::Start() {
  if (dir_.empty()) return base::Fail(base::Error("no folder for the MQTT broker"));
  Kill();
  if (server_.port == 0) {
    // Written in plain text and hashed in place, so the password never shows on a command
    // line.
    std::ofstream(dir_ + "/passwd") << server_.user << ":" << server_.password << "\n";
    auto hashed = RunCommand({"mosquitto_passwd", "-U", dir_ + "/passwd"});
    if (!hashed) return base::Fail("mosquitto_passwd (scripts/setup installs it)", hashed.error());
    if (hashed->status != 0) {
      return base::Fail(base::Errorf("mosquitto_passwd ended with status {}: {}", hashed->status,
                                     hashed->err));
    }
    server_.port = UnusedLoopbackPort(server_.host);
    if (server_.port == 0) return base::Fail(base::Error("no free port for the MQTT broker"));
  }
  // `user` keeps the broker as the running user: as root it would switch to "mosquitto",
  // which may not read this folder.
  std::ofstream(dir_ + "/mosquitto.conf")
      << "per_listener_settings false\n"
      << fmt::format("listener {} {}\n", server_.port, server_.host)
      << "allow_anonymous false\n"
      << "password_file " << dir_ << "/passwd\n"
      << "persistence false\n"
      << "user " << userName() << "\n"
      << "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
      << "log_type information\nconnection_messages true\n";
  const std::string log = dir_ + "/mosquitto.log";
  auto child = ChildProcess::Start({"mosquitto", "-c", dir_ + "/mosquitto.conf"}, {},
                                   "/dev/null", log);
  if (!child) return base::Fail(child.error());
  process_ = std::move(*child);
  bool exited = false;
  const bool up = WaitUntil([&] {
    if (!process_->alive()) return exited = true;
    return ReadFile(log).find(" running") != std::string::npos;
  });
  if (exited || !up) {
    Kill();
    return base::Fail(base::Errorf("mosquitto did not come up:\n{}", logTail(log)));
  }
  return base::Ok();
}

void OwnMqttBroker::Kill() {
  if (!process_) return;
  process_->signal(SIGKILL);
  (void)process_->wait();
  process_.reset();
}

bool OwnMqttBroker::Running() { return process_ && process_->alive(); }

}  // namespace test_support
