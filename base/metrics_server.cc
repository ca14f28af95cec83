#include "base/metrics_server.h"

#include <chrono>
#include <string>

#include <httplib.h>

#include "base/listen_address.h"

namespace base {
namespace {

// A metrics scrape is small and rare: two threads, short idle connections and no bodies.
constexpr std::size_t kServerThreads = 2;
constexpr time_t kKeepAliveSeconds = 1;
constexpr std::size_t kMaxRequestBody = 64 * 1024;

}  // namespace

Result<std::unique_ptr<MetricsServer>> MetricsServer::Start(std::string_view address,
                                                            const MetricsRegistry& registry) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  server->set_payload_max_length(kMaxRequestBody);
  server->Get("/metrics", [&registry](const httplib::Request&, httplib::Response& res) {
    res.set_content(registry.Render(), std::string(kMetricsContentType));
  });

  auto port = BindServer(*server, address);
  if (!port) return Fail(port.error());

  std::unique_ptr<MetricsServer> running(new MetricsServer(std::move(server), *port));
  // Wait until the loop runs, so that a destructor called at once finds a server to stop.
  while (!running->server_->is_running() && !running->finished_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return running;
}

MetricsServer::MetricsServer(std::unique_ptr<httplib::Server> server, int port)
    : server_(std::move(server)), port_(port) {
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    finished_.store(true);
  });
}

MetricsServer::~MetricsServer() {
  server_->stop();
  thread_.join();
}

}  // namespace base
