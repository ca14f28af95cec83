/*
 * Serves the runner's side of the frame protocol. A loop reads frames: kRun starts a new run,
 * kNext advances the current one, and any other kind or a failure ends the loop with 1. A run
 * takes its compiled program from the cache, parses the payload and bitmask, and runs the program
 * on the message input. Its kCompiled answer is sent at once or held to share one write with the
 * first output. Each output passes through prepareOutput and leaves as kValue, kFlagged,
 * kUnusable, kError or kEnd; an error or end drops the run and its program.
 */
#include "tessard/worker/jq/runner/serve.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "base/json/read.h"
#include "tessard/worker/alarm/ready_output.h"
#include "tessard/worker/jq/cache.h"
#include "tessard/worker/jq/frame.h"
#include "tessard/worker/jq/message_input.h"

namespace tessard::worker::jq {
namespace {

class Server {
 public:
  explicit Server(int fd) : fd_(fd), cache_(256, 1) {}

  int serve() {
    for (;;) {
      auto frame = ReadFrame(fd_, kMaxFramePayload);
      if (!frame) return frame.error().Own() == "connection closed" ? 0 : 1;
      base::Status answered = base::Ok();
      if (frame->kind == FrameKind::kRun) {
        answered = run(frame->payload);
      } else if (frame->kind == FrameKind::kNext) {
        answered = next();
      } else {
        return 1;
      }
      if (!answered) return 1;
    }
  }

 private:
  base::Status run(std::string_view request) {
    // The run is dropped before the program it runs on, because the Run refers to that program's
    // state.
    run_.reset();
    program_.reset();
    held_.clear();
    auto parts = SplitRunRequest(request);
    if (!parts) return base::Fail(parts.error());
    program_.emplace(cache_.Get(parts->program));
    // The kCompiled payload is one byte holding the CompileKind value, followed by the messages; a
    // parse error gives byte 1 and then its text.
    std::string compiled(1, static_cast<char>(program_->kind));
    compiled += program_->messages;
    // Without a payload the request only compiles; a failed compile also ends here, so no run is
    // kept.
    if (program_->kind != CompileKind::kOk || parts->payloadJson.empty()) {
      program_.reset();
      return send(FrameKind::kCompiled, compiled);
    }
    if (parts->compiledFirst) {
      if (auto sent = send(FrameKind::kCompiled, compiled); !sent) return sent;
    } else {
      held_ = EncodeFrame(FrameKind::kCompiled, compiled);  // goes with the first output
    }
    if (parts->bitmaskJson.empty()) {
      bitmask_.reset();
      bitmaskText_.clear();
    } else if (!bitmask_ || parts->bitmaskJson != bitmaskText_) {
      auto bitmask = base::json::Read<dto::BitMask>(parts->bitmaskJson);
      if (!bitmask) return base::Fail(bitmask.error());
      bitmask_ = std::move(*bitmask);
      bitmaskText_ = parts->bitmaskJson;
    }
    // Read as the worker read it: the bit words come from it exactly as sent.
    auto payload = base::json::Parse(parts->payloadJson);
    if (!payload) return base::Fail(payload.error());
    payload_ = std::move(*payload);
    run_ = std::make_unique<Run>(program_->lease->state(),
                                 MessageInput(payload_, parts->serial, parts->time));
    return next();
  }

  base::Status next() {
    // A kNext with no current run, for example after an end or an error, is answered with kEnd.
    if (!run_) return send(FrameKind::kEnd, "");
    Output out = run_->Next();
    switch (out.kind) {
      case Output::kValue:
        return sendValue(std::move(out.value));
      case Output::kError:
        finish();
        return send(FrameKind::kError, out.error);
      default:
        finish();
        return send(FrameKind::kEnd, "");
    }
  }

  base::Status sendValue(Value value) {
    using Ready = alarm::ReadyOutput;
    Ready ready = alarm::prepareOutput(std::move(value), payload_, bitmask_ ? &*bitmask_ : nullptr);
    // Text longer than kMaxFramePayload is reported as unwritable instead of sent.
    if (ready.kind == Ready::kJson && ready.text.size() > kMaxFramePayload) {
      ready = {Ready::kUnwritable, fmt::format("larger than {} bytes", kMaxFramePayload), {}, {}};
    }
    if (ready.kind != Ready::kJson) {
      return send(FrameKind::kUnusable,
                        std::string(1, static_cast<char>(ready.kind)) + ready.text);
    }
    if (!ready.digital) return send(FrameKind::kValue, ready.text);
    // kFlagged carries the digital and analogue values (0 when there is no analogue value) on a
    // first line, then the JSON text.
    return send(FrameKind::kFlagged,
                      fmt::format("{} {}\n{}", *ready.digital, ready.analogue.value_or(0),
                                  ready.text));
  }

  // Sends a frame, after any held one.
  base::Status send(FrameKind kind, std::string_view payload) {
    if (held_.empty()) return WriteFrame(fd_, kind, payload);
    std::string bytes = std::move(held_);
    held_.clear();
    bytes += EncodeFrame(kind, payload);
    return WriteBytes(fd_, bytes);
  }

  void finish() {
    run_.reset();
    program_.reset();
  }

  const int fd_;
  ProgramCache cache_;
  // The current run and the compiled state it runs on (declared first, so freed last).
  std::optional<ProgramCache::Program> program_;
  std::unique_ptr<Run> run_;
  std::optional<dto::BitMask> bitmask_;  // of the current run
  std::string bitmaskText_;              // what bitmask_ was read from
  std::string held_;                     // a kCompiled frame waiting for the first output
  base::json::Value payload_;            // of the current run
};

}  // namespace

int ServeRuns(int fd) { return Server(fd).serve(); }

}  // namespace tessard::worker::jq
