#pragma once

// JobContext: what a handler gets besides the job's arguments: the running job's jid, type
// and custom values, the worker's stop request, and a connection lent from the worker's
// own pool for a follow-up push.
//
//   base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) {
//     return ctx.withConnection([&](faktory::Client& c) { return c.push(next); });
//   }
//
// A JobContext lives for one handler call, on the handler's thread; the references it
// holds belong to the worker manager and outlive the call.

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "faktory/client.h"
#include "faktory/job.h"
#include "faktory/pool.h"

namespace faktory {

class JobContext {
 public:
  JobContext(const Job& job, Pool& pool, const std::atomic<bool>& stop)
      : job_(job), pool_(pool), stop_(stop) {}

  [[nodiscard]] const std::string& jid() const { return job_.jid; }
  [[nodiscard]] const std::string& jobType() const { return job_.jobtype; }
  // The job's custom object; an empty object when it has none.
  [[nodiscard]] const nlohmann::json& custom() const;
  // True once the worker's shutdown time-out has passed: finish or give up soon.
  [[nodiscard]] bool stopRequested() const { return stop_.load(); }

  // Calls `fn` with a connection of the worker's pool, one that no other thread is using,
  // and returns it to the pool afterwards, also when `fn` throws. A connection that
  // cannot be had is an error; what `fn` returns is passed on unchanged.
  base::Status withConnection(const std::function<base::Status(Client&)>& fn);

 private:
  const Job& job_;
  Pool& pool_;
  const std::atomic<bool>& stop_;
};

}  // namespace faktory
