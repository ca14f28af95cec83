#include "mqgauge/command_line.h"

#include <gtest/gtest.h>

#include "base/flags_for_test.h"

namespace mqgauge {
namespace {

TEST(CommandLine, DefaultsAndParsedValues) {
  const base::CommandLineCase<CommandLine> cases[] = {
      {{},
       {.queue = "ravservice_durable", .host = "localhost", .username = "quarn",
        .protocol = "amqp", .port = 5672}},
      {{"-queue", "quarn/device-alarm-logic", "-host=mq", "-username", "u", "-password=p",
        "-protocol", "amqps", "-port", "5671"},
       {.queue = "quarn/device-alarm-logic", .host = "mq", .username = "u", .password = "p",
        .protocol = "amqps", .port = 5671}},
  };
  base::ExpectCommandLines(NewFlagSet, cases);
}

TEST(CommandLine, UsageShowsEveryOptionWithItsHelp) {
  CommandLine commandLine;
  EXPECT_EQ(NewFlagSet(commandLine).Usage(),
            "Usage of mqgauge:\n"
            "  -host string\n"
            "    \tHost to connect to (default \"localhost\")\n"
            "  -password string\n"
            "    \tPassword\n"
            "  -port int\n"
            "    \tMQ port (default 5672)\n"
            "  -protocol string\n"
            "    \tProtocol to use (default \"amqp\")\n"
            "  -queue string\n"
            "    \tQueue to read from (default \"ravservice_durable\")\n"
            "  -username string\n"
            "    \tUsername (default \"quarn\")\n");
}

}  // namespace
}  // namespace mqgauge
