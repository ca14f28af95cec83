#pragma once

// One output of a definition's program made ready for the store, where the program runs (in
// the worker, or in a jq runner process, jq/runner): it must be an object; with a bitmask,
// one that has "update" gets its alarm flags (digital "status", then analogue "alert",
// alarm_parser.h); it is written as compact JSON with keys ascending (jq::DumpSorted).
//
//   ReadyOutput ready = prepareOutput(std::move(out.value), payload, &meta.BitMask);
//   if (ready.kind == ReadyOutput::kJson) store(ready.text);
//
// Plain function, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"
#include "tessard/dto/bitmask.h"
#include "tessard/worker/jq/value.h"

namespace tessard::worker::alarm {

struct ReadyOutput {
  enum Kind {
    kJson,        // text: the JSON to store
    kNotObject,   // not an object
    kBadFlags,    // text: the bitmask's shape error ("bitmask: ...")
    kUnwritable,  // text: why it does not write as JSON
  } kind = kJson;
  std::string text;
  // The words the two parsers returned, when the flags were set.
  std::optional<int64_t> digital;
  std::optional<int64_t> analogue;
};

// `bitmask` null: the definition has no metadata, and no flags are set.
[[nodiscard]] ReadyOutput prepareOutput(jq::Value output, const base::json::Value& payload,
                                        const dto::BitMask* bitmask);

}  // namespace tessard::worker::alarm
