// The game service's network side: listens on loopback, reassembles and deciphers the
// command messages of every connected plug-in, hands each to the rules and sends the
// answer back enciphered; pushes operator messages to every plug-in. One thread, one
// poll loop over the listening socket, the plug-ins and (optionally) the console.
// Needs: the link cipher and stream (plugin/link), POSIX sockets.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gbk.h"

namespace hs::service {

// One command message as the plug-in sends it: name|member|group[|argument].
struct Command {
  Gbk name, member, group, argument;
};
// Splits a plaintext into a command; nullopt when it has fewer than three fields.
std::optional<Command> parse_command(const Gbk& plaintext);

// What the rules answer to a command: the text for the member, sent as
// "send|group|member|text"; nullopt sends nothing.
using Rules = std::function<std::optional<Gbk>(const Command&)>;

struct ServerOptions {
  uint16_t port = 9999;           // 0: any free port (see Server::port)
  Gbk key = "HuanShuLinkKey16";   // the link key
  std::vector<Gbk> greetings;     // plaintexts sent to every plug-in when it connects
  bool console = true;            // read operator lines from standard input
};

class Server {
 public:
  Server(ServerOptions options, Rules rules);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and listens; false with a reason.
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
  bool read_client(Client& c);
  bool write_client(Client& c);
  void send_to(Client& c, const Gbk& plaintext);
  void read_console();

  ServerOptions options_;
  Rules rules_;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  std::string console_buf_;
  bool console_open_ = true;
  volatile bool stopping_ = false;
};

}  // namespace hs::service
