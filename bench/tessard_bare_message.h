#pragma once

// The bare side of tessard's store benchmarks: the row `Received` writes, inserted through a
// Connector/C prepared statement with its values bound afresh each time, as the layer binds
// them. Header only, for the benchmark programs; one statement per thread.

#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "bench/paired_rounds.h"

namespace bench {

inline constexpr const char* kBareMessageInsert =
    "INSERT INTO `message` (`id`, `created_at`, `updated_at`, `deleted_at`, `serial`, `type`, "
    "`message_type`, `topic`, `state`, `message_received`, `quarn_message`, `fault_code`, "
    "`completed_at`) VALUES (?, ?, ?, NULL, ?, ?, ?, ?, ?, ?, NULL, ?, NULL)";

// Now, to the millisecond, as the store writes its times.
inline MYSQL_TIME MySqlNow() {
  const auto t = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(t - day);
  MYSQL_TIME m{};
  m.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  m.month = static_cast<unsigned>(ymd.month());
  m.day = static_cast<unsigned>(ymd.day());
  m.hour = static_cast<unsigned>(hms.hours().count());
  m.minute = static_cast<unsigned>(hms.minutes().count());
  m.second = static_cast<unsigned>(hms.seconds().count());
  m.second_part = static_cast<unsigned long>(hms.subseconds().count()) * 1000;
  m.time_type = MYSQL_TIMESTAMP_DATETIME;
  return m;
}

// Inserts row number `n` (its id made from `n`) in state 2, as Received leaves it.
inline bool InsertBareMessage(BareStatement& insert, int64_t n, const std::string& serialText,
                              const std::string& typeText, const std::string& topicText,
                              const std::string& payload) {
  std::string id = fmt::format("00000000-0000-4000-8000-{:012d}", n);
  MYSQL_TIME created = MySqlNow();
  MYSQL_TIME updated = created;
  std::string serial = serialText, type = typeText, messageType = "bsp", topic = topicText;
  std::string bytes = payload, fault;
  int64_t stateValue = 2;
  MYSQL_BIND params[] = {BindText(id),          BindTime(created),
                         BindTime(updated),     BindText(serial),
                         BindText(type),        BindText(messageType),
                         BindText(topic),       BindInt(stateValue),
                         BindText(bytes, MYSQL_TYPE_BLOB), BindText(fault)};
  return insert.Exec(params);
}

}  // namespace bench
