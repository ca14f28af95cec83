#pragma once

// A lock and one event of its event log, as the platform sends them.
//
// Read with base/json's rules; plain values.

#include <cstdint>
#include <string>

#include "base/json/record.h"

namespace quarn_ticketd::quarn {

namespace json = base::json;

struct Lock {
  std::string LockId{};
  std::string State{};

  static constexpr auto kJson =
      json::Members(json::Member("lockId", &Lock::LockId), json::Member("state", &Lock::State));
};

struct EventLog {
  std::string KeyId{};
  std::string LockId{};
  std::string KeyholderId{};
  std::string LockDesc{};
  int64_t EvtType = 0;  // the handlers act on 2 (opened), 3 and 4 (closed), 58 (unsafe)
  int64_t EvtTime = 0;  // Unix seconds
  std::string KeyholderFullName{};
  std::string KeyBoxNo{};

  static constexpr auto kJson =
      json::Members(json::Member("keyId", &EventLog::KeyId),
                    json::Member("lockId", &EventLog::LockId),
                    json::Member("keyholderId", &EventLog::KeyholderId),
                    json::Member("lockDesc", &EventLog::LockDesc),
                    json::Member("evtType", &EventLog::EvtType),
                    json::Member("evtTime", &EventLog::EvtTime),
                    json::Member("keyholderFullName", &EventLog::KeyholderFullName),
                    json::Member("keyBoxNo", &EventLog::KeyBoxNo));
};

}  // namespace quarn_ticketd::quarn
