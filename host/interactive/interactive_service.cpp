#include "interactive/interactive_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace hs::host {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads up to the first line break within `bound_ms`; false at the bound or the end.
bool read_first_line(int fd, int bound_ms, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int port = std::stoi(digits);
  return port <= 65535 ? port : 0;
}

ServiceProcess::~ServiceProcess() { stop(); }

bool ServiceProcess::start(const ServiceLaunch& launch, std::string& error) {
  stop();
  // The key goes through the environment, not the command line that every local user can read.
  std::vector<std::string> words{launch.program.string(), "--port", std::to_string(launch.port), "--db",
                                 launch.db.string()};
  std::vector<std::string> env_words{"HS_LINK_KEY=" + launch.key};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("HS_LINK_KEY=", 0) != 0) env_words.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);
  for (const auto& push : launch.pushes) {
    words.push_back("--push");
    words.push_back(push);
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error = "no pipe";
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    error = "no pipe";
    return false;
  }
  const pid_t parent = ::getpid();
  const int err_fd = launch.stderr_fd;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    if (err_fd != STDERR_FILENO) ::dup2(err_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    error = "cannot start " + launch.program.string();
    return false;
  }
  pid_ = pid;
  in_fd_ = in[1];
  out_fd_ = out[0];
  std::string line;
  if (!read_first_line(out_fd_, launch.start_bound_ms, line) || (port_ = listening_port(line)) == 0) {
    error = line.empty() ? "the service did not start listening" : "the service said: " + line;
    stop();
    return false;
  }
  ::fcntl(out_fd_, F_SETFL, ::fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool ServiceProcess::console(const std::string& utf8_line) {
  if (in_fd_ < 0) return false;
  std::string text = utf8_line + "\n";
  const ssize_t n = ::write(in_fd_, text.data(), text.size());  // a short line fits the pipe
  return n == static_cast<ssize_t>(text.size());
}

void ServiceProcess::stop() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {  // up to 2 s
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      port_ = 0;
      return;
    }
    ::usleep(10000);
  }
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  port_ = 0;
}

}  // namespace hs::host
