#pragma once

// What the device API's tests share: a WebServer served on 127.0.0.1 at a free port from a
// thread of its own, a client for it, and a raw exchange for requests httplib's client
// cannot send (a POST without Content-Length, two requests on one connection). Tests only.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tessard/ota/controller/web_server.h"

namespace tessard::ota::testing {

class Serving {
 public:
  // Binds `server`; serve with Start once its routes are in.
  explicit Serving(WebServer& server) : server_(server) {}
  ~Serving() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  void Start() {
    auto port = server_.Bind("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().Text();
    port_ = *port;
    thread_ = std::thread([this] { server_.Serve(); });
  }
  [[nodiscard]] int Port() const { return port_; }

  [[nodiscard]] httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(10));
    client.set_url_encode(false);  // targets go out as the tests write them
    return client;
  }

  // Sends `text` on a new connection and reads until the server closes it, or until nothing
  // came for `quiet`.
  [[nodiscard]] std::string Raw(const std::string& text,
                                std::chrono::seconds quiet = std::chrono::seconds(3)) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{.tv_sec = quiet.count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, n);
    }
    ::close(fd);
    return got;
  }

 private:
  WebServer& server_;
  int port_ = 0;
  std::thread thread_;
};

// One connection, for requests in turn: each Exchange sends a request and reads one answer
// (its head and a body of Content-Length bytes).
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~RawConnection() { ::close(fd_); }

  std::string Exchange(const std::string& request) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return "";
    }
    std::string got;
    char c;
    while (!got.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) got += c;
    std::size_t length = 0;
    const std::size_t at = got.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(got.substr(at + 16));
    std::string body(length, '\0');
    std::size_t have = 0;
    while (have < length) {
      const ssize_t n = ::recv(fd_, body.data() + have, length - have, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    return got + body.substr(0, have);
  }

 private:
  int fd_;
};

}  // namespace tessard::ota::testing
