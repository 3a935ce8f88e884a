#include "server.h"
#include "key_watch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>

#include "base/codepage.h"
#include "base/text.h"
#include "console.h"
#include "link/cipher.h"
#include "link/link_stream.h"
#include "link_socket.h"

namespace hs::service {
namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Operator-facing lines on standard error, UTF-8.
void say(const std::string& utf8) { std::fprintf(stderr, "game-service: %s\n", utf8.c_str()); }

constexpr size_t kMaxQueued = 4 << 20;  // a plug-in that reads nothing is dropped
// Commands a plug-in gets answered in one round, so one that sends many at once takes
// its turns with the others; beyond the waiting limit its socket is not read. Twice the
// burst a plug-in sends (64), so a pipelined burst is one round, one commit and one write,
// while another plug-in's command still waits for at most a round of it.
constexpr size_t kCommandsPerRound = 128;
constexpr size_t kMaxWaitingCommands = 1024;
constexpr int kBacklog = 4096;  // the kernel caps it at net.core.somaxconn

// The address as a socket address; false when it is no IPv4 or IPv6 literal.
bool socket_address(const std::string& address, uint16_t port, sockaddr_storage& out,
                    socklen_t& len) {
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.x.x, the IPv4 loopback written as IPv6
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::optional<Command> parse_command(const Gbk& plaintext) {
  std::vector<Gbk> f = split(plaintext, "|");
  if (f.size() < 3) return std::nullopt;
  // The argument is the rest of the text: a "|" typed inside it stays in it.
  Gbk argument;
  for (size_t i = 3; i < f.size(); ++i) argument += (i > 3 ? "|" : "") + f[i];
  return Command{f[0], f[1], f[2], argument};
}

struct Server::Client {
  std::unique_ptr<LinkSocket> socket;
  int fd = -1;           // the socket's
  bool proven = false;   // it sent a message that deciphers with the key
  Gbk robot;             // the name its commands carry
  uint64_t accepted_round = 0;
  int64_t heard_ms = 0;  // the last valid message (or the connection)
  bool ended = false;    // the plug-in sent its end; its waiting commands still run
  bool gone = false;     // leaves the list at the end of the round
  LinkStream stream;
  KeyWatch key_watch;
  std::deque<Gbk> commands;  // deciphered, waiting for their turn
  std::string out;
  std::string staged;  // the open round's answers and broadcasts, sent once it is kept
};

struct Server::Played {
  Client* client;
  Command command;
};

Server::Server(ServerOptions options, Answerer answerer, Random& random)
    : options_(std::move(options)),
      answerer_(std::move(answerer)),
      tls_(std::make_unique<LinkTls>()),
      random_(random) {
  if (!options_.now_ms) throw std::invalid_argument("Server: no clock (ServerOptions::now_ms)");
  // A name of this process among the processes of one database, for its robots' names.
  for (int i = 0; i < 4; ++i) instance_ += std::to_string(random_.below(1000000)) + ".";
}

Server::~Server() {
  clients_.clear();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
  for (int fd : wake_fd_)
    if (fd >= 0) ::close(fd);
}

bool Server::listen(std::string* error) {
  if (!tls_->load(options_.tls, error)) return false;
  if (::pipe(wake_fd_) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  set_nonblocking(wake_fd_[0]);
  set_nonblocking(wake_fd_[1]);
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (!socket_address(options_.address, options_.port, addr, len)) {
    *error = "not an IPv4 or IPv6 address: " + options_.address;
    return false;
  }
  listen_fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (listen_fd_ >= 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, kBacklog) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  set_nonblocking(listen_fd_);
  reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

// stop() runs in a signal handler: the flag must need no lock.
static_assert(std::atomic<bool>::is_always_lock_free);

void Server::stop() {
  stopping_ = true;
  if (wake_fd_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_[1], &b, 1);
  }
}

// A connection that has not proven it holds the key is sent nothing.
void Server::send_to(Client& c, const Gbk& plaintext) {
  if (!c.proven) return;
  (round_open_ ? c.staged : c.out) += link_encipher(plaintext, options_.key, random_);
}

void Server::push(const Gbk& plaintext) {
  size_t sent = 0;
  for (auto& c : clients_)
    if (!c->gone && c->proven) {  // a connection that proved nothing gets nothing
      send_to(*c, plaintext);
      ++sent;
    }
  note("pushed to " + std::to_string(sent) + " plug-in(s): " + gbk_to_utf8(plaintext));
}

// A few connections a round, so each one accepted is read before later ones can take
// its unproven slot.
void Server::accept_client() {
  const size_t per_round = std::max<size_t>(1, options_.max_unproven / 2);
  for (size_t accepted = 0; accepted < per_round; ++accepted) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors, the connection stays queued and the socket readable: the
      // reserve descriptor makes room to take it and close it, so poll does not spin.
      if (errno == EMFILE || errno == ENFILE) accept_and_close();
      return;
    }
    admit(fd);
  }
}

// A new connection takes an unproven slot: when they are all held, the oldest unproven
// connection that has had a round to be read makes room, and without one the new
// connection is closed. The cap of plug-ins counts the proven ones.
void Server::admit(int fd) {
  size_t unproven = 0;
  for (const auto& c : clients_) unproven += !c->proven;
  if (clients_.size() - unproven >= options_.max_clients) {
    ::close(fd);
    say("refused a plug-in: " + std::to_string(options_.max_clients) + " connected already");
    return;
  }
  auto c = std::make_unique<Client>();
  c->socket = std::make_unique<LinkSocket>(fd, tls_->get());
  c->fd = fd;
  c->robot = instance_ + std::to_string(++connected_);
  c->accepted_round = round_;
  c->heard_ms = options_.now_ms();
  if (unproven >= options_.max_unproven) {
    std::unique_ptr<Client>* oldest = nullptr;
    for (auto& other : clients_)
      if (!other->proven && other->accepted_round + 2 <= round_ &&
          (!oldest || other->accepted_round < (*oldest)->accepted_round))
        oldest = &other;
    if (!oldest) {
      say("refused a connection: " + std::to_string(options_.max_unproven) +
          " without a valid message are waiting");
      return;  // closed with c
    }
    // In its place, so the round's other connections keep their places in the poll.
    *oldest = std::move(c);
    say("let go a connection that sent no valid message: " + std::to_string(options_.max_unproven) +
        " such waiting");
    return;
  }
  clients_.push_back(std::move(c));
  say("connection accepted");
}

// Its first valid message makes a connection a plug-in: the greetings follow.
void Server::prove(Client& c) {
  if (c.proven) return;
  c.proven = true;
  for (const auto& g : options_.greetings) send_to(c, g);
  say("plug-in connected");
}

void Server::accept_and_close() {
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
  reserve_fd_ = -1;
  int closed = 0;
  for (int fd; (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++closed)
    ::close(fd);
  reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (closed > 0)
    say("out of file descriptors: closed " + std::to_string(closed) + " new connection(s)");
}

// How long a connection may stay without a valid message; 0: for ever.
int64_t Server::allowed_ms(const Client& c) const {
  return c.proven ? options_.idle_ms : options_.unproven_ms;
}

// Names, once per connection, a plug-in whose data has not deciphered for a while.
void Server::note_key_mismatch(Client& c) {
  if (!c.key_watch.due(options_.now_ms())) return;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (::getpeername(c.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    const bool v6 = addr.ss_family == AF_INET6;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(addr.ss_family, v6 ? static_cast<void*>(&a6->sin6_addr) : &a4->sin_addr, host,
                sizeof host);
    port = ntohs(v6 ? a6->sin6_port : a4->sin_port);
  }
  say(key_mismatch_line(std::string(host) + ":" + std::to_string(port), c.key_watch.bytes()));
}

int Server::poll_timeout_ms() const {
  const int64_t now = options_.now_ms();
  int64_t wait = idle_timeout_ms();  // -1: nothing due
  auto sooner = [&wait](int64_t w) {
    if (w >= 0 && (wait < 0 || w < wait)) wait = w;
  };
  if (options_.tick) sooner(std::max<int64_t>(0, next_tick_ms_ - now));
  // The nearest connection due to be named for its key.
  for (const auto& c : clients_)
    if (const int64_t w = c->key_watch.wait_ms(now); w >= 0) sooner(std::min<int64_t>(w + 1, 60'000));
  return static_cast<int>(wait);
}

// Until the nearest connection has stayed as long as it may without a valid message.
int Server::idle_timeout_ms() const {
  int64_t soonest = -1;
  for (const auto& c : clients_) {
    if (allowed_ms(*c) <= 0) continue;
    const int64_t due = c->heard_ms + allowed_ms(*c);
    soonest = soonest < 0 ? due : std::min(soonest, due);
  }
  if (soonest < 0) return -1;
  return static_cast<int>(std::clamp<int64_t>(soonest - options_.now_ms() + 1, 0, 60'000));
}

void Server::drop_idle() {
  const int64_t now = options_.now_ms();
  std::erase_if(clients_, [&](const std::unique_ptr<Client>& c) {
    const int64_t allowed = allowed_ms(*c);
    if (allowed <= 0 || now - c->heard_ms < allowed || !c->commands.empty()) return false;
    say(std::string(c->proven ? "plug-in disconnected: silent for "
                              : "connection let go: no valid message in ") +
        std::to_string(allowed / 1000) + " s");
    return true;
  });
}

// One read a round, so a plug-in that sends without pause leaves the others their
// turn; what it completes waits in its queue of commands. False when the plug-in is gone.
bool Server::read_client(Client& c) {
  char buf[65536];
  const ssize_t n = c.socket->receive(buf, sizeof buf);
  if (n == 0) {
    c.ended = true;
    return true;
  }
  if (n < 0) return n == LinkSocket::kAgain;
  const int64_t now = options_.now_ms();
  bool took = false;
  size_t dropped = 0;
  for (auto& piece : c.stream.feed(std::string_view(buf, n), options_.key, now)) {
    if (!piece.valid) {
      say("dropped " + std::to_string(piece.garbage) + " bytes that decipher to nothing");
      dropped += piece.garbage;
      continue;
    }
    c.heard_ms = now;
    prove(c);
    took = true;
    c.commands.push_back(std::move(piece.text));
  }
  c.key_watch.after_arrival(took, dropped, c.stream.pending(), now);
  return true;
}

// A round's share of the plug-in's waiting commands, answered into its queue (its
// staging while a round is open). False when it let too many answers pile up.
bool Server::run_commands(Client& c) {
  for (size_t done = 0; done < kCommandsPerRound && !c.commands.empty(); ++done) {
    const Gbk text = std::move(c.commands.front());
    c.commands.pop_front();
    note("command " + gbk_to_utf8(text));
    auto cmd = parse_command(text);
    if (!cmd) continue;
    cmd->robot = c.robot;
    begin_round();
    answer(c, *cmd);
    if (round_open_) played_.push_back({&c, std::move(*cmd)});
  }
  return c.out.size() + c.staged.size() <= kMaxQueued;
}

void Server::answer(Client& c, const Command& command) {
  if (auto text = answerer_(command))
    send_to(c, "send|" + command.group + "|" + command.member + "|" + *text);
}

// At the round's first command.
void Server::begin_round() {
  if (round_open_ || !options_.rounds.begin) return;
  options_.rounds.begin();
  round_open_ = true;
}

// Keeps the round, then lets its answers go; an undone round's commands are played
// again one by one, each kept before its answer is queued.
void Server::finish_round() {
  if (round_open_) {
    round_open_ = false;
    round_ended_ = true;
    if (!options_.rounds.end()) {
      for (auto& c : clients_) c->staged.clear();
      note("round undone: " + std::to_string(played_.size()) + " command(s) played again");
      for (const Played& p : played_) answer(*p.client, p.command);
    }
    for (auto& c : clients_) {
      c->out += c->staged;
      c->staged.clear();
    }
    played_.clear();
  }
  if (!round_log_.empty()) {
    std::fwrite(round_log_.data(), 1, round_log_.size(), stderr);
    round_log_.clear();
  }
}

// A log line of the round, written with the others at its end.
void Server::note(const std::string& utf8) {
  round_log_ += "game-service: " + utf8 + "\n";
}

bool Server::write_client(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = c.socket->send(c.out);
    if (n <= 0) return n == 0;  // 0: the socket takes no more now
    c.out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

void Server::read_console() {
  char buf[4096];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR))
      console_open_ = false;  // end of input: serve on
    return;
  }
  console_buf_.append(buf, n);
  for (size_t nl; (nl = console_buf_.find('\n')) != std::string::npos;) {
    const std::string line = console_buf_.substr(0, nl);
    console_buf_.erase(0, nl + 1);
    const ConsoleAction a = parse_console_line(line);
    switch (a.kind) {
      case ConsoleAction::Push:
        push(a.message);
        break;
      case ConsoleAction::Quit:
        stop();
        break;
      case ConsoleAction::Help:
        say(kConsoleHelp);
        break;
      case ConsoleAction::Nothing:
        break;
    }
  }
}

void Server::run() {
  console_open_ = options_.console;
  while (!stopping_) {
    ++round_;
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({console_open_ ? STDIN_FILENO : -1, POLLIN, 0});
    bool waiting = false;  // commands left from the last round: no wait for events
    for (auto& c : clients_) {
      const bool read = !c->ended && c->commands.size() < kMaxWaitingCommands;
      fds.push_back(
          {c->fd, static_cast<short>((read ? POLLIN : 0) | (c->out.empty() ? 0 : POLLOUT)), 0});
      waiting = waiting || !c->commands.empty();
    }
    // After a round that served a plug-in, the next command is awaited for a while
    // without sleeping: a thread woken from poll starts tens of microseconds late on a
    // virtual machine, more than a command's whole work.
    const int timeout = waiting ? 0 : poll_timeout_ms();
    int ready = 0;
    if (served_ && timeout != 0)
      for (int i = 0; i < options_.busy_polls && ready == 0; ++i)
        ready = ::poll(fds.data(), fds.size(), 0);
    if (ready == 0) ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    served_ = false;
    if (fds[0].revents) {
      char b[64];
      while (::read(wake_fd_[0], b, sizeof b) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) accept_client();
    if (fds[2].revents) read_console();
    if (options_.tick && options_.now_ms() >= next_tick_ms_) {
      next_tick_ms_ = options_.now_ms() + options_.tick_ms;
      options_.tick();  // what it pushes goes out with this round's writes
    }
    // Clients accepted above are polled from the next round on. The list stays whole
    // while the round runs: a command's broadcast (push) walks it, and may even be
    // raised by a client served earlier in the round; the ones that are gone leave after.
    const size_t polled = clients_.size();
    for (size_t i = 0; i < polled; ++i) {
      Client& c = *clients_[i];
      bool ok = true;
      const short ev = i + 3 < fds.size() && fds[i + 3].fd == c.fd ? fds[i + 3].revents : 0;
      if ((ev & (POLLIN | POLLHUP | POLLERR)) && !c.ended &&
          c.commands.size() < kMaxWaitingCommands)
        ok = read_client(c);
      served_ = served_ || ev != 0 || !c.commands.empty();
      note_key_mismatch(c);
      if (ok) ok = run_commands(c);
      if (ok && c.ended && c.commands.empty()) ok = false;
      c.gone = !ok;
    }
    finish_round();
    // Written after every command of the round, so broadcasts raised late still go out now.
    for (auto& c : clients_)
      if (!c->gone && !write_client(*c)) c->gone = true;
    if (round_ended_ && options_.rounds.after) options_.rounds.after();
    round_ended_ = false;
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) {
      if (c->gone) say("plug-in disconnected");
      return c->gone;
    });
    drop_idle();
  }
  for (auto& c : clients_) write_client(*c);
}

}  // namespace hs::service
