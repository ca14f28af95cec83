#include "tessard/worker/parser/message_transform.h"

#include "tessard/worker/alarm/alarm_parser.h"

namespace tessard::worker {
namespace {

const base::Error& failedParse() {
  static const base::Error kFailed("failed parse message");
  return kFailed;
}

// Sets the alarm flags of one output that has "update".
base::Status setAlarms(const base::log::Logger& log, const dto::BitMask& bitmask,
                       const base::json::Value& payload, jq::Value& output) {
  jq::Value update = output.get("update");
  // Taken out, so that the flags change the one copy.
  output.set("update", jq::Value());
  auto digital = alarm::digitalInputParser(bitmask).Parse(payload, update);
  if (!digital) return base::Fail(failedParse().Own(), digital.error());
  log.Debug("Digital alarms: {}", *digital);
  auto analogue = alarm::analogueAlarmParser(bitmask).Parse(payload, update);
  if (!analogue) return base::Fail(failedParse().Own(), analogue.error());
  log.Debug("Analogue alarms: {}", *analogue);
  output.set("update", std::move(update));
  return base::Ok();
}

}  // namespace

jq::Value jqInput(const base::json::Value& payload, const std::string& serial, int64_t time) {
  jq::Value meta(jv_object());
  meta.set("serial", jq::String(serial));
  meta.set("time", jq::String(std::to_string(time)));
  jq::Value input(jv_object());
  input.set("meta", std::move(meta));
  input.set("msg", jq::FromJson(payload));
  return input;
}

base::Status storeFirstOutput(jq::State& state, jq::Value input, const base::json::Value& payload,
                              const std::optional<definition::DeviceMeta>& meta,
                              const base::log::Logger& log,
                              const std::function<bool(const std::string& json)>& store) {
  jq::Run run(state, std::move(input));
  for (jq::Output out = run.Next();; out = run.Next()) {
    if (out.kind == jq::Output::kEnd) return base::Fail(failedParse());
    if (out.kind == jq::Output::kError) {
      log.Error("JQ parsed an error. [{}]", out.error);
      return base::Fail(failedParse());
    }
    if (!out.value.isObject()) {
      return base::Fail(failedParse().Own(), base::Error("jq output is not an object"));
    }
    if (!meta) {
      log.Warn("No meta device definition found");
    } else if (out.value.has("update")) {
      if (auto flagged = setAlarms(log, meta->BitMask, payload, out.value); !flagged) {
        return base::Fail(flagged.error());
      }
    }
    auto text = jq::DumpSorted(out.value);
    if (!text) {
      log.Error("Failed to marshal JSON. {}", text.error());
      continue;
    }
    if (store(*text)) return base::Ok();
  }
}

}  // namespace tessard::worker
