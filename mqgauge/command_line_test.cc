#include "mqgauge/command_line.h"

#include <gtest/gtest.h>

namespace mqgauge {
namespace {

TEST(CommandLine, DefaultsAndParsedValues) {
  struct Case {
    std::vector<std::string> args;
    CommandLine want;
  } cases[] = {
      {{},
       {.queue = "ravservice_durable", .host = "localhost", .username = "quarn",
        .protocol = "amqp", .port = 5672}},
      {{"-queue", "quarn/device-alarm-logic", "-host=mq", "-username", "u", "-password=p",
        "-protocol", "amqps", "-port", "5671"},
       {.queue = "quarn/device-alarm-logic", .host = "mq", .username = "u", .password = "p",
        .protocol = "amqps", .port = 5671}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine got;
    base::FlagSet flags = NewFlagSet(got);
    const base::Status parsed = flags.Parse(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_TRUE(got == c.want);
  }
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
