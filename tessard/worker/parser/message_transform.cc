/*
 * Supplies the in-process step source for a jq run and the loop that takes steps from any source
 * until one output is stored. stepsOf turns each runner output into a step, preparing values
 * against the payload and bitmask. storeFirstOutput checks each prepared output and hands its text
 * to the store callback.
 */
#include "tessard/worker/parser/message_transform.h"

namespace tessard::worker {

const base::Error& FailedParseMessage() {
  // A function-local static, built once, whose reference every failure path returns or wraps.
  static const base::Error kFailed("failed parse message");
  return kFailed;
}

std::function<jq::Step()> stepsOf(jq::Run& run, const base::json::Value& payload,
                                  const dto::BitMask* bitmask) {
  return [&run, &payload, bitmask] {
    jq::Output out = run.Next();
    switch (out.kind) {
      case jq::Output::kValue:
        return jq::Step{jq::Step::kOutput,
                       alarm::prepareOutput(std::move(out.value), payload, bitmask),
                       {}};
      case jq::Output::kError:
        return jq::Step{jq::Step::kError, {}, std::move(out.error)};
      default:
        return jq::Step{};
    }
  };
}

base::Status storeFirstOutput(const std::function<jq::Step()>& next, bool hasMeta,
                              const base::log::Logger& log,
                              const std::function<bool(const std::string& json)>& store) {
  using Ready = alarm::ReadyOutput;
  for (jq::Step step = next();; step = next()) {
    switch (step.kind) {
      case jq::Step::kEnd:
        return base::Fail(FailedParseMessage());
      case jq::Step::kError:
        log.Error("JQ parsed an error. [{}]", step.error);
        return base::Fail(FailedParseMessage());
      case jq::Step::kAbort:
        // An abort keeps the runner's text as the cause under the shared message.
        return base::Fail(FailedParseMessage().Own(), base::Error(step.error));
      case jq::Step::kOutput:
        break;
    }
    const Ready& ready = step.output;
    if (ready.kind == Ready::kNotObject) {
      return base::Fail(FailedParseMessage().Own(), base::Error("jq output is not an object"));
    }
    if (!hasMeta) log.Warn("No meta device definition found");
    // Digital flags are logged before the bad-flags check, so they appear even when that output
    // then fails.
    if (ready.digital) log.Debug("Digital alarms: {}", *ready.digital);
    if (ready.kind == Ready::kBadFlags) {
      return base::Fail(FailedParseMessage().Own(), base::Error(ready.text));
    }
    if (ready.analogue) log.Debug("Analogue alarms: {}", *ready.analogue);
    if (ready.kind == Ready::kUnwritable) {
      log.Error("Failed to marshal JSON. {}", ready.text);
      // An unwritable output is skipped and the next step is pulled.
      continue;
    }
    if (store(ready.text)) return base::Ok();
  }
}

}  // namespace tessard::worker
