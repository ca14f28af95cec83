// Scripted sessions against the stand-in: raw bytes in, exact bytes out, one row per rule of
// the protocol (the section of the protocol notes each row follows is named in the row).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/faktory_standin/raw_peer.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHi = "+HI {\"v\":2}\r\n";
constexpr const char* kHiPassword = "+HI {\"v\":2,\"i\":4321,\"s\":\"6a1f09c2d4e5b7\"}\r\n";
constexpr const char* kGoodHash =
    "6fbc1adc69470a3f056d20d9841ab501972491c205e31cd07d9a61743206b195";
constexpr const char* kProducer = "HELLO {\"v\":2}\r\n";
constexpr const char* kConsumerHello =
    "HELLO {\"v\":2,\"hostname\":\"h\",\"pid\":1,\"wid\":\"w1\",\"labels\":[\"cpp\"]}\r\n";
constexpr const char* kOk = "+OK\r\n";
constexpr const char* kJob = R"({"jid":"abcdefgh","jobtype":"T","args":[]})";

struct Step {
  std::string send;     // may be empty
  std::string expect;   // exact bytes; empty: nothing
  bool prefix = false;  // `expect` begins the next line
};

struct Row {
  const char* section;
  const char* name;
  bool password;
  std::vector<Step> steps;
  bool closes = false;  // the server then closes without another byte
  std::chrono::milliseconds handshake_timeout = 2000ms;
  std::size_t max_line = 16 * 1024 * 1024;
};

std::string err(const std::string& text) { return "-ERR " + text + "\r\n"; }
std::string line(const std::string& verb, const std::string& payload) {
  return verb + " " + payload + "\r\n";
}

std::vector<Row> rows() {
  const std::string hello_pw = std::string("HELLO {\"v\":2,\"pwdhash\":\"") + kGoodHash + "\"}\r\n";
  const std::string quiet_beat = "BEAT {\"wid\":\"w1\",\"current_state\":\"quiet\"}\r\n";
  return {
      {"3", "handshake without a password", false, {{"", kHi}, {kProducer, kOk}}},
      {"3",
       "a server without a password ignores a pwdhash",
       false,
       {{"", kHi}, {"HELLO {\"v\":2,\"pwdhash\":\"x\"}\r\n", kOk}}},
      {"3", "handshake with the right password", true, {{"", kHiPassword}, {hello_pw, kOk}}},
      {"3",
       "version 1 clients hash once",
       true,
       {{"", kHiPassword},
        {"HELLO {\"v\":1,\"pwdhash\":"
         "\"d92d8732bad4b6db2b9ee49adcc53a5eeb92d705defb678b28b1d164b695ac46\"}\r\n",
         kOk}}},
      {"3",
       "wrong password",
       true,
       {{"", kHiPassword}, {"HELLO {\"v\":2,\"pwdhash\":\"00\"}\r\n", err("Invalid password")}},
       true},
      {"3",
       "password required, none sent",
       true,
       {{"", kHiPassword}, {kProducer, err("Invalid password")}},
       true},
      {"3", "first line not HELLO", false, {{"", kHi}, {"PUSH {}\r\n", ""}}, true},
      {"3", "HELLO without a JSON object", false, {{"", kHi}, {"HELLO v2\r\n", ""}}, true},
      {"3", "HELLO unreadable", false, {{"", kHi}, {"HELLO {\"v\":\r\n", ""}}, true},
      {"3",
       "HELLO of wrong types",
       false,
       {{"", kHi}, {"HELLO {\"v\":2,\"pid\":\"x\"}\r\n", ""}},
       true},
      {"3",
       "HELLO with a version above one byte",
       false,
       {{"", kHi}, {"HELLO {\"v\":256}\r\n", ""}},
       true},
      {"3", "HELLO late", false, {{"", kHi}}, true, 200ms},
      {"4", "PUSH accepted", false, {{"", kHi}, {kProducer, kOk}, {line("PUSH", kJob), kOk}}},
      {"4",
       "PUSH jid too short",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH {\"jid\":\"abc\",\"jobtype\":\"T\",\"args\":[]}\r\n",
         err("jobs must have a reasonable jid parameter")}}},
      {"4",
       "PUSH without jobtype",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH {\"jid\":\"abcdefgh\",\"args\":[]}\r\n",
         err("jobs must have a jobtype parameter")}}},
      {"4",
       "PUSH without args",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH {\"jid\":\"abcdefgh\",\"jobtype\":\"T\"}\r\n",
         err("jobs must have an args parameter")}}},
      {"4",
       "PUSH with null args",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH {\"jid\":\"abcdefgh\",\"jobtype\":\"T\",\"args\":null}\r\n",
         err("jobs must have an args parameter")}}},
      {"4",
       "PUSH checks jid before jobtype",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH {\"args\":[]}\r\n", err("jobs must have a reasonable jid parameter")}}},
      {"4",
       "PUSH reserved for more than a day",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH {\"jid\":\"abcdefgh\",\"jobtype\":\"T\",\"args\":[],\"reserve_for\":86401}\r\n",
         err("jobs cannot be reserved for more than one day")}}},
      {"4",
       "PUSH with a bad queue name",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH {\"jid\":\"abcdefgh\",\"jobtype\":\"T\",\"args\":[],\"queue\":\"a b\"}\r\n",
         err("cannot get \"a b\" queue: queue names must match \\A[a-zA-Z0-9._-]+\\z")}}},
      {"8",
       "PUSH of a number out of range",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH {\"jid\":\"abcdefgh\",\"jobtype\":\"T\",\"args\":[1e400]}\r\n",
         "-ERR invalid JSON: ", true}}},
      {"4",
       "FETCH without a queue",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"FETCH\r\n", err("must call fetch with at least one queue")}}},
      {"4",
       "FETCH of an empty queue answers null after the wait",
       false,
       {{"", kHi}, {kProducer, kOk}, {"FETCH default\r\n", "$-1\r\n"}}},
      {"4",
       "ACK of an unknown jid",
       false,
       {{"", kHi}, {kProducer, kOk}, {"ACK {\"jid\":\"nobody00\"}\r\n", kOk}}},
      {"4",
       "ACK with a value that is no text",
       false,
       {{"", kHi}, {kProducer, kOk}, {"ACK {\"jid\":5}\r\n", err("invalid ACK {\"jid\":5}")}}},
      {"4",
       "FAIL of an unknown jid",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"FAIL {\"jid\":\"nobody00\",\"message\":\"x\"}\r\n", err("Job not found nobody00")}}},
      {"4",
       "FAIL without jid",
       false,
       {{"", kHi}, {kProducer, kOk}, {"FAIL {\"message\":\"x\"}\r\n", err("missing JID")}}},
      {"4",
       "FAIL with a text backtrace",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"FAIL {\"jid\":\"j\",\"backtrace\":\"x\"}\r\n",
         err("invalid FAIL {\"jid\":\"j\",\"backtrace\":\"x\"}")}}},
      {"4",
       "BEAT of a registered process",
       false,
       {{"", kHi}, {kConsumerHello, kOk}, {"BEAT {\"wid\":\"w1\"}\r\n", kOk}}},
      {"4",
       "BEAT of an unknown process",
       false,
       {{"", kHi}, {kProducer, kOk}, {"BEAT {\"wid\":\"zz\"}\r\n", err("unknown worker zz")}}},
      {"7",
       "BEAT that quiets answers the state, and keeps answering it",
       false,
       {{"", kHi},
        {kConsumerHello, kOk},
        {quiet_beat, "$17\r\n{\"state\":\"quiet\"}\r\n"},
        {"BEAT {\"wid\":\"w1\"}\r\n", "$17\r\n{\"state\":\"quiet\"}\r\n"}}},
      {"7",
       "states move only forward",
       false,
       {{"", kHi},
        {kConsumerHello, kOk},
        {"BEAT {\"wid\":\"w1\",\"current_state\":\"terminate\"}\r\n",
         "$21\r\n{\"state\":\"terminate\"}\r\n"},
        {quiet_beat, "$21\r\n{\"state\":\"terminate\"}\r\n"}}},
      {"4",
       "BEAT unreadable",
       false,
       {{"", kHi}, {kConsumerHello, kOk}, {"BEAT [1]\r\n", err("invalid BEAT [1]")}}},
      {"4",
       "FLUSH keeps worker registrations",
       false,
       {{"", kHi}, {kConsumerHello, kOk}, {"FLUSH\r\n", kOk}, {"BEAT {\"wid\":\"w1\"}\r\n", kOk}}},
      {"4",
       "END closes without a reply",
       false,
       {{"", kHi}, {kProducer, kOk}, {"END\r\n", ""}},
       true},
      {"8",
       "unknown verb, matched exactly",
       false,
       {{"", kHi}, {kProducer, kOk}, {"push {}\r\n", err("unknown command push")}}},
      {"4",
       "bare verb without its payload",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSH\r\n", err("internal error")},
        {"ACK\r\n", err("internal error")},
        {"BEAT\r\n", err("internal error")},
        {"FAIL\r\n", err("internal error")},
        {line("PUSH", kJob), kOk}}},
      {"4",
       "verbs the stand-in leaves out",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {"PUSHB []\r\n", err("faktory-standin does not implement PUSHB")},
        {"QUEUE PAUSE x\r\n", err("faktory-standin does not implement QUEUE")}}},
      {"2", "a bare LF ends a line", false, {{"", kHi}, {"HELLO {\"v\":2}\n", kOk}}},
      {"2",
       "a line over the limit",
       false,
       {{"", kHi},
        {kProducer, kOk},
        {line("PUSH", std::string(100, 'x')), err("faktory-standin: line longer than 64 bytes")}},
       true,
       2000ms,
       64},
  };
}

TEST(WireSession, EachRuleExactBytes) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(std::string("section ") + row.section + ": " + row.name);
    StandinOptions options;
    if (row.password) {
      options.password = "s3cret";
      options.salt = "6a1f09c2d4e5b7";
      options.iterations = 4321;
    }
    options.handshake_timeout = row.handshake_timeout;
    options.max_line = row.max_line;
    FaktoryStandin server(options);
    ASSERT_TRUE(server.start(0));
    RawPeer peer;
    ASSERT_TRUE(peer.connect(server.port()));
    for (const Step& step : row.steps) {
      SCOPED_TRACE(step.send);
      if (!step.send.empty()) {
        ASSERT_TRUE(peer.send(step.send));
      }
      if (step.prefix) {
        const std::string got = peer.readLine();
        EXPECT_EQ(got.rfind(step.expect, 0), 0u) << got;
      } else if (!step.expect.empty()) {
        EXPECT_EQ(peer.read(step.expect.size()), step.expect);
      }
    }
    if (row.closes) {
      EXPECT_TRUE(peer.closedSilently());
    } else {
      // Still open and answering.
      ASSERT_TRUE(peer.send("FLUSH\r\n"));
      EXPECT_EQ(peer.readLine(), kOk);
    }
  }
}

}  // namespace
}  // namespace test_support
