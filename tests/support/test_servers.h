// Servers on loopback for the tests of this folder: an HTTP server (cpp-httplib)
// that records every request, and a raw TCP listener that answers one connection
// with canned bytes or not at all. Header only: used by the tests alone.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hs::test {

struct SeenRequest {
  std::string method, target;
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  size_t count(const std::string& name) const { return headers.count(name); }
};

class LocalHttpServer {
 public:
  LocalHttpServer() {
    // Recorded before routing, so a request is on record before its answer leaves.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.target, req.headers, req.body});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // Until the loop runs, stop() would not reach it; wait for it, bounded.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  ~LocalHttpServer() {
    server.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : seen()) out.push_back(r.target);
    return out;
  }

  httplib::Server server;
  int port = 0;

 private:
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

// Listens on loopback; with a reply, answers the first connection with it after
// reading the request head, then closes; without one, never accepts.
class RawServer {
 public:
  explicit RawServer(std::optional<std::string> reply) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    if (reply) thread_ = std::thread([this, r = *reply] { serve(r); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }
  int port = 0;

 private:
  void serve(const std::string& reply) {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<size_t>(n));
    }
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  int fd_ = -1;
  std::thread thread_;
  std::string request_;
};

}  // namespace hs::test
