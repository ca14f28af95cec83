/*
 * Turns the exception being handled into an error: bad_alloc as "out of memory", others by what()
 * or a fixed text.
 */
#include "vellord/script/guard.h"

#include <new>
#include <string>

namespace vellord::script {

base::Error CaughtError() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return base::Error("out of memory");
  } catch (const std::exception& e) {
    return base::Error(e.what());
  } catch (...) {
    return base::Error("unknown exception");
  }
}

}  // namespace vellord::script
