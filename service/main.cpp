// game-service: the reference game service, and the cipher at the shell.
//   game-service [--listen ADDR] [--port N] [--key KEY] [--db PATH|URL] [--rules PATH]
//                [--push TYPE|TEXT]... [--max-clients N] [--idle-seconds N] [--no-console]
//                [--max-unproven N] [--unproven-seconds N] [--private-network]
//                [--db-cache-mb N] [--db-exclusive] [--clock-offset SECONDS --test-clock]
//                [--tls-cert PATH --tls-key PATH] [--tls-psk-file PATH]
//     the link key: --key, else the environment variable HS_LINK_KEY, else the installed key;
//     listens on ADDR (127.0.0.1 unless given; any other than the loopback only with a key
//     of one's own, the installed key being public, and with --private-network), port
//     9999 (0 takes a free one), TLS on the link with a certificate or a pre-shared key
//     (no --private-network needed then); a key shorter than 16 characters is refused
//     (exit 78); and
//     prints "listening ADDR:PORT";
//     the game is kept in PATH (default game-service.db beside the program) or on the
//     PostgreSQL server at URL ("postgresql://…"); a SQLite file's page cache is N MiB
//     at most (default twice the file, at least 64), and with --db-exclusive the service
//     is its only user (refused while another process has it open); its rules are read from --rules (default
//     game-rules.ini beside the program) and checked before it listens; every --push
//     is sent to each plug-in when it connects; standard input is the operator console
//     (console.h) unless --no-console; SIGINT/SIGTERM or "quit" stop it, and it prints
//     what it played ("played N commands in R rounds: …") on standard error.
//   game-service encipher --key KEY   (plaintext bytes on stdin, hexadecimal and a line break out)
//   game-service decipher --key KEY   (hexadecimal on stdin, plaintext bytes out, nothing when the
//   check fails)
// Texts on the command line and the console are UTF-8; on the link they are GBK.
#include <arpa/inet.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/std_random.h"
#include "console.h"
#include "game_answerer.h"
#include "link/cipher.h"
#include "server.h"

namespace {

using namespace hs;
using namespace hs::service;

const char* const kUsage =
    "usage: game-service [options]          serve the game to the plug-ins\n"
    "       game-service encipher --key KEY  plaintext on standard input, hexadecimal out\n"
    "       game-service decipher --key KEY  hexadecimal on standard input, plaintext out\n"
    "options:\n";

using enum ValueKind;
constexpr OptionSpec kOptions[] = {
    {"--listen", "ADDR", Text, 0, 0,
     "the IPv4 or IPv6 address to listen on (default 127.0.0.1); an\naddress other than the "
     "loopback needs a key of "
     "one's own"},
    {"--port", "N", Count, 0, 65535, "the port (default 9999; 0 takes a free one)"},
    {"--key", "KEY", Text, 0, 0, "the link key (default: $HS_LINK_KEY, else the installed key)"},
    {"--db", "PATH|URL", Text, 0, 0,
     "the game's database: a SQLite file (default game-service.db\nbeside the program) or "
     "postgresql://... for "
     "PostgreSQL"},
    {"--rules", "PATH", Text, 0, 0, "the game's rules (default game-rules.ini beside the program)"},
    {"--db-lock-timeout-ms", "N", Count, 0, 86400000,
     "a command waiting longer for another session's lock is told\nto try later (default "
     "2000; 0 never)"},
    {"--db-statement-timeout-ms", "N", Count, 0, 86400000,
     "a command's statement running longer is told to try later\n(default 10000; 0 never; "
     "PostgreSQL)"},
    {"--db-cache-mb", "N", Count, 1, 1048576,
     "a SQLite file's page cache at most N MiB (default twice the\nfile's size, at least 64)"},
    {"--db-exclusive", "", None, 0, 0,
     "the service is the SQLite file's only user: its lock is held\nthroughout and pages are "
     "memory-mapped; refused while another\nprocess has the file open"},
    {"--push", "TYPE|TEXT", Text, 0, 0,
     "a message sent to every plug-in when it connects (repeatable)"},
    {"--max-clients", "N", Count, 1, 999999999, "connections served at once (default 1000)"},
    {"--idle-seconds", "N", Count, 0, 999999999,
     "a plug-in silent this long is disconnected (default 3600; 0 never)"},
    {"--max-unproven", "N", Count, 1, 999999999,
     "connections held at once before their first valid message\n(default 16; a new one "
     "takes the place of the oldest one read)"},
    {"--unproven-seconds", "N", Count, 1, 999999999,
     "a connection without a valid message this long is let go\n(default 10)"},
    {"--tls-cert", "PATH", Text, 0, 0,
     "TLS on the link with this certificate (PEM), which the plug-ins\npin (their TLS setting "
     "cert:SHA-256); with --tls-key"},
    {"--tls-key", "PATH", Text, 0, 0, "the certificate's private key (PEM)"},
    {"--tls-psk-file", "PATH", Text, 0, 0,
     "TLS on the link with the pre-shared key in this file (16\ncharacters or more), which "
     "the plug-ins hold (TLS setting psk:KEY)"},
    {"--private-network", "", None, 0, 0,
     "allow an address other than the loopback without TLS: the\nnetwork between the "
     "plug-ins and the service is private"},
    {"--no-console", "", None, 0, 0, "do not read operator lines from standard input"},
    {"--clock-offset", "SECONDS", Text, 0, 0,
     "moves the game's clock by SECONDS (may be negative), for testing;\nrefused without "
     "--test-clock"},
    {"--test-clock", "", None, 0, 0, "allows --clock-offset (never on a real deployment)"},
    {"--help", "", None, 0, 0, "this text", "", "", "-h"},
};

// The usage: the forms, then one line an option.
std::string usage_text() { return kUsage + options_help(kOptions, 22); }

// --help alone: the usage, then what the program does beyond its options (UTF-8, as the
// console speaks).
const char* const kHelp = reinterpret_cast<const char*>(
    u8"  encipher/decipher the link cipher at the shell (stdin to stdout)\n"
    u8"Once it listens it prints \"listening ADDR:PORT\"; a --push line reads e.g. 公告|欢迎.\n"
    u8"The link key has 16 characters; HS_LINK_KEY keeps it off the process list. --no-console\n"
    u8"suits a service, whose standard input is not an operator's console.\n"
    u8"SIGINT or SIGTERM (or \"quit\" on the console) stops it; texts are UTF-8 here, GBK on the "
    u8"link.\n");

std::string read_stdin() {
  std::ios::sync_with_stdio(false);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int usage() {
  std::fputs(usage_text().c_str(), stderr);
  return 2;
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  DatabaseTimeouts db_timeouts;
  SqliteOptions sqlite;
  bool private_network = false;
  std::optional<int64_t> clock_offset;
  bool test_clock = false;
  std::string psk_file;
};

constexpr int kConfigError = 78;  // EX_CONFIG: the configuration cannot be served
constexpr size_t kShortestKey = 16;

// Characters of a UTF-8 text (as the command line and the environment give it).
size_t characters(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The first line of a key file, without its line break and surrounding blanks.
std::string read_key_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  const char* ws = " \t\r\n";
  const size_t a = line.find_first_not_of(ws);
  return a == std::string::npos ? "" : line.substr(a, line.find_last_not_of(ws) - a + 1);
}

bool is_address_literal(const std::string& address) {
  unsigned char bytes[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// Why the service will not serve with these options, or nothing.
std::optional<std::string> refusal(const Options& o) {
  if (characters(o.server.key) < kShortestKey)
    return "the link key is " +
           std::string(o.server.key.empty() ? "empty" : "shorter than 16 characters") +
           ": give one of 16 characters or more (--key or HS_LINK_KEY)";
  const TlsOptions& tls = o.server.tls;
  if (tls.certificate_file.empty() != tls.key_file.empty())
    return "--tls-cert and --tls-key go together";
  if (!o.psk_file.empty() && characters(tls.pre_shared_key) < kShortestKey)
    return "the pre-shared key in " + o.psk_file + " is missing or shorter than 16 characters";
  if (is_address_literal(o.server.address) && !is_loopback_address(o.server.address) &&
      !tls.enabled() && !o.private_network)
    return "refusing to listen on " + o.server.address +
           " without TLS: the link is only enciphered with a key worth 32 bits; listen on "
           "the loopback, give --tls-cert and --tls-key or --tls-psk-file, or say "
           "--private-network when the network is private";
  return std::nullopt;
}

std::string beside_program(const char* name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(name) : (exe.parent_path() / name).string();
}

bool parse(int argc, char** argv, Options& o) {
  const bool cipher =
      argc > 1 && (std::string(argv[1]) == "encipher" || std::string(argv[1]) == "decipher");
  if (cipher) o.mode = argv[1];
  ParseRules rules;
  rules.first = cipher ? 2 : 1;
  rules.words_allowed = false;
  const ParsedOptions parsed = parse_options(kOptions, argc, argv, rules);
  if (!parsed.ok()) return false;
  // The key from the environment keeps it off the command line; --key still wins.
  const char* env_key = std::getenv("HS_LINK_KEY");
  o.server.key = env_key && *env_key ? env_key : kDefaultLinkKey;
  for (const auto& [option, value] : parsed.given) {
    const std::string_view name = option->name;
    if (name == "--help") {
      o.mode = "help";
    } else if (name == "--listen") {
      o.server.address = value;
    } else if (name == "--max-clients") {
      o.server.max_clients = static_cast<size_t>(*read_count(value, option->min, option->max));
    } else if (name == "--max-unproven") {
      o.server.max_unproven = static_cast<size_t>(*read_count(value, option->min, option->max));
    } else if (name == "--unproven-seconds") {
      o.server.unproven_ms = *read_count(value, option->min, option->max) * int64_t{1000};
    } else if (name == "--tls-cert") {
      o.server.tls.certificate_file = value;
    } else if (name == "--tls-key") {
      o.server.tls.key_file = value;
    } else if (name == "--tls-psk-file") {
      o.psk_file = value;
    } else if (name == "--private-network") {
      o.private_network = true;
    } else if (name == "--idle-seconds") {
      o.server.idle_ms = *read_count(value, option->min, option->max) * int64_t{1000};
    } else if (name == "--key") {
      o.server.key = value;
    } else if (name == "--port") {
      o.server.port = static_cast<uint16_t>(*read_count(value, option->min, option->max));
    } else if (name == "--db") {
      o.db = value;
    } else if (name == "--rules") {
      o.rules = value;
    } else if (name == "--db-lock-timeout-ms") {
      o.db_timeouts.lock_ms = static_cast<int>(*read_count(value, option->min, option->max));
    } else if (name == "--db-statement-timeout-ms") {
      o.db_timeouts.statement_ms = static_cast<int>(*read_count(value, option->min, option->max));
    } else if (name == "--db-cache-mb") {
      o.sqlite.cache_kib = *read_count(value, option->min, option->max) * 1024;
    } else if (name == "--db-exclusive") {
      o.sqlite.exclusive = true;
    } else if (name == "--push") {
      Gbk m = push_message(value);
      if (m.empty()) return false;
      o.server.greetings.push_back(m);
    } else if (name == "--no-console") {
      o.server.console = false;
    } else if (name == "--clock-offset") {
      const bool negative = !value.empty() && value[0] == '-';
      const auto n = read_count(negative ? value.substr(1) : value, 0, 100LL * 365 * 86400);
      if (!n) return false;
      o.clock_offset = negative ? -*n : *n;
    } else if (name == "--test-clock") {
      o.test_clock = true;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(usage_text().c_str(), stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  Options o;
  if (!parse(argc, argv, o)) return usage();
  if (o.mode == "help") {
    std::fputs(usage_text().c_str(), stdout);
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
    std::fprintf(
        stderr,
        "game-service: refusing to listen on %s with the installed link key, which is public: "
        "give a key of your own (--key or HS_LINK_KEY), or listen on the loopback\n",
        o.server.address.c_str());
    return 2;
  }
  if (!o.psk_file.empty()) o.server.tls.pre_shared_key = read_key_file(o.psk_file);
  if (auto why = refusal(o)) {
    std::fprintf(stderr, "game-service: %s\n", why->c_str());
    return kConfigError;
  }
  // A moved clock pays interest, growth and cool-downs that never passed: testing only.
  if (o.clock_offset && !o.test_clock) {
    std::fprintf(stderr,
                 "game-service: --clock-offset moves the game's time and is for testing: it is "
                 "refused without --test-clock\n");
    return 2;
  }
  if (o.clock_offset)
    std::fprintf(stderr, "game-service: the game's clock is moved by %lld seconds (testing)\n",
                 static_cast<long long>(*o.clock_offset));
  o.server.now_ms = steady_ms;
  if (o.db.empty()) o.db = beside_program("game-service.db");
  if (o.rules.empty()) o.rules = beside_program("game-rules.ini");
  std::string error;
  // The game's broadcasts go to every connected plug-in once the server exists.
  Server* broadcast_to = nullptr;
  std::function<Game::Counts()> counts;
  auto answerer = make_game_answerer(
      o.db, o.rules,
      [&broadcast_to](const Gbk& m) {
        if (broadcast_to) broadcast_to->push(m);
      },
      &error, &o.server.tick, o.clock_offset.value_or(0), o.db_timeouts, &o.server.rounds,
      o.sqlite, &counts);
  if (!answerer) {
    std::fprintf(stderr, "game-service: %s\n", error.c_str());
    return 1;
  }
  StdRandom link_random;
  Server server(o.server, answerer, link_random);
  broadcast_to = &server;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "game-service: cannot listen on %s port %u: %s\n",
                 o.server.address.c_str(), o.server.port, error.c_str());
    return 1;
  }
  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  if (!o.server.tls.certificate_file.empty())
    std::fprintf(stderr,
                 "game-service: TLS certificate SHA-256 %s (the plug-ins' TLS setting: cert:%s)\n",
                 certificate_sha256(o.server.tls.certificate_file).c_str(),
                 certificate_sha256(o.server.tls.certificate_file).c_str());
  std::printf("listening %s:%u\n", o.server.address.c_str(), server.port());
  std::fflush(stdout);
  server.run();
  g_server = nullptr;
  const Game::Counts c = counts();
  std::fprintf(stderr,
               "game-service: played %lld commands in %lld rounds: %lld retries, %lld rounds "
               "undone, %lld busy answers\n",
               static_cast<long long>(c.commands), static_cast<long long>(c.rounds),
               static_cast<long long>(c.retries), static_cast<long long>(c.rounds_undone),
               static_cast<long long>(c.busy));
  return 0;
}
