#include "tests/support/amqp_control.h"

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/child_process.h"
#include "tests/support/servers.h"
#include "tests/support/wait.h"

namespace test_support {
namespace {

// rabbitmqctl -q `args...` on the test vhost (where the command takes one); its output.
base::Result<std::string> ctl(std::vector<std::string> args, bool on_vhost = true) {
  auto command = AmqpCtl();
  if (!command) return base::Fail(command.error());
  std::vector<std::string> argv{*command, "-q"};
  if (on_vhost) {
    auto server = Amqp();
    if (!server) return base::Fail(server.error());
    args.insert(args.begin() + 1, {"-p", server->vhost});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string what = fmt::format("rabbitmqctl {}", args[0]);
  auto ran = RunCommand(argv, {}, kPatience);
  if (!ran) return base::Fail(what, ran.error());
  if (ran->status != 0) {
    return base::Fail(base::Errorf("{} ended with status {}: {}{}", what, ran->status,
                                   ran->err, ran->out));
  }
  return std::move(ran->out);
}

}  // namespace

base::Result<int64_t> AmqpQueueMessages(std::string_view queue) {
  auto out = ctl({"list_queues", "--no-table-headers", "name", "messages"});
  if (!out) return base::Fail(out.error());
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.rfind('\t');
    if (tab == std::string::npos || std::string_view(line).substr(0, tab) != queue) continue;
    int64_t count = 0;
    const char* end = line.data() + line.size();
    auto [at, ec] = std::from_chars(line.data() + tab + 1, end, count);
    if (ec != std::errc() || at != end) {
      return base::Fail(base::Errorf("rabbitmqctl list_queues: not a count: \"{}\"", line));
    }
    return count;
  }
  return base::Fail(base::Errorf("rabbitmqctl list_queues: no queue named \"{}\"", queue));
}

base::Status AmqpDeleteQueue(std::string_view queue) {
  auto out = ctl({"delete_queue", std::string(queue)});
  if (!out) return base::Fail(out.error());
  return base::Ok();
}

base::Status AmqpAddUser(std::string_view user, std::string_view password) {
  if (auto out = ctl({"add_user", std::string(user), std::string(password)}, false); !out) {
    return base::Fail(out.error());
  }
  auto out = ctl({"set_permissions", std::string(user), ".*", ".*", ".*"});
  if (!out) return base::Fail(out.error());
  return base::Ok();
}

base::Status AmqpDeleteUser(std::string_view user) {
  auto out = ctl({"delete_user", std::string(user)}, false);
  if (!out) return base::Fail(out.error());
  return base::Ok();
}

base::Status AmqpCloseAllConnections(std::string_view reason) {
  auto out = ctl({"close_all_connections", "--global", std::string(reason)}, false);
  if (!out) return base::Fail(out.error());
  return base::Ok();
}

}  // namespace test_support
