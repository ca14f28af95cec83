#pragma once

// faktory::Pool: connections to one job server, shared by threads.
//
//   faktory::Pool pool(options, /*max_idle=*/12);
//   auto lease = pool.borrow();
//   if (!lease) return base::Fail("failed connect", lease.error());
//   auto st = (*lease)->push(job);
//   // the lease returns the connection when it goes out of scope, also on an exception
//
// Borrowing takes an idle connection or dials a new one (the number open at once is not
// bounded; `max_idle` bounds how many wait idle). Returning keeps a usable connection idle
// while fewer than `max_idle` are, and closes it (END) otherwise; a broken connection is
// always closed instead of kept, so the next borrow dials again. An error reply does not
// break a connection.
//
// Thread safety: borrow(), idle() and closeIdle() may be called from any thread. A Lease
// belongs to the thread that holds it and must not outlive its pool.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "faktory/client.h"

namespace faktory {

class Pool {
 public:
  // Makes a connection; tests count or fail dials through it.
  using Dialer = std::function<base::Result<std::unique_ptr<Client>>(const ClientOptions&)>;

  Pool(ClientOptions options, std::size_t max_idle, Dialer dialer = {});
  ~Pool();  // closeIdle()
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), client_(std::move(other.client_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Client& operator*() const { return *client_; }
    Client* operator->() const { return client_.get(); }

   private:
    friend class Pool;
    Lease(Pool* pool, std::unique_ptr<Client> client) : pool_(pool), client_(std::move(client)) {}
    Pool* pool_;
    std::unique_ptr<Client> client_;
  };

  [[nodiscard]] base::Result<Lease> borrow();
  [[nodiscard]] std::size_t idle() const;
  // Closes every idle connection with END.
  void closeIdle();
  [[nodiscard]] const ClientOptions& options() const { return options_; }

 private:
  void giveBack(std::unique_ptr<Client> client);

  const ClientOptions options_;
  const std::size_t max_idle_;
  const Dialer dialer_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Client>> idle_;
};

}  // namespace faktory
