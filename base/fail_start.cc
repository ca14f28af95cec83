#include "base/fail_start.h"

#include <cstdio>

#include <fmt/format.h>

namespace base {

int FailStart(std::string_view message) {
  fmt::print(stderr, "{}\n", message);
  return 2;
}

}  // namespace base
