// A real PostgreSQL server for tests: a temporary cluster (initdb, UTF8, C collation,
// trust on the loopback) under a folder of the build (under the system's temporary
// folder when the server's user cannot reach the build), on a free 127.0.0.1 port with its
// unix socket inside the cluster folder, started with pg_ctl and stopped (and removed)
// at destruction. Run as the invoking user, or as "nobody" when that is root (the
// server refuses to run as root). The binaries are Debian's (/usr/lib/postgresql/N/bin,
// the highest N; HS_POSTGRES_BIN names another folder); without them the constructor
// throws, so tests fail rather than pass unseen.
//   PostgresServer pg(HS_BINARY_DIR "/pg");  auto url = pg.create_database("game");
// Needs: POSIX processes; the postgresql package.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hs::test {

class PostgresServer {
 public:
  explicit PostgresServer(std::filesystem::path folder);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  uint16_t port() const { return port_; }
  // Creates an empty database and gives its URL ("postgresql://…").
  std::string create_database(const std::string& name);
  // The server's log, for failure messages.
  std::string log() const;

  // One server for the whole test program, started at the first call under the build
  // folder, stopped when the program ends; clusters left running by test programs that
  // were killed are stopped and removed first.
  static PostgresServer& shared();

 private:
  PostgresServer() = default;
  static void stop_orphans(const std::filesystem::path& parent);
  // Runs a program of the server's folder as the server's user; its exit status.
  int run(const std::string& program, const std::vector<std::string>& args,
          std::string* output = nullptr) const;
  // Whether the server's user may use the cluster folder.
  bool reachable() const;

  std::filesystem::path folder_, bin_;
  uint16_t port_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool started_ = false;
};

}  // namespace hs::test
