// A small HTTP server on loopback for the tests of the web client and the web-backed
// commands: routes by path serve fixture pages, every request is recorded raw (request
// line, headers in the order they came, body), and a route can answer with headers
// and then stall until the server stops. Header only: used by the tests alone.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include "loopback.h"  // closed_port

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hs::test {

struct HttpRequest {
  std::string request_line;  // "GET /a?b HTTP/1.1"
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::string path() const { return target.substr(0, target.find('?')); }
  std::string query() const {
    size_t q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
  }
  // First header of that name (ASCII case ignored); "" when absent.
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
  }
  // Header lines "Name: value" in arrival order.
  std::vector<std::string> header_lines() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) out.push_back(k + ": " + v);
    return out;
  }
};

struct HttpReply {
  int status = 200;
  std::vector<std::string> headers;  // extra lines, e.g. "Set-Cookie: a=1"
  std::string body;
  bool stall = false;  // send the head (announcing the body) and then nothing
};

class FixtureServer {
 public:
  using Route = std::function<HttpReply(const HttpRequest&)>;

  FixtureServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~FixtureServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    accept_thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  // Serves every path that has no route of its own.
  void fallback(Route r) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(r);
  }
  // A route that always serves the same page.
  void page(const std::string& path, std::string body, int status = 200) {
    route(path, [body = std::move(body), status](const HttpRequest&) {
      return HttpReply{status, {}, body};
    });
  }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<HttpRequest> requests_to(const std::string& path) const {
    std::vector<HttpRequest> out;
    for (auto& r : requests())
      if (r.path() == path) out.push_back(r);
    return out;
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      workers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Reads until `want` bytes or the peer/stop ends it; false when nothing more comes.
  bool read_more(int fd, std::string& buf) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, 5000) <= 0) return false;
      if (fds[1].revents) return false;
      char tmp[4096];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
  }

  static bool send_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    std::string buf;
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(fd, buf)) return;
      if (buf[0] < 'A' || buf[0] > 'Z') return;  // not HTTP (a TLS hello): hang up at once
    }
    HttpRequest req;
    std::string head = buf.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    req.request_line = head.substr(0, line_end);
    size_t s1 = req.request_line.find(' '), s2 = req.request_line.rfind(' ');
    req.method = req.request_line.substr(0, s1);
    req.target = req.request_line.substr(s1 + 1, s2 - s1 - 1);
    req.version = req.request_line.substr(s2 + 1);
    size_t content_length = 0;
    for (size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
         pos < head.size();) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (strcasecmp(name.c_str(), "Content-Length") == 0) content_length = std::stoul(value);
      req.headers.emplace_back(name, value);
      pos = end + 2;
    }
    buf.erase(0, head_end + 4);
    while (buf.size() < content_length)
      if (!read_more(fd, buf)) return;
    req.body = buf.substr(0, content_length);

    Route r;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      auto it = routes_.find(req.path());
      r = it != routes_.end() ? it->second : fallback_;
    }
    HttpReply reply = r ? r(req) : HttpReply{404, {}, "<html>no such page</html>"};
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Fixture\r\n";
    for (const auto& h : reply.headers) out += h + "\r\n";
    out +=
        "Content-Length: " + std::to_string(reply.body.size() + (reply.stall ? 1000 : 0)) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (reply.stall) {
      send_all(fd, out);
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_; });
      return;
    }
    if (req.method != "HEAD") out += reply.body;
    send_all(fd, out);
  }

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  Route fallback_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
};

}  // namespace hs::test
