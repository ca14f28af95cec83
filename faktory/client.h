#pragma once

// faktory::Client: one connection to the job server, past its handshake.
//
//   auto address = faktory::AddressFromEnvironment();
//   auto client = faktory::Client::dial({.address = *address});
//   if (!client) return base::Fail("failed connect", client.error());
//   auto st = (*client)->push(job);
//   (*client)->close();
//
// Results: a server's error reply becomes an error whose text is the server's code and
// text ("ERR jobs must have a reasonable jid parameter") and leaves the connection usable;
// serverError() then holds the reply. A network or protocol failure (refused, cut, timed
// out, a reply that is not RESP) is an error naming "host:port", and marks the connection
// broken: every later call fails at once and a pool throws it away. No error text holds the
// password.
//
// A consumer connection (options.identity set) says HELLO with the process's wid, host
// name, pid and labels and may BEAT; a producer connection (no identity) sends none of
// them and never beats.
//
// Thread safety: a Client is used by one thread at a time (a command and its reply are one
// exchange on the stream); share connections through faktory::Pool.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "faktory/address.h"
#include "faktory/job.h"
#include "faktory/resp.h"
#include "faktory/transport.h"

namespace faktory {

// Who a consumer connection speaks for. All connections of one process carry the same.
struct Identity {
  std::string wid{};
  std::string hostname{};
  std::int64_t pid = 0;
  std::vector<std::string> labels{};
};

// The process's identity: one random wid per process (made once, thread-safe), the host
// name and pid, and `labels`.
[[nodiscard]] Identity ProcessIdentity(std::vector<std::string> labels);

struct ClientOptions {
  Address address{};
  std::optional<Identity> identity{};  // set: a consumer connection
  // Read and write limits stay above the 2 s a FETCH may block.
  TransportOptions transport{};
};

// The most lines of a failure's backtrace the server keeps.
inline constexpr std::size_t kMaxBacktrace = 50;

// What a FAIL reports. The client cuts `message` to 1000 bytes at a character boundary and
// `backtrace` to kMaxBacktrace lines, as the server would cut them anyway.
struct FailReport {
  std::string jid{};
  std::string errtype{};
  std::string message{};
  std::vector<std::string> backtrace{};
};

// The process state the server answers a BEAT with.
enum class ServerState { kRunning, kQuiet, kTerminate };

class Client {
 public:
  // Dials and completes the handshake. "server requires a password" when the server asks
  // for one and the address has none.
  [[nodiscard]] static base::Result<std::unique_ptr<Client>> dial(const ClientOptions& options);

  // Closes the socket without END (close() is the polite way).
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] base::Status push(const Job& job);
  // The next job of the first listed queue that has one, in that strict order; nullopt when
  // none came within the server's wait (about 2 s). A payload that is not a valid job comes
  // back as a FetchedJob whose `job` is the error (the connection stays usable).
  [[nodiscard]] base::Result<std::optional<FetchedJob>> fetch(
      const std::vector<std::string>& queues);
  [[nodiscard]] base::Status ack(std::string_view jid);
  [[nodiscard]] base::Status fail(const FailReport& report);
  // BEAT with the identity's wid; `current_state` "quiet" or "terminate" once the process is
  // in that state, else empty. The reply may come as a bulk or a simple string.
  [[nodiscard]] base::Result<ServerState> beat(std::string_view current_state = {},
                                               std::int64_t rss_kb = 0);
  [[nodiscard]] base::Result<nlohmann::json> info();
  [[nodiscard]] base::Status flush();
  // END, without waiting for a reply, then closes. Idempotent.
  void close();

  [[nodiscard]] bool broken() const { return broken_; }
  // Marks the connection broken when the server closed it while it was idle; for pools,
  // before they hand out an idle connection.
  bool checkIdle();
  // The error reply of the last command, if it got one.
  [[nodiscard]] const std::optional<Reply>& serverError() const { return server_error_; }
  [[nodiscard]] const ClientOptions& options() const { return options_; }

 private:
  Client(ClientOptions options, std::unique_ptr<Transport> transport);
  base::Status handshake();
  // Sends one command and reads its reply; error replies are returned as replies.
  base::Result<Reply> exchange(std::string_view verb, std::string_view payload);
  base::Result<Reply> readReply();
  // The reply as success: +OK, or an error for an error reply or anything else.
  base::Status expectOk(std::string_view verb, const base::Result<Reply>& reply);
  base::Error brokenBy(base::Error e);
  base::Error serverFailure(const Reply& reply);

  ClientOptions options_;
  std::unique_ptr<Transport> transport_;  // null once closed
  std::string host_port_;
  RespReader reader_;
  bool broken_ = false;
  std::optional<Reply> server_error_;
};

}  // namespace faktory
