/*
 * Reads workflow times from RFC 3339 text and writes them back. The zero time (0001-01-01 at a
 * zero offset) is kept as an empty state instead of being passed to base's parser, which cannot
 * hold that year. Parse checks for the zero text first and fixes the zone name. The formatters and
 * the JSON codec print base's text for a real time and a fixed text for the zero time.
 */
#include "vellord/quarn/workflow_time.h"

#include <utility>

#include "base/json/read.h"

namespace vellord::quarn {
namespace {

constexpr std::string_view kZeroRFC3339 = "0001-01-01T00:00:00Z";
constexpr std::string_view kZeroDisplay = "0001-01-01 00:00:00 +0000 UTC";

// The zero instant at a zero offset: "0001-01-01T00:00:00", an optional fraction of zeros,
// then "Z", "+00:00" or "-00:00".
bool isZeroText(std::string_view text) {
  constexpr std::string_view kClock = "0001-01-01T00:00:00";
  if (!text.starts_with(kClock)) return false;
  text.remove_prefix(kClock.size());
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    const size_t zeros = text.find_first_not_of('0');
    // A first character after the dot that is not '0' gives zeros == 0, as in ".5Z" or ".Z". A
    // fraction of zeros with no offset after it gives npos. Either way the text is not the zero
    // time and goes to the parser, which rejects or range-checks it.
    if (zeros == 0 || zeros == std::string_view::npos) return false;
    text.remove_prefix(zeros);
  }
  return text == "Z" || text == "+00:00" || text == "-00:00";
}

}  // namespace

base::Result<WorkflowTime> WorkflowTime::Parse(std::string_view text) {
  if (isZeroText(text)) return WorkflowTime();
  auto parsed = base::ParseRFC3339(text);
  if (!parsed) return base::Fail(parsed.error());
  // A zero offset in any spelling, "Z", "+00:00" or "-00:00", gets "UTC", so Display ends "+0000
  // UTC". Any other offset gets an empty name, which the tests show as "+0100 +0100".
  parsed->abbrev = parsed->offset == std::chrono::seconds::zero() ? "UTC" : "";
  return WorkflowTime(std::move(*parsed));
}

std::string WorkflowTime::RFC3339Nano() const {
  return zoned_ ? base::FormatRFC3339Nano(*zoned_) : std::string(kZeroRFC3339);
}

std::string WorkflowTime::RFC3339() const {
  return zoned_ ? base::FormatRFC3339(*zoned_) : std::string(kZeroRFC3339);
}

std::string WorkflowTime::Display() const {
  return zoned_ ? base::FormatDisplay(*zoned_) : std::string(kZeroDisplay);
}

}  // namespace vellord::quarn

base::Status base::json::Codec<vellord::quarn::WorkflowTime>::Read(
    const base::json::Value& v, vellord::quarn::WorkflowTime& out) {
  // Only a JSON string can hold a time. Any other kind fails with a mismatch error under kName.
  if (!v.is_string()) return base::Fail(base::json::MismatchError(v, kName));
  auto t = vellord::quarn::WorkflowTime::Parse(v.get_ref<const std::string&>());
  if (!t) return base::Fail(t.error());
  out = std::move(*t);
  return base::Ok();
}

base::json::Value base::json::Codec<vellord::quarn::WorkflowTime>::Write(
    const vellord::quarn::WorkflowTime& t) {
  return base::json::Value(t.RFC3339Nano());
}
