#include "interactive/interactive_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace hs::host {

namespace {

// Reads up to the first line break within `bound_ms`; false at the bound or the end.
bool read_first_line(int fd, int bound_ms, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char ch;
    const ssize_t n = ::read(fd, &ch, 1);  // byte by byte: what follows stays in the pipe
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (ch == '\n') return true;
    line += ch;
    if (line.size() > 4096) return false;
  }
}

}  // namespace

int listening_port(const std::string& line) {
  const std::string prefix = "listening 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return 0;
  const std::string digits = line.substr(prefix.size());
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int port = std::stoi(digits);
  return port <= 65535 ? port : 0;
}

ServiceProcess::~ServiceProcess() { stop(); }

bool ServiceProcess::start(const ServiceLaunch& launch, std::string& error) {
  stop();
  // The key goes through the environment, not the command line that every local user can read.
  Launch spawn{.program = launch.program,
               .args = {"--port", std::to_string(launch.port), "--db", launch.db.string()},
               .env = {"HS_LINK_KEY=" + launch.key},
               .in = Stream::pipe(),
               .out = Stream::pipe(),
               .err = Stream::descriptor(launch.stderr_fd),
               .parent_death_signal = SIGTERM};
  for (const auto& push : launch.pushes) {
    spawn.args.push_back("--push");
    spawn.args.push_back(push);
  }
  if (ProcessStatus started = start_process(spawn, child_); !started) {
    error = started.error().text();
    return false;
  }
  std::string line;
  if (!read_first_line(child_.output(), launch.start_bound_ms, line) ||
      (port_ = listening_port(line)) == 0) {
    error = line.empty() ? "the service did not start listening" : "the service said: " + line;
    stop();
    return false;
  }
  ::fcntl(child_.output(), F_SETFL, ::fcntl(child_.output(), F_GETFL) | O_NONBLOCK);
  ::fcntl(child_.input(), F_SETFL, ::fcntl(child_.input(), F_GETFL) | O_NONBLOCK);
  return true;
}

bool ServiceProcess::console(const std::string& utf8_line) {
  if (child_.input() < 0) return false;
  std::string text = utf8_line + "\n";
  const ssize_t n =
      ::write(child_.input(), text.data(), text.size());  // a short line fits the pipe
  return n == static_cast<ssize_t>(text.size());
}

void ServiceProcess::stop() {
  child_.close_input();
  child_.close_output();
  if (child_.running()) child_.stop(std::chrono::seconds(2));
  child_ = Child();
  port_ = 0;
}

}  // namespace hs::host
