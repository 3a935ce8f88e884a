// Servers on loopback for the tests of this folder: an HTTP server (cpp-httplib)
// that records every request, a raw TCP listener that answers one connection with
// canned bytes or not at all, and one that answers with a body trickling in small
// pieces; and the Qt event loop the transfers run on, run until a condition holds.
// Header only: used by the tests alone.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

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
  // On loopback; or on another address of this machine, for tests of what may leave it.
  explicit LocalHttpServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
    // Recorded before routing, so a request is on record before its answer leaves.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.target, req.headers, req.body});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port = server.bind_to_any_port(host_);
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // Until the loop runs, stop() would not reach it; wait for it, bounded.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
  ~LocalHttpServer() {
    server.stop();
    thread_.join();
  }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port); }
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
  std::string host_;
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
    port = listen_on_loopback(fd_, 4);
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

// Answers every connection with a 200 whose body of `total` bytes comes `piece` bytes
// at a time, one piece every `every`, until the client goes or the body is sent.
class TricklingServer {
 public:
  TricklingServer(size_t total, size_t piece, std::chrono::milliseconds every)
      : total_(total), piece_(piece), every_(every) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    port = listen_on_loopback(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~TricklingServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/slow.zip") const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  int port = 0;
  std::atomic<size_t> sent{0};

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total_) + "\r\n\r\n";
      bool open = ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) > 0;
      for (size_t done = 0; open && !stop_ && done < total_; done += piece_) {
        std::this_thread::sleep_for(every_);
        const std::string bytes(std::min(piece_, total_ - done), 'z');
        open = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
        if (open) sent += bytes.size();
      }
      ::close(c);
    }
  }
  size_t total_, piece_;
  std::chrono::milliseconds every_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The application object of the test program, made at the first call.
inline QCoreApplication& test_application() {
  static int argc = 1;
  static char name[] = "update_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until `done` holds, for at most `bound`; whether it came to hold.
inline bool run_loop_until(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  test_application();
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace hs::test
