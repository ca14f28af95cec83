/*
 * Keeps a mutex-guarded stack of idle Client connections. borrow pops the newest idle one and
 * checks it, dialing a new one when none passes. A Lease hands its connection back through
 * giveBack when destroyed, which keeps it idle while fewer than max_idle_ are, and otherwise
 * closes it.
 */
#include "faktory/pool.h"

namespace faktory {

Pool::Pool(ClientOptions options, std::size_t max_idle, Dialer dialer)
    : options_(std::move(options)),
      max_idle_(max_idle),
      dialer_(dialer ? std::move(dialer) : Dialer(&Client::dial)) {}

Pool::~Pool() { closeIdle(); }

Pool::Lease::~Lease() {
  // A moved-from Lease has a null client_, so each connection is given back once.
  if (client_) pool_->giveBack(std::move(client_));
}

base::Result<Pool::Lease> Pool::borrow() {
  for (;;) {
    std::unique_ptr<Client> client;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      client = std::move(idle_.back());
      idle_.pop_back();
    }
    // checkIdle runs outside the lock; a connection failing it is destroyed at the end of the
    // iteration, and the next idle one is tried before dialing.
    if (client->checkIdle()) return Lease(this, std::move(client));
  }
  // Dial outside the lock: a slow server must not hold up the borrowers of idle ones.
  auto client = dialer_(options_);
  if (!client) return base::Fail(client.error());
  return Lease(this, std::move(*client));
}

void Pool::giveBack(std::unique_ptr<Client> client) {
  if (client->broken()) return;  // destroyed: the socket closes
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(std::move(client));
      return;
    }
  }
  // Closing happens after the lock is released, so ending one connection does not hold up other
  // threads.
  client->close();
}

std::size_t Pool::idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

void Pool::closeIdle() {
  std::vector<std::unique_ptr<Client>> idle;
  {
    std::lock_guard lock(mu_);
    // Swapping under the lock and closing afterwards keeps slow END exchanges out of the critical
    // section.
    idle.swap(idle_);
  }
  for (auto& c : idle) c->close();
}

}  // namespace faktory
