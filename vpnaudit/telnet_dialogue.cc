/*
 * Implements the byte-driven dialogue declared in the header: Feed frames lines and spots the
 * password prompt, and completeLine decides what each finished line means in the current state.
 */
#include "vpnaudit/telnet_dialogue.h"

namespace vpnaudit {
namespace {

constexpr std::string_view kBanner = "type 'help' for more info";

}  // namespace

TelnetDialogue::Step TelnetDialogue::Feed(unsigned char byte) {
  // Once finished, bytes are not even buffered, so line_ stops growing.
  if (state_ == kDone) return {};
  Step step;
  if (byte == '\r') {
    cr_ = true;
  } else if (byte == '\n' && cr_) {
    step = completeLine();
  } else {
    line_.push_back(static_cast<char>(byte));
    cr_ = false;
  }
  // The prompt test runs after the byte's own handling, on every byte of state 0.
  if (state_ == kWaitPrompt && byte == ':') {
    state_ = kWaitBanner;
    step.action = Action::kSendPassword;
  }
  return step;
}

TelnetDialogue::Step TelnetDialogue::completeLine() {
  std::string line;
  // Swapping empties line_ for the next line while this one is judged.
  line.swap(line_);
  switch (state_) {
    case kWaitPrompt:
      return {};
    case kWaitBanner:
      // Any line without the banner, such as an error after a wrong password, leaves the dialogue
      // waiting.
      if (line.find(kBanner) == std::string::npos) return {};
      state_ = kReadStatus;
      return {.action = Action::kSendStatus};
    case kReadStatus:
      if (line.find("END") != std::string::npos) {
        state_ = kDone;
        return {.action = Action::kSendQuitAndFinish};
      }
      if (auto dock = ParseRoutingRow(line)) {
        return {.action = Action::kAppendDock, .dock = std::move(*dock)};
      }
      return {};
    case kDone:
      break;
  }
  return {};
}

}  // namespace vpnaudit
