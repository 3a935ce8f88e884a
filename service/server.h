// The game service's network side: listens (loopback unless told otherwise), reassembles
// and deciphers the command messages of every connected plug-in, hands each to the answerer
// and sends the answer back enciphered; pushes operator messages to every plug-in. One
// thread, one poll loop over the listening socket, the plug-ins and (optionally) the
// console. Writes never block: each plug-in has its own queue, so a slow or silent one
// delays nobody; a plug-in that sends many commands at once has them answered a few a
// round, taking turns with the others. Connections beyond the cap, and any accepted while
// descriptors run out, are closed at once. A connection counts as a plug-in once it sent a
// message that deciphers with the key: before that it holds one of a few slots of its own
// for a short time and is sent nothing (no greeting); only valid messages keep a plug-in
// from being let go after the idle time. With TLS options every connection speaks TLS
// (link_socket.h).
// Needs: the link cipher and stream (plugin/link), POSIX sockets, a millisecond clock.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/random.h"
#include "link_socket.h"

namespace hs::service {

// One command message as the plug-in sends it: name|member|group[|argument].
struct Command {
  Gbk name, member, group, argument;
  Gbk robot = {};  // the connection it came on, unique across processes; empty: unknown
};
// Splits a plaintext into a command; nullopt when it has fewer than three fields.
std::optional<Command> parse_command(const Gbk& plaintext);

// What answers a command (the game, through game_answerer.h): the text for the member, sent as
// "send|group|member|text"; nullopt sends nothing.
using Answerer = std::function<std::optional<Gbk>(const Command&)>;

// The commands of one round as one unit: begin before its first command, end after its
// last; end answers false when the round was undone, and its commands are then played
// again. Answers and the broadcasts they raised leave only after end answered true.
struct RoundHooks {
  std::function<void()> begin;
  std::function<bool()> end;
  std::function<void()> after;  // once the round's answers were written (may be none)
};

// The key every installation starts with: anyone may know it.
constexpr const char* kDefaultLinkKey = "HuanShuLinkKey16";

struct ServerOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address literal to listen on
  uint16_t port = 9999;               // 0: any free port (see Server::port)
  Gbk key = kDefaultLinkKey;          // the link key
  std::vector<Gbk> greetings;         // plaintexts sent to every plug-in when it connects
  bool console = true;                // read operator lines from standard input
  size_t max_clients = 1000;          // connections beyond are closed at once
  int64_t idle_ms = 3'600'000;        // a plug-in silent this long is disconnected; 0: never
  // Connections that have sent no valid message yet: at most this many (a new one takes
  // the place of the oldest that has had a round to be read, or is closed), each let go
  // after `unproven_ms`; they get nothing.
  size_t max_unproven = 16;
  int64_t unproven_ms = 10'000;
  std::function<int64_t()> now_ms;    // a steady clock in milliseconds (required)
  // Called every tick_ms between rounds (e.g. to follow broadcasts other processes raised).
  std::function<void()> tick;
  int64_t tick_ms = 250;
  TlsOptions tls;  // none: the plain link
  RoundHooks rounds;  // none: each command stands alone and its answer is queued at once
  // After a round that served a plug-in, how many times the sockets are looked at
  // without waiting (about a microsecond each) before the loop sleeps in poll: the next
  // command of a busy plug-in is then taken at once, not after a wake-up. 0: never.
  int busy_polls = 200;
};

// Whether `address` is an IPv4 or IPv6 literal of the loopback (127.0.0.0/8, ::1).
bool is_loopback_address(const std::string& address);

class Server {
 public:
  // `random` enciphers every message sent; it lives as long as the server.
  Server(ServerOptions options, Answerer answerer, Random& random);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address and listens; false with a reason.
  bool listen(std::string* error);
  uint16_t port() const { return port_; }
  // Serves until stop() (also from a signal handler) or the console's "quit".
  void run();
  void stop();
  // Enciphers a plaintext and queues it to every connected plug-in.
  void push(const Gbk& plaintext);

 private:
  struct Client;
  void accept_client();
  void admit(int fd);
  void accept_and_close();
  void prove(Client& c);
  int64_t allowed_ms(const Client& c) const;
  int poll_timeout_ms() const;
  int idle_timeout_ms() const;
  void note_key_mismatch(Client& c);
  void drop_idle();
  bool read_client(Client& c);
  bool run_commands(Client& c);
  void answer(Client& c, const Command& command);
  void begin_round();
  void finish_round();
  void note(const std::string& utf8);
  bool write_client(Client& c);
  void send_to(Client& c, const Gbk& plaintext);
  void read_console();

  ServerOptions options_;
  Answerer answerer_;
  int listen_fd_ = -1;
  int reserve_fd_ = -1;  // given up for a moment when descriptors run out
  int wake_fd_[2] = {-1, -1};
  uint16_t port_ = 0;
  int64_t next_tick_ms_ = 0;
  Gbk instance_;            // this process's part of every robot's name
  uint64_t connected_ = 0;  // connections taken so far
  std::unique_ptr<LinkTls> tls_;
  uint64_t round_ = 0;  // rounds of the poll loop so far
  bool served_ = false;  // the last round read from or ran commands of a plug-in
  std::vector<std::unique_ptr<Client>> clients_;
  // The round's commands as they were played, kept for playing them again when the
  // round is undone; while it is open answers and broadcasts wait in each one's staging.
  struct Played;
  std::vector<Played> played_;
  bool round_open_ = false;
  bool round_ended_ = false;  // a round ended in this turn of the loop: its after hook is due
  std::string round_log_;  // the round's log lines, written at once
  std::string console_buf_;
  bool console_open_ = true;
  Random& random_;
  std::atomic<bool> stopping_{false};  // set by stop(), from a signal handler or another thread
};

}  // namespace hs::service
