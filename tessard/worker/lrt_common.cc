/*
 * Shared steps of the schedule-link jobs. parse reads [kind, id, user] from the job arguments,
 * walkPages fetches pages of kLinkPageSize and hands each to a handler, and runLinkJob chains the
 * two, choosing the fetch and completion calls by LinkOwner and completing only after every page
 * was handled. goValueText and goFloat print decoded JSON the way Go's %v does.
 */
#include "tessard/worker/lrt_common.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "base/log.h"
#include "tessard/worker/common/faktory_worker_service.h"

namespace tessard::worker {
namespace {

// The number as an int64, truncated toward zero; none for anything else.
std::optional<int64_t> wholeNumber(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    // Non-negative integers may be stored as unsigned; those above INT64_MAX would wrap in
    // get<int64_t>, so they give none.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
  if (!v.is_number_float()) return std::nullopt;
  // Truncation toward zero: 12.9 gives 12 and -3.7 gives -3; NaN and infinities stay non-finite
  // and are refused below.
  const double d = std::trunc(v.get<double>());
  // 2^63 itself is out of range; every double below it converts exactly.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(d);
}

// A float64 as Go's %v writes it (%g with the shortest digits): exponent form below 1e-4
// and from 1e+06 up.
std::string goFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char text[400];  // the longest fixed form of a double is 326 characters
  // Without a precision, to_chars writes the shortest digits that read back exactly, e.g. 1e6 as
  // "1e+06" and 12.9 as "1.29e+01"; only the exponent after 'e' is used to pick the form.
  const auto scientific = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
  const std::string exp_form(text, scientific.ptr);
  const int exponent = std::stoi(exp_form.substr(exp_form.find('e') + 1));
  if (exponent < -4 || exponent >= 6) return exp_form;
  // Also the shortest digits: 0.5 gives "0.5" and 123456 gives "123456", while 1e-5 has exponent
  // -5 and keeps "1e-05".
  const auto fixed = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed);
  return std::string(text, fixed.ptr);
}

const nlohmann::json& argument(const nlohmann::json& args, std::size_t i) {
  // A missing position, or arguments that are not a list, read as this null, so they are reported
  // as the wrong type for that position; it is static so the returned reference outlives the call.
  static const nlohmann::json missing;
  return args.is_array() && i < args.size() ? args[i] : missing;
}

}  // namespace

base::Result<ScheduleArguments> parse(const nlohmann::json& args) {
  const auto log = base::log::Logger();
  // Checks run in the order kind, id, user, so only the first wrong argument is logged and
  // returned; an empty list fails on the type.
  const nlohmann::json& kind = argument(args, 0);
  if (!kind.is_string()) {
    log.Error("Job type argument incorrect");
    return base::Fail(ErrorWorkerArgument{"type", "string"}.Error());
  }
  const auto id = wholeNumber(argument(args, 1));
  if (!id) {
    log.Error("Schedule id argument incorrect");
    return base::Fail(ErrorWorkerArgument{"scheduleId", "int"}.Error());
  }
  const nlohmann::json& user = argument(args, 2);
  if (!user.is_string()) {
    log.Error("User id argument incorrect");
    return base::Fail(ErrorWorkerArgument{"userId", "string"}.Error());
  }
  ScheduleArguments out{kind.get<std::string>(), *id, user.get<std::string>()};
  log.Debug("scheduleArguments type {} on schedule {} requested by {}", out.kind, out.id,
            out.userId);
  return out;
}

base::Status walkPages(const PageFetch& fetch, const PageHandler& handle) {
  // The loop ends only on a short page or an error. For 250 links the fetches are at 0, 100 and
  // 200, and 50 < 100 stops; exactly 100 links need a second, empty fetch at 100, which is still
  // handed to the handler.
  for (int64_t offset = 0;; offset += kLinkPageSize) {
    auto page = fetch(offset, kLinkPageSize);
    if (!page) return base::Fail(page.error());
    // A failing handler stops the walk before the next fetch, so later pages are never asked for.
    if (auto handled = handle(*page); !handled) return handled;
    if (static_cast<int64_t>(page->size()) < kLinkPageSize) return base::Ok();
  }
}

base::Status runLinkJob(const nlohmann::json& args, const quarn::IQuarnService& platform,
                        LinkOwner owner, const LinkHandler& handle) {
  auto request = parse(args);
  if (!request) return base::Fail(request.error());
  const int64_t id = request->id;
  // Both lambdas capture by reference and live only within this call; the owner and id stay fixed
  // for the whole walk.
  auto walked = walkPages(
      [&](int64_t offset, int64_t limit) {
        return owner == LinkOwner::kSchedule
                   ? platform.FindPendingOtaSchedulesBySchedule(id, offset, limit)
                   : platform.FindPendingOtaSchedulesByFirmware(id, offset, limit);
      },
      [&](const LinkPage& page) { return handle(*request, page); });
  // A failed fetch or handler returns here, so the task is completed only after every page was
  // handled; the completion result is discarded and Ok returned.
  if (!walked) return walked;
  if (owner == LinkOwner::kSchedule) {
    (void)platform.CompleteScheduleTask(id);
  } else {
    (void)platform.CompleteFirmwareTask(id);
  }
  return base::Ok();
}

std::vector<int64_t> linkIds(const LinkPage& page) {
  std::vector<int64_t> ids;
  ids.reserve(page.size());
  for (const dto::ScheduleOtaLink& link : page) ids.push_back(link.Id);
  return ids;
}

// E.g. ["delete", 4, "u1"] gives "[delete 4 u1]" and {"b":1,"a":"x"} gives "map[a:x b:1]", the
// keys sorted through std::map; binary and discarded values give "".
std::string goValueText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Go reads every JSON number as a float64.
      return goFloat(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        out += goValueText(value[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::map<std::string, const nlohmann::json*> sorted;
      for (const auto& item : value.items()) sorted.emplace(item.key(), &item.value());
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : sorted) {
        if (!first) out += ' ';
        first = false;
        out += key + ":" + goValueText(*item);
      }
      return out + "]";
    }
    default:
      return "";
  }
}

}  // namespace tessard::worker
