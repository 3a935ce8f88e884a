// game-service: the reference game service, and the cipher at the shell.
//   game-service [--listen ADDR] [--port N] [--key KEY] [--db PATH|URL] [--rules PATH]
//                [--push TYPE|TEXT]... [--max-clients N] [--idle-seconds N] [--no-console]
//     the link key: --key, else the environment variable HS_LINK_KEY, else the installed key;
//     listens on ADDR (127.0.0.1 unless given; any other than the loopback only with a key
//     of one's own, the installed key being public), port 9999 (0 takes a free one), and
//     prints "listening ADDR:PORT";
//     the game is kept in PATH (default game-service.db beside the program) or on the
//     PostgreSQL server at URL ("postgresql://…"); its rules are read from --rules (default
//     game-rules.ini beside the program) and checked before it listens; every --push
//     is sent to each plug-in when it connects; standard input is the operator console
//     (console.h) unless --no-console; SIGINT/SIGTERM or "quit" stop it.
//   game-service encipher --key KEY   (plaintext bytes on stdin, hexadecimal and a line break out)
//   game-service decipher --key KEY   (hexadecimal on stdin, plaintext bytes out, nothing when the check fails)
// Texts on the command line and the console are UTF-8; on the link they are GBK.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console.h"
#include "base/std_random.h"
#include "link/cipher.h"
#include "rules.h"
#include "server.h"

namespace {

using namespace hs;
using namespace hs::service;

const char* const kUsage =
    "usage: game-service [options]          serve the game to the plug-ins\n"
    "       game-service encipher --key KEY  plaintext on standard input, hexadecimal out\n"
    "       game-service decipher --key KEY  hexadecimal on standard input, plaintext out\n"
    "options:\n"
    "  --listen ADDR       the IPv4 or IPv6 address to listen on (default 127.0.0.1); an\n"
    "                      address other than the loopback needs a key of one's own\n"
    "  --port N            the port (default 9999; 0 takes a free one)\n"
    "  --key KEY           the link key (default: $HS_LINK_KEY, else the installed key)\n"
    "  --db PATH|URL       the game's database: a SQLite file (default game-service.db\n"
    "                      beside the program) or postgresql://... for PostgreSQL\n"
    "  --rules PATH        the game's rules (default game-rules.ini beside the program)\n"
    "  --push TYPE|TEXT    a message sent to every plug-in when it connects (repeatable)\n"
    "  --max-clients N     connections served at once (default 1000)\n"
    "  --idle-seconds N    a plug-in silent this long is disconnected (default 3600; 0 never)\n"
    "  --no-console        do not read operator lines from standard input\n"
    "  --help              this text\n";

// A decimal count of at most nine digits; nullopt otherwise.
std::optional<long> count_of(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stol(text);
}

// --help: the usage and what each part does (UTF-8, as the console speaks).
const char* const kHelp = reinterpret_cast<const char*>(
    u8"  --port N          the TCP port on 127.0.0.1 (default 9999; 0 takes a free one); prints\n"
    u8"                    \"listening 127.0.0.1:PORT\" once it listens\n"
    u8"  --key KEY         the 16-character link key; else the environment variable HS_LINK_KEY\n"
    u8"                    (keeps it off the process list), else the installed key\n"
    u8"  --db PATH         the game database (SQLite), default game-service.db beside the program\n"
    u8"  --push TYPE|TEXT  sent to each plug-in when it connects (repeatable), e.g. 公告|欢迎\n"
    u8"  --no-console      standard input is not the operator console (for services)\n"
    u8"  --help            this text\n"
    u8"  encipher/decipher the link cipher at the shell (stdin to stdout)\n"
    u8"SIGINT or SIGTERM (or \"quit\" on the console) stops it; texts are UTF-8 here, GBK on the link.\n");


std::string read_stdin() {
  std::ios::sync_with_stdio(false);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

Server* g_server = nullptr;
void on_signal(int) {
  if (g_server) g_server->stop();
}

struct Options {
  std::string mode;  // "", "encipher", "decipher", "help"
  ServerOptions server;
  std::string db;     // default: game-service.db beside the program
  std::string rules;  // default: game-rules.ini beside the program
};

std::string beside_program(const char* name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(name) : (exe.parent_path() / name).string();
}

bool parse(int argc, char** argv, Options& o) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  if (i < args.size() && (args[i] == "encipher" || args[i] == "decipher")) o.mode = args[i++];
  // The key from the environment keeps it off the command line; --key still wins.
  const char* env_key = std::getenv("HS_LINK_KEY");
  o.server.key = env_key && *env_key ? env_key : kDefaultLinkKey;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      o.mode = "help";
    } else if (a == "--listen" && has_value) {
      o.server.address = args[++i];
    } else if (a == "--max-clients" && has_value) {
      const auto v = count_of(args[++i]);
      if (!v || *v < 1) return false;
      o.server.max_clients = static_cast<size_t>(*v);
    } else if (a == "--idle-seconds" && has_value) {
      const auto v = count_of(args[++i]);
      if (!v) return false;
      o.server.idle_ms = *v * int64_t{1000};
    } else if (a == "--key" && has_value) {
      o.server.key = args[++i];
    } else if (a == "--port" && has_value) {
      const std::string& p = args[++i];
      if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
      const long v = std::stol(p);
      if (v > 65535) return false;
      o.server.port = static_cast<uint16_t>(v);
    } else if (a == "--db" && has_value) {
      o.db = args[++i];
    } else if (a == "--rules" && has_value) {
      o.rules = args[++i];
    } else if (a == "--push" && has_value) {
      Gbk m = push_message(args[++i]);
      if (m.empty()) return false;
      o.server.greetings.push_back(m);
    } else if (a == "--no-console") {
      o.server.console = false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  Options o;
  if (!parse(argc, argv, o)) return usage();
  if (o.mode == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }

  if (o.mode == "encipher") {
    StdRandom random;
    std::cout << link_encipher(read_stdin(), o.server.key, random) << "\n";
    return 0;
  }
  if (o.mode == "decipher") {
    std::string in = read_stdin();
    const char* ws = " \t\r\n\v\f";
    const size_t a = in.find_first_not_of(ws);
    in = a == std::string::npos ? std::string() : in.substr(a, in.find_last_not_of(ws) - a + 1);
    std::cout << link_decipher(in, o.server.key);
    return 0;
  }

  // Whoever holds the key commands the game: the public key serves the loopback only.
  if (o.server.key == kDefaultLinkKey && !is_loopback_address(o.server.address)) {
    std::fprintf(stderr,
                 "game-service: refusing to listen on %s with the installed link key, which is public: "
                 "give a key of your own (--key or HS_LINK_KEY), or listen on the loopback\n",
                 o.server.address.c_str());
    return 2;
  }
  o.server.now_ms = steady_ms;
  if (o.db.empty()) o.db = beside_program("game-service.db");
  if (o.rules.empty()) o.rules = beside_program("game-rules.ini");
  std::string error;
  // The game's broadcasts go to every connected plug-in once the server exists.
  Server* broadcast_to = nullptr;
  auto rules = make_rules(o.db, o.rules, [&broadcast_to](const Gbk& m) {
    if (broadcast_to) broadcast_to->push(m);
  }, &error);
  if (!rules) {
    std::fprintf(stderr, "game-service: %s\n", error.c_str());
    return 1;
  }
  Server server(o.server, rules);
  broadcast_to = &server;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "game-service: cannot listen on %s port %u: %s\n", o.server.address.c_str(),
                 o.server.port, error.c_str());
    return 1;
  }
  g_server = &server;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("listening %s:%u\n", o.server.address.c_str(), server.port());
  std::fflush(stdout);
  server.run();
  g_server = nullptr;
  return 0;
}
