#include "vpnaudit/telnet_dialogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vpnaudit {
namespace {

using Action = TelnetDialogue::Action;
using ::testing::ElementsAre;

// What feeding `bytes` asked for, in order, with the docks appended.
struct Replay {
  std::vector<Action> actions;
  std::vector<OpenVPNDock> docks;
  // Number of bytes fed when each action came.
  std::vector<size_t> at;
};

Replay feed(TelnetDialogue& d, std::string_view bytes) {
  Replay r;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto step = d.Feed(static_cast<unsigned char>(bytes[i]));
    if (step.action == Action::kNone) continue;
    r.actions.push_back(step.action);
    r.at.push_back(i + 1);
    if (step.action == Action::kAppendDock) r.docks.push_back(step.dock);
  }
  return r;
}

constexpr std::string_view kBanner =
    ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n";

TEST(TelnetDialogue, PromptWithoutLineEndGetsThePasswordAtOnce) {
  TelnetDialogue d;
  auto r = feed(d, "ENTER PASSWORD:");
  EXPECT_THAT(r.actions, ElementsAre(Action::kSendPassword));
  EXPECT_THAT(r.at, ElementsAre(15u));
}

TEST(TelnetDialogue, WholeDialogue) {
  TelnetDialogue d;
  auto r = feed(d, std::string("ENTER PASSWORD:") + "SUCCESS: password is correct\r\n" +
                       std::string(kBanner) +
                       "OpenVPN CLIENT LIST\r\n"
                       "ROUTING TABLE\r\n"
                       "10.8.0.6, dock-17 ,203.0.113.5:1194,Thu\r\n"
                       "dock-99,10.8.0.9,x\r\n"
                       "10.8.0.7,dock-18,203.0.113.6:1194,Thu\r\n"
                       "END\r\n"
                       "10.8.0.8,dock-after,x\r\n");
  EXPECT_THAT(r.actions, ElementsAre(Action::kSendPassword, Action::kSendStatus,
                                     Action::kAppendDock, Action::kAppendDock,
                                     Action::kSendQuitAndFinish));
  EXPECT_THAT(r.docks, ElementsAre(OpenVPNDock{"dock-17", "10.8.0.6"},
                                   OpenVPNDock{"dock-18", "10.8.0.7"}));
  EXPECT_TRUE(d.Finished());
  EXPECT_EQ(d.Feed(':').action, Action::kNone);
}

TEST(TelnetDialogue, ColonInTheBannerSendsThePasswordThenStatusOnTheSameLine) {
  TelnetDialogue d;
  auto r = feed(d, kBanner);
  EXPECT_THAT(r.actions, ElementsAre(Action::kSendPassword, Action::kSendStatus));
  EXPECT_EQ(r.at[0], 6u);  // ">INFO:"
  EXPECT_EQ(r.at[1], kBanner.size());
}

TEST(TelnetDialogue, LineFraming) {
  struct Case {
    std::string_view name;
    std::string_view status;  // after the banner
    std::vector<OpenVPNDock> docks;
    bool finished;
  } cases[] = {
      // A lone LF stays inside the line, so the two rows are one row.
      {"lone LF", "10.8.0.6,dock-a\n10.8.0.7,dock-b\r\nEND\r\n", {{"dock-a\n10.8.0.7", "10.8.0.6"}},
       true},
      // CR LF LF: the second LF ends an empty line right away.
      {"CR LF LF", "10.8.0.6,dock-a\r\n\n10.8.0.7,dock-b\r\nEND\r\n",
       {{"dock-a", "10.8.0.6"}, {"dock-b", "10.8.0.7"}}, true},
      // A CR not followed by LF is dropped and the line goes on.
      {"lone CR", "10.8.0.6,do\rck-a\r\nEND\r\n", {{"dock-a", "10.8.0.6"}}, true},
      // "END" anywhere in a line ends the listing at that line, before the row test.
      {"END in a name", "10.8.0.6,dock-a\r\n10.8.0.7,LEGEND-01,x\r\n10.8.0.8,dock-c\r\nEND\r\n",
       {{"dock-a", "10.8.0.6"}}, true},
      {"no END yet", "10.8.0.6,dock-a\r\n", {{"dock-a", "10.8.0.6"}}, false},
      {"end in lower case is no end", "10.8.0.6,dock-a\r\nend\r\n", {{"dock-a", "10.8.0.6"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetDialogue d;
    feed(d, "PASSWORD:");
    feed(d, kBanner);
    auto r = feed(d, c.status);
    EXPECT_EQ(r.docks, c.docks);
    EXPECT_EQ(d.Finished(), c.finished);
  }
}

TEST(TelnetDialogue, WrongPasswordStaysWaitingForTheBanner) {
  TelnetDialogue d;
  auto r = feed(d, "ENTER PASSWORD:\r\nERROR: bad password\r\nENTER PASSWORD:");
  EXPECT_THAT(r.actions, ElementsAre(Action::kSendPassword));
  EXPECT_FALSE(d.Finished());
}

TEST(TelnetDialogue, LinesBeforeTheBannerAreNotRows) {
  TelnetDialogue d;
  auto r = feed(d, "PASSWORD:\r\n10.8.0.6,dock-early\r\nEND\r\n");
  EXPECT_THAT(r.actions, ElementsAre(Action::kSendPassword));
  EXPECT_FALSE(d.Finished());
}

}  // namespace
}  // namespace vpnaudit
