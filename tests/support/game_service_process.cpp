#include "game_service_process.h"

#include <chrono>
#include <stdexcept>

namespace hs::test {

GameServiceProcess::GameServiceProcess(std::filesystem::path db, uint16_t port,
                                       std::vector<std::string> extra_args)
    : db_(std::move(db)), extra_(std::move(extra_args)), port_(port) {
  start();
}

GameServiceProcess::~GameServiceProcess() { kill(); }

void GameServiceProcess::start() {
  const std::string program = (std::filesystem::path(HS_RUN_DIR) / "game-service").string();
  std::vector<std::string> args = {program, "--port",     std::to_string(port_),
                                   "--db",  db_.string(), "--no-console"};
  args.insert(args.end(), extra_.begin(), extra_.end());
  child_ =
      std::make_unique<ChildProcess>(ChildLaunch{.args = args, .err = ChildLaunch::Output::Null});
  // Read "listening 127.0.0.1:PORT" within a bound.
  const std::string line =
      child_->wait_lines(1, std::chrono::seconds(10)) ? child_->lines().front() : "";
  const auto colon = line.rfind(':');
  if (line.rfind("listening ", 0) != 0 || colon == std::string::npos) {
    kill();
    throw std::runtime_error("game-service did not listen: " + line);
  }
  port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

void GameServiceProcess::kill() { child_.reset(); }

void GameServiceProcess::restart() {
  kill();
  start();
}

}  // namespace hs::test
