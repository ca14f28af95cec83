#pragma once

// TelnetDialogue: the management dialogue as a state machine fed the server's data bytes
// one at a time (telnet commands already taken out). It only says what to do next; the
// caller owns the connection, so the dialogue is tested without sockets.
//
// Line framing: CR is not stored and sets a flag; LF while the flag is set ends the line (the
// flag stays set, so a second LF ends an empty line); any other byte, a lone LF included, is
// stored, and every byte but CR and LF clears the flag.
// States: 0 waits for the password prompt: every ":" byte, inside a line or not, answers
// with the password, after that byte's own handling, so the line holding it completes in
// state 1. State 1 waits for the banner line and then asks for "status". State 2 reads the
// status: a line containing "END" ends the dialogue (tested before the row pattern, so a
// common name containing "END" ends it too); a routing-table row appends a dock.
//
// One thread uses a TelnetDialogue.

#include <string>

#include "vpnaudit/vpn.h"

namespace vpnaudit {

class TelnetDialogue {
 public:
  enum class Action {
    kNone,
    kSendPassword,
    kSendStatus,
    kSendQuitAndFinish,
    kAppendDock,  // the dock is in Step::dock
  };
  struct Step {
    Action action = Action::kNone;
    OpenVPNDock dock{};
  };

  // What the byte asks for. After kSendQuitAndFinish every byte gives kNone.
  [[nodiscard]] Step Feed(unsigned char byte);
  [[nodiscard]] bool Finished() const { return state_ == kDone; }

 private:
  enum State { kWaitPrompt, kWaitBanner, kReadStatus, kDone };
  Step completeLine();

  State state_ = kWaitPrompt;
  std::string line_;
  bool cr_ = false;
};

}  // namespace vpnaudit
