// The reference game service as a child process for end-to-end tests: started from
// the built run directory on a free loopback port with its own database, its port
// read from its "listening 127.0.0.1:PORT" line; killed (or stopped) at destruction.
//   GameServiceProcess service(db_path);   // starts, throws when it does not listen
//   service.port();  service.kill();  service.restart();
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace hs::test {

class GameServiceProcess {
 public:
  // `port` 0 takes any free port; a restart keeps the port it got.
  explicit GameServiceProcess(std::filesystem::path db, uint16_t port = 0,
                              std::vector<std::string> extra_args = {});
  ~GameServiceProcess();
  GameServiceProcess(const GameServiceProcess&) = delete;
  GameServiceProcess& operator=(const GameServiceProcess&) = delete;

  uint16_t port() const { return port_; }
  bool running() const { return child_ != nullptr; }
  void kill();     // SIGKILL, waited for
  void restart();  // starts again on the same port

 private:
  void start();
  std::filesystem::path db_;
  std::vector<std::string> extra_;
  uint16_t port_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace hs::test
