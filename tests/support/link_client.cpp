#include "link_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "link/cipher.h"

namespace hs::test {
namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LinkClient::LinkClient(uint16_t port, Gbk key, const std::string& address) : key_(std::move(key)) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    return;
  }
  fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) close();
}

LinkClient::~LinkClient() { close(); }

void LinkClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LinkClient::send(const Gbk& plaintext) {
  return send_raw(link_encipher(plaintext, key_, random_));
}

bool LinkClient::send_raw(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fd_ >= 0;
}

bool LinkClient::read_some(int timeout_ms) {
  if (fd_ < 0 || closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = 0;
  for (int i = 0; i < busy_polls_ && ready == 0; ++i) ready = ::poll(&p, 1, 0);
  if (ready == 0) ready = ::poll(&p, 1, timeout_ms);
  if (ready <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
    return false;
  }
  for (auto& piece : stream_.feed(std::string_view(buf, static_cast<size_t>(n)), key_, 0))
    if (piece.valid) messages_.push_back(std::move(piece.text));
  return true;
}

std::optional<Gbk> LinkClient::receive(int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  while (messages_.empty() && !closed_ && fd_ >= 0) {
    const int64_t left = deadline - now_ms();
    if (left <= 0) break;
    read_some(static_cast<int>(left));
  }
  if (messages_.empty()) return std::nullopt;
  Gbk m = std::move(messages_.front());
  messages_.pop_front();
  return m;
}

bool LinkClient::wait_closed(int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  while (!closed_ && fd_ >= 0) {
    const int64_t left = deadline - now_ms();
    if (left <= 0) break;
    read_some(static_cast<int>(left));
    messages_.clear();
  }
  return closed_;
}

}  // namespace hs::test
