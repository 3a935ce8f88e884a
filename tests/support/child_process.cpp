#include "child_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace hs::test {

namespace {

Stream stream_for(ChildLaunch::Output output) {
  switch (output) {
    case ChildLaunch::Output::Lines:
      return Stream::pipe();
    case ChildLaunch::Output::Null:
      return Stream::null();
    case ChildLaunch::Output::WithOutput:
      return Stream::output();
    case ChildLaunch::Output::Inherit:
      break;
  }
  return Stream::inherit();
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> args)
    : ChildProcess(ChildLaunch{.args = std::move(args)}) {}

ChildProcess::ChildProcess(ChildLaunch launch) : launch_(std::move(launch)) {
  if (launch_.args.empty()) throw std::runtime_error("no program to start");
  ::signal(SIGPIPE, SIG_IGN);  // a child that has ended must not end the test
  const Launch spawn{.program = launch_.args.front(),
                     .args = {launch_.args.begin() + 1, launch_.args.end()},
                     .search_path = launch_.search_path,
                     .dir = launch_.dir,
                     .env = launch_.env,
                     .unset = launch_.unset,
                     .in = launch_.input                ? Stream::pipe()
                           : launch_.input_file.empty() ? Stream::null()
                                                        : Stream::to_file(launch_.input_file),
                     .out = stream_for(launch_.out),
                     .err = stream_for(launch_.err),
                     .user = launch_.user};
  if (ProcessStatus s = start_process(spawn, child_); !s)
    throw std::runtime_error("cannot start " + launch_.args.front() + ": " + s.error().text());
  if (child_.output() >= 0) {
    out_.closed = false;
    out_.thread = std::thread(
        [this] { read_lines(child_.output(), out_, launch_.on_out, launch_.on_out_end); });
  }
  if (child_.errors() >= 0) {
    err_.closed = false;
    err_.thread = std::thread(
        [this] { read_lines(child_.errors(), err_, launch_.on_err, launch_.on_err_end); });
  }
}

ChildProcess::~ChildProcess() { kill_now(SIGKILL); }

bool ChildProcess::write(std::string_view bytes) {
  return child_.input() >= 0 && write_all(child_.input(), bytes);
}

void ChildProcess::close_input() { child_.close_input(); }

void ChildProcess::read_lines(int fd, Reader& reader,
                              const std::function<void(const std::string&)>& on_line,
                              const std::function<void()>& on_end) {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    {
      std::lock_guard lock(mu_);
      reader.bytes.append(buf, static_cast<size_t>(n));
    }
    size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      std::string line = pending.substr(start, nl - start);
      start = nl + 1;
      if (on_line) on_line(line);
      std::lock_guard lock(mu_);
      reader.lines.push_back(std::move(line));
      cv_.notify_all();
    }
    pending.erase(0, start);
  }
  if (on_end) on_end();
  std::lock_guard lock(mu_);
  reader.closed = true;
  cv_.notify_all();
}

bool ChildProcess::wait_for(const Reader& reader, size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return reader.lines.size() >= n || reader.closed; }) &&
         reader.lines.size() >= n;
}

bool ChildProcess::wait_lines(size_t n, std::chrono::milliseconds timeout) {
  return wait_for(out_, n, timeout);
}

bool ChildProcess::wait_error_lines(size_t n, std::chrono::milliseconds timeout) {
  return wait_for(err_, n, timeout);
}

std::vector<std::string> ChildProcess::lines() const {
  std::lock_guard lock(mu_);
  return out_.lines;
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mu_);
  return out_.bytes;
}

std::string ChildProcess::error_output() const {
  std::lock_guard lock(mu_);
  return err_.bytes;
}

std::vector<std::string> ChildProcess::error_lines() const {
  std::lock_guard lock(mu_);
  return err_.lines;
}

void ChildProcess::join_readers() {
  if (out_.thread.joinable()) out_.thread.join();
  if (err_.thread.joinable()) err_.thread.join();
}

std::optional<ExitStatus> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  const std::optional<ExitStatus> status = child_.wait_for(timeout);
  if (!status) return status;
  // Its pipes close with it, unless a process it started holds them: then what came by
  // the bound is what there is.
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return out_.closed && err_.closed; });
  return status;
}

int ChildProcess::kill_now(int signal) {
  close_input();
  if (child_.running()) (void)child_.signal(signal);
  const ExitStatus status = child_.pid() > 0 ? child_.wait() : ExitStatus{};
  join_readers();
  return status.raw;
}

int SpawnProcess::start(const std::string& program, const std::vector<std::string>& args, bool) {
  Child child;
  if (!start_process({.program = program, .args = args}, child)) return -1;
  const ExitStatus status = child.wait();
  return status.exited ? status.code : -1;
}

}  // namespace hs::test
