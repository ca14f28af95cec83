// The asset-to-asset rules without a database: the node definitions, the TX rule and the
// failures that come before any look-up answers.

#include "vellord/asset_alarm_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/vellord/vellord_platform_peer.h"
#include "vellord/mq/fakes_for_test.h"
#include "vellord/node_rules.h"
#include "vellord/storage/db_wrapper.h"
#include "vellord/workflow_texts_for_test.h"

namespace vellord {
namespace {

using testing::Alarms;
using testing::AlarmText;
using testing::NodeText;
using testing::WorkflowText;

quarn::Workflow Read(const std::string& text) {
  auto w = quarn::ReadWorkflow(text);
  EXPECT_TRUE(w) << w.error().Text();
  // A workflow that does not read fails the test, and the case then goes on with an empty
  // Workflow.
  return w ? std::move(*w) : quarn::Workflow{};
}

quarn::WorkflowNode Node(std::optional<bool> next, std::optional<std::string> severity,
                         std::optional<std::string> nextSeverity) {
  // A bare node with number 1 and type "door", matching kDoorTx except where a case changes it.
  quarn::WorkflowNode n;
  n.Number = 1;
  n.Type = "door";
  n.NextAlarmState = next;
  n.AlarmSeverity = std::move(severity);
  n.NextAlarmSeverity = std::move(nextSeverity);
  return n;
}

// A TX trigger (rule 1) for number 1, type "door", on asset 5.
const repo::QuarnAssetTrigger kDoorTx{.Id = 1, .AssetId = 5, .Number = 1, .Type = "door",
                                      .RuleId = 1};

TEST(AssetAlarmNodeRules, MatchingNeedsNumberTypeAndAPendingChange) {
  struct Case {
    const char* name;
    int64_t number;
    const char* type;
    std::optional<bool> next;
    bool matches;
  } cases[] = {
      {"pending true", 1, "door", true, true},
      {"pending false", 1, "door", false, true},
      {"no next state", 1, "door", std::nullopt, false},
      {"other number", 2, "door", true, false},
      {"type differs in case", 1, "Door", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarn::WorkflowNode n = Node(c.next, std::nullopt, std::nullopt);
    n.Number = c.number;
    n.Type = c.type;
    EXPECT_EQ(MatchesTrigger(n, kDoorTx), c.matches);
  }
}

TEST(AssetAlarmNodeRules, EffectiveSeverityAndCritical) {
  struct Case {
    const char* name;
    quarn::WorkflowNode node;
    std::optional<std::string> effective;
    bool critical;
  } cases[] = {
      {"next true: the next severity", Node(true, "MINOR", "CRITICAL"), "CRITICAL", true},
      {"next false: the current one", Node(false, "CRITICAL", "MINOR"), "CRITICAL", true},
      {"no next state: the current one", Node(std::nullopt, "MINOR", "CRITICAL"), "MINOR",
       false},
      {"next true without a next severity", Node(true, "CRITICAL", std::nullopt), std::nullopt,
       false},
      {"letter case counts", Node(true, std::nullopt, "critical"), "critical", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EffectiveSeverity(c.node), c.effective);
    EXPECT_EQ(IsCritical(EffectiveSeverity(c.node)), c.critical);
  }
  // MarkFor gives its second argument when the severity is critical and its first one otherwise:
  // "CRITICAL" gives 7 and no severity gives 4.
  EXPECT_EQ(MarkFor(std::string("CRITICAL"), kMarkFreeTarget, kMarkFreeTargetCritical), 7);
  EXPECT_EQ(MarkFor(std::nullopt, kMarkNotCritical, kMarkCritical), 4);
}

TEST(AssetAlarmNodeRules, MarkTouchesTheFirstAlarmOnlyAndClearEmptiesTheNode) {
  const std::string text = WorkflowText(
      {NodeText(11, 1, "door", R"("nextAlarmState":true,"nextAlarmSeverity":"MAJOR",)",
                Alarms{AlarmText(), AlarmText()}),
       NodeText(12, 2, "door", "", std::nullopt), NodeText(13, 3, "door", "", Alarms{})});
  quarn::Workflow w = Read(text);
  // Node 12 has no alarm list and node 13 an empty one; Mark leaves both unchanged.
  for (const auto& n : *w.Nodes) Mark(*n, 5);  // nodes without alarms stay as they are
  EXPECT_EQ(quarn::WriteWorkflow(w),
            WorkflowText({NodeText(11, 1, "door",
                                   R"("nextAlarmState":true,"nextAlarmSeverity":"MAJOR",)",
                                   Alarms{AlarmText(5), AlarmText()}),
                          NodeText(12, 2, "door", "", std::nullopt),
                          NodeText(13, 3, "door", "", Alarms{})}));
  // Clear also gives node 12, which had no alarm list, an empty one.
  Clear(*(*w.Nodes)[0]);
  Clear(*(*w.Nodes)[1]);
  EXPECT_EQ(quarn::WriteWorkflow(w),
            WorkflowText({NodeText(11, 1, "door", testing::kClearedStates, Alarms{}),
                          NodeText(12, 2, "door", testing::kClearedStates, Alarms{}),
                          NodeText(13, 3, "door", "", Alarms{})}));
}

TEST(AssetAlarmTx, MarksEveryMatchAndPostsTheLastAlone) {
  test_support::LogCapture log;  // keeps the debug records off the terminal
  const std::string pendingMajor = R"("nextAlarmState":true,"nextAlarmSeverity":"MAJOR",)";
  const std::string one = AlarmText();
  // The current severity is CRITICAL, but because the next state is true the lower-case next
  // severity counts, and it is not critical, so the mark is 4.
  const std::string kLowerCritical =
      R"("alarmSeverity":"CRITICAL","nextAlarmState":true,"nextAlarmSeverity":"critical",)";
  struct Case {
    const char* name;
    std::vector<std::string> nodes;
    std::vector<std::string> marked;  // the workflow's nodes afterwards
    std::vector<std::string> posted;
    std::optional<size_t> position;
  } cases[] = {
      {"two matching nodes: both marked, the second posted",
       {NodeText(11, 1, "door", pendingMajor, Alarms{one}),
        NodeText(12, 2, "door", "", Alarms{one}),
        NodeText(13, 1, "door", R"("nextAlarmState":false,)", Alarms{one})},
       {NodeText(11, 1, "door", pendingMajor, Alarms{AlarmText(4)}),
        NodeText(12, 2, "door", "", Alarms{one}),
        NodeText(13, 1, "door", R"("nextAlarmState":false,)", Alarms{AlarmText(4)})},
       {NodeText(13, 1, "door", R"("nextAlarmState":false,)", Alarms{AlarmText(4)})},
       2},
      {"no next state: never matched, an empty list posted",
       {NodeText(11, 1, "door", R"("nextAlarmSeverity":"CRITICAL",)", Alarms{one})},
       {NodeText(11, 1, "door", R"("nextAlarmSeverity":"CRITICAL",)", Alarms{one})},
       {},
       std::nullopt},
      {"next false: the current CRITICAL gives 5",
       {NodeText(11, 1, "door", R"("alarmSeverity":"CRITICAL","nextAlarmState":false,)",
                 Alarms{one})},
       {NodeText(11, 1, "door", R"("alarmSeverity":"CRITICAL","nextAlarmState":false,)",
                 Alarms{AlarmText(5)})},
       {NodeText(11, 1, "door", R"("alarmSeverity":"CRITICAL","nextAlarmState":false,)",
                 Alarms{AlarmText(5)})},
       0},
      {"next true: the next CRITICAL gives 5",
       {NodeText(11, 1, "door", R"("nextAlarmState":true,"nextAlarmSeverity":"CRITICAL",)",
                 Alarms{one})},
       {NodeText(11, 1, "door", R"("nextAlarmState":true,"nextAlarmSeverity":"CRITICAL",)",
                 Alarms{AlarmText(5)})},
       {NodeText(11, 1, "door", R"("nextAlarmState":true,"nextAlarmSeverity":"CRITICAL",)",
                 Alarms{AlarmText(5)})},
       0},
      {"next true: critical in lower case gives 4",
       {NodeText(11, 1, "door",
                 kLowerCritical,
                 Alarms{one})},
       {NodeText(11, 1, "door",
                 kLowerCritical,
                 Alarms{AlarmText(4)})},
       {NodeText(11, 1, "door",
                 kLowerCritical,
                 Alarms{AlarmText(4)})},
       0},
      {"a matching node without alarms is posted as it is",
       {NodeText(11, 1, "door", pendingMajor, Alarms{})},
       {NodeText(11, 1, "door", pendingMajor, Alarms{})},
       {NodeText(11, 1, "door", pendingMajor, Alarms{})},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The suppression 9 is there to show that it is carried into the post.
    quarn::Workflow w = Read(WorkflowText(c.nodes, testing::SuppressionText(9)));
    TxPost tx = handleTX(w, kDoorTx);
    // The caller's workflow is marked too: handleTX changes the nodes it shares with the post.
    EXPECT_EQ(quarn::WriteWorkflow(w), WorkflowText(c.marked, testing::SuppressionText(9)));
    EXPECT_EQ(quarn::WriteWorkflow(tx.workflow),
              WorkflowText(c.posted, testing::SuppressionText(9)));
    // The position is the posted node's index among the workflow's nodes, and is nullopt when
    // nothing matched.
    EXPECT_EQ(tx.position, c.position);
  }
}

// Before any look-up answers: a body that does not read, and a database not set up yet.
TEST(AssetAlarmHandlerTest, AnUnreadableBodyOrAFailedDeviceLookupHandsTheMessageBack) {
  test_support::LogCapture log;
  test_support::VellordPlatformPeer platform;
  ASSERT_TRUE(platform.Start());
  quarn::QuarnAlarmService alarms(platform.URL(),
                                  std::string(test_support::VellordPlatformPeer::kUsername),
                                  std::string(test_support::VellordPlatformPeer::kPassword));
  // Only the alarm service is set, so the handler has no database to look anything up in.
  const HandlerContext ctx{.alarmService = &alarms};
  storage::Init();

  mq::RecordingChannel channel;
  // DeliveryOf without a tag uses tag 1, as the channel's calls below show, and this body is
  // refused by the workflow reader.
  auto unread = handleAssetAlarm(ctx, channel, mq::DeliveryOf(R"({"device":{"id":"7"}})"));
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().Text().starts_with("could not parse message: invalid workflow: "))
      << unread.error().Text();
  // The parse failure gives exactly one record, with no module field.
  const auto records = log.Records();
  ASSERT_EQ(records.size(), 1u) << log.AllText();
  EXPECT_TRUE(records[0]["message"].get<std::string>().starts_with(
      "Could not read message. [invalid workflow: "))
      << log.AllText();
  EXPECT_FALSE(records[0].contains("module"));

  // A workflow without nodes reads, so the handler gets as far as the device look-up, which fails.
  auto lookup = handleAssetAlarm(ctx, channel, mq::DeliveryOf(WorkflowText({})));
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().Text(), "failed fetch device: failed retrieve device: not initialized");
  EXPECT_EQ(channel.Calls(), (std::vector<std::string>{"hand back 1", "hand back 1"}));
  // Neither failure led to a post.
  EXPECT_TRUE(platform.AlarmPosts().empty());
}

}  // namespace
}  // namespace vellord
