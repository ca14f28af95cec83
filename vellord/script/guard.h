#pragma once

// No C++ exception may cross from the script objects and the module functions into the
// interpreter: these run an operation and turn what it throws into an error value, or into a
// fixed answer where the operation cannot fail.

#include <exception>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace vellord::script {

// The error value of what was thrown; call it inside a catch block only.
[[nodiscard]] base::Error CaughtError();

// `f()`, or `fallback` when it throws.
template <class F>
[[nodiscard]] std::invoke_result_t<F> Guarded(F&& f, std::invoke_result_t<F> fallback) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return fallback;
  }
}

// `f()` (a base::Result or base::Status), or the error of what it throws.
template <class F>
[[nodiscard]] std::invoke_result_t<F> GuardedResult(F&& f) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return base::Fail(CaughtError());
  }
}

}  // namespace vellord::script
