#pragma once

// ILoginProvider: the credential of one pool. The pool's workers call Login under the pool's
// authLock, one login at a time; they call Authenticated, Unauthorized and UpdateRequest
// without that lock, from any worker, also while another worker is inside Login. So every
// implementation guards its credential itself (see Credential) and all four operations are
// thread-safe. A provider belongs to one pool and lives at least as long as it.

#include <string_view>

#include "base/http/request.h"

namespace plexo {

class ILoginProvider {
 public:
  virtual ~ILoginProvider() = default;
  // True while a credential is held.
  [[nodiscard]] virtual bool Authenticated() const = 0;
  // Obtains a credential from the account, replacing any held; true on success. The pool
  // does not look at the result.
  virtual bool Login(std::string_view username, std::string_view password) = 0;
  // Drops the credential, after the service answered 401.
  virtual void Unauthorized() = 0;
  // Appends the credential headers to a request being built, whatever their values, empty
  // ones included; never replaces a header.
  virtual void UpdateRequest(base::http::Request& request) const = 0;
};

}  // namespace plexo
