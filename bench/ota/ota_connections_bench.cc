// Mode "ota"'s device server holding idle connections: its resident size with 2,000 devices
// connected that have not finished their request head, against the same server with none,
// measured in one run. Each connection has a thread of its own, so this is what slow devices
// cost in memory.
//
//   build/bench/ota_connections_bench

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "bench/resident.h"
#include "tests/support/wait.h"
#include "tessard/ota/controller/web_server.h"

namespace {

constexpr int kConnections = 2000;

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int fail(const std::string& why) {
  fmt::print(stderr, "ota_connections_bench: {}\n", why);
  return 1;
}

}  // namespace

int main() {
  // The idle connections are measured well within the server's 5 s read time-out, before any
  // of them ends.
  tessard::ota::WebServer server;
  server.Add("GET", "/check", [](const httplib::Request&, httplib::Response& res,
                                 const tessard::ota::PathParams&) -> tessard::ota::HandlerResult {
    res.set_content(R"({"path":""})", "application/json");
    return {};
  });
  auto port = server.Bind("127.0.0.1:0");
  if (!port) return fail(port.error().Text());
  std::thread serving([&] { server.Serve(); });

  // The baseline: the server up, one request served, nobody connected.
  if (const int fd = connectTo(*port); fd >= 0) {
    const std::string request = "GET /check HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[512];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = bench::ResidentMiB(::getpid());

  std::vector<int> idle;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = connectTo(*port);
    if (fd < 0) break;
    (void)::send(fd, "GET /check HTTP/1.1\r\n", 21, MSG_NOSIGNAL);  // a head still to come
    idle.push_back(fd);
  }
  // Every connection's thread has started.
  const bool allOpen =
      test_support::WaitUntil([&] { return server.OpenConnections() >= idle.size(); });
  const auto with = bench::ResidentMiB(::getpid());
  for (const int fd : idle) ::close(fd);
  server.Stop();
  serving.join();

  if (static_cast<int>(idle.size()) != kConnections) {
    return fail(fmt::format("only {} of {} connections were made", idle.size(), kConnections));
  }
  if (!allOpen) return fail("the server did not take every connection");
  if (!before || !with) return fail("the resident size could not be read");
  fmt::print("OTA/idle connections on {}:\n", bench::ProcessorName());
  fmt::print("  resident with none {:.1f} MiB, with {} {:.1f} MiB: vs_none {:.2f}, {:.1f} KiB "
             "per connection\n",
             *before, kConnections, *with, *with / *before,
             (*with - *before) * 1024 / kConnections);
  return 0;
}
