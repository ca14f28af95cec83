#include "faktory/job_context.h"

namespace faktory {

const nlohmann::json& JobContext::custom() const {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  return job_.custom.is_object() ? job_.custom : kEmpty;
}

base::Status JobContext::withConnection(const std::function<base::Status(Client&)>& fn) {
  auto lease = pool_.borrow();
  if (!lease) return base::Fail(lease.error());
  return fn(**lease);
}

}  // namespace faktory
