/*
 * Turns one program output into the text to store, flagging its "update" member when a bitmask is
 * given, and reports through Kind which step stopped it.
 */
#include "tessard/worker/alarm/ready_output.h"

#include "tessard/worker/alarm/alarm_parser.h"

namespace tessard::worker::alarm {

ReadyOutput prepareOutput(jq::Value output, const base::json::Value& payload,
                          const dto::BitMask* bitmask) {
  ReadyOutput ready;
  if (!output.isObject()) {
    ready.kind = ReadyOutput::kNotObject;
    return ready;
  }
  // Without "update" no parser runs, so digital and analogue stay empty even when a bitmask is
  // given.
  if (bitmask != nullptr && output.has("update")) {
    jq::Value update = output.get("update");
    // Taken out, so that the flags change the one copy.
    output.set("update", jq::Value());
    auto digital = digitalInputParser(*bitmask).Parse(payload, update);
    // On a flag error the output is dropped and only the error text is returned.
    if (!digital) return {ReadyOutput::kBadFlags, digital.error().Text(), {}, {}};
    auto analogue = analogueAlarmParser(*bitmask).Parse(payload, update);
    // The analogue failure still reports the digital word already read.
    if (!analogue) return {ReadyOutput::kBadFlags, analogue.error().Text(), *digital, {}};
    output.set("update", std::move(update));
    ready.digital = *digital;
    ready.analogue = *analogue;
  }
  auto text = jq::DumpSorted(output);
  if (!text) {
    ready.kind = ReadyOutput::kUnwritable;
    ready.text = text.error().Text();
    return ready;
  }
  ready.text = std::move(*text);
  return ready;
}

}  // namespace tessard::worker::alarm
