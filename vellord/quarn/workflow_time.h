#pragma once

// The points in time of a workflow ("triggeredOn", an alarm's "time"): an instant with the UTC
// offset it was read with, so that a workflow read and written again carries the same offset,
// or the zero time. The zero time is what a missing member reads as; it is written
// "0001-01-01T00:00:00Z", as the platform writes a time it never set, and that text reads
// back as the zero time. It lies outside base::TimePoint's years (about 1678 to 2262), so it is
// a state of its own here, distinct from a real 1970-01-01T00:00:00Z.
//
// A WorkflowTime is a plain value; all calls are thread-safe and never throw.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json/record.h"
#include "base/time_text.h"

namespace vellord::quarn {

class WorkflowTime {
 public:
  // The zero time.
  WorkflowTime() = default;
  // `t` as it is, its zone name included.
  explicit WorkflowTime(base::ZonedTime t) : zoned_(std::move(t)) {}

  // An RFC 3339 text with or without a fraction, keeping its offset. The zero time's text,
  // with a zero offset in any spelling, gives the zero time; any other time outside
  // base::TimePoint's range is base's "out of range" error. The zone is named "UTC" for a zero
  // offset and not at all otherwise, whatever the host's zone: a workflow's display text must
  // not depend on the host it is read on.
  [[nodiscard]] static base::Result<WorkflowTime> Parse(std::string_view text);

  [[nodiscard]] bool IsZero() const { return !zoned_; }
  // The instant and how it is shown; nullopt for the zero time.
  [[nodiscard]] const std::optional<base::ZonedTime>& Zoned() const { return zoned_; }

  // "2021-03-04T06:06:07.5+01:00": the fraction only when non-zero, "Z" for a zero offset.
  [[nodiscard]] std::string RFC3339Nano() const;
  // "2021-03-04T06:06:07+01:00": whole seconds, the fraction cut off.
  [[nodiscard]] std::string RFC3339() const;
  // "2021-03-04 06:06:07.25 +0100 +0100", "2021-03-04 05:06:07 +0000 UTC".
  [[nodiscard]] std::string Display() const;

  friend bool operator==(const WorkflowTime&, const WorkflowTime&) = default;

 private:
  std::optional<base::ZonedTime> zoned_;  // nullopt: the zero time
};

}  // namespace vellord::quarn

// JSON: the RFC 3339 text of RFC3339Nano(); reading takes a text only, through Parse.
template <>
struct base::json::Codec<vellord::quarn::WorkflowTime> {
  static constexpr std::string_view kName = "Time";
  static base::Status Read(const base::json::Value& v, vellord::quarn::WorkflowTime& out);
  static base::json::Value Write(const vellord::quarn::WorkflowTime& t);
};
