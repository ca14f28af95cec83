#pragma once

// The envelope of every answer of the platform's IoT service that carries data, and the
// page of every list answer (base/json/platform_envelope.h). Success is the HTTP status
// alone; "rc", "rm" and "src" are read and never looked at.

#include "base/json/platform_envelope.h"

namespace tessard::dto {

struct GenericResultStruct : base::json::PlatformResult {};

// One page of a list answer; `List` holds the page's records.
struct PaginationList : base::json::PlatformPage {};

}  // namespace tessard::dto
