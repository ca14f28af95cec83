/*
 * Checks the options of vpnaudit: that an empty command line gives the defaults and that each
 * option parses into its field, that the worker bound takes 256 and refuses 257, that the usage
 * text shows every option with its help and default, and the version answer.
 */
#include "vpnaudit/command_line.h"

#include <gtest/gtest.h>

#include "base/flags_for_test.h"

#include "vpnaudit/version.h"

namespace vpnaudit {
namespace {

// What NewFlagSet stores; the fields left out (version, exportCache and both passwords) keep their
// zero values, so the passwords default to empty.
const CommandLine kDefaults{
    .cache = "cache.json",
    .exportFile = "export.csv",
    .openvpn = "openvpn.csv",
    .mode = "telnet",
    .telnet = "127.0.0.1:5555",
    .workers = 4,
    .repositoryUrl = "http://127.0.0.1/repository",
    .knownHosts = "/etc/quarn/vpnaudit/known_hosts",
};

TEST(CommandLine, DefaultsAndParsedValues) {
  // Each case pairs arguments with the CommandLine expected after parsing. The first, with no
  // arguments, must give kDefaults; the second sets every option, mixing the "-name value" and
  // "-name=value" forms and bare "-version" and "-export" for the booleans.
  const base::CommandLineCase<CommandLine> cases[] = {
      {{}, kDefaults},
      {{"-cache", "c.json", "-version", "-export", "-export-file=out.csv", "-openvpn", "s.csv",
        "-mode=file", "-telnet", "vpn:7505", "-telnet-password", "tp", "-workers", "16",
        "-repository-url=http://repo", "-ssh-password", "sp", "-known-hosts", "kh"},
       {.cache = "c.json", .version = true, .exportCache = true, .exportFile = "out.csv",
        .openvpn = "s.csv", .mode = "file", .telnet = "vpn:7505", .telnetPassword = "tp",
        .workers = 16, .repositoryUrl = "http://repo", .sshPassword = "sp",
        .knownHosts = "kh"}},
  };
  base::ExpectCommandLines(NewFlagSet, cases);
}

TEST(CommandLine, AWorkerCountAboveTheBoundIsABadValue) {
  CommandLine commandLine;
  auto flags = NewFlagSet(commandLine);
  // 256 is kMaxWorkers itself and is taken, so AtMost is inclusive and 257 is the first refused
  // value; the refusal also leaves the error text checked below.
  ASSERT_TRUE(flags.Parse({"-workers", "256"}).has_value());
  EXPECT_EQ(commandLine.workers, 256);
  const auto refused = flags.Parse({"-workers", "257"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "invalid value \"257\" for flag -workers: value above 256");
}

TEST(CommandLine, UsageShowsEveryOptionWithItsHelp) {
  CommandLine commandLine;
  // Options are listed in name order, not the order NewFlagSet adds them. Options whose default is
  // empty or false, the passwords and booleans among them, show none. Help with line breaks is
  // indented line by line, with the default after its last line.
  EXPECT_EQ(NewFlagSet(commandLine).Usage(),
            "Usage of vpnaudit:\n"
            "  -cache string\n"
            "    \tCache file (default \"cache.json\")\n"
            "  -export\n"
            "    \tExport caced file to CSV\n"
            "  -export-file string\n"
            "    \tFile to export CSV data (default \"export.csv\")\n"
            "  -known-hosts string\n"
            "    \tKnown-hosts file with the docks' SSH host keys "
            "(default \"/etc/quarn/vpnaudit/known_hosts\")\n"
            "  -mode string\n"
            "    \tSpecify the method to get connected clients\n"
            "    \t\n"
            "    \ttelnet\t- Connect directly\n"
            "    \tfile\t- Read status file (default \"telnet\")\n"
            "  -openvpn string\n"
            "    \tRegistry of connected docks (default \"openvpn.csv\")\n"
            "  -repository-url string\n"
            "    \tRepository URL to download packages from "
            "(default \"http://127.0.0.1/repository\")\n"
            "  -ssh-password string\n"
            "    \tPassword of the docks' root account\n"
            "  -telnet string\n"
            "    \tTelnet server to speak to (default \"127.0.0.1:5555\")\n"
            "  -telnet-password string\n"
            "    \tTelnet password\n"
            "  -version\n"
            "    \tPrint version\n"
            "  -workers int\n"
            "    \tNumber of workers (default 4)\n");
}

TEST(CommandLine, VersionAnswer) { EXPECT_EQ(VersionAnswer(), "vpnaudit\nVersion: 1.1.3\n"); }

}  // namespace
}  // namespace vpnaudit
