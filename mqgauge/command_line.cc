#include "mqgauge/command_line.h"

namespace mqgauge {

base::FlagSet NewFlagSet(CommandLine& out) {
  base::FlagSet flags{std::string(kProgram)};
  flags.AddText("queue", &out.queue, "ravservice_durable", "Queue to read from");
  flags.AddText("host", &out.host, "localhost", "Host to connect to");
  flags.AddText("username", &out.username, "quarn", "Username");
  flags.AddText("password", &out.password, "", "Password").Secret();
  flags.AddText("protocol", &out.protocol, "amqp", "Protocol to use");
  flags.AddInt("port", &out.port, 5672, "MQ port");
  return flags;
}

}  // namespace mqgauge
