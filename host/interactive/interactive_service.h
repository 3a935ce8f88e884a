// The reference game service as a child of the interactive host: started directly (no
// shell) from the run directory on a free loopback port that the service picks
// (--port 0), with its game in the data folder (--db) and its operator console on a pipe
// the host writes to; its "listening 127.0.0.1:PORT" line is awaited with a bound. The
// child ends with the host: SIGTERM at stop() or destruction, and from the kernel when
// the host dies first.
// Needs: base/process (pipes, poll).
#pragma once
#include "base/process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hs::host {

struct ServiceLaunch {
  std::filesystem::path program;    // game-service
  std::filesystem::path db;         // its game database
  std::string key;                  // the link key (bytes as the plug-in uses them)
  std::vector<std::string> pushes;  // "TYPE|TEXT" (UTF-8) sent to every plug-in on connection
  int stderr_fd = 2;                // where the service's own reports go
  int start_bound_ms = 5000;        // how long its listening line may take
  int port = 0;                     // the port to listen on (0 = a free one)
};

class ServiceProcess {
 public:
  ServiceProcess() = default;
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts the service and reads its listening line; false with the reason otherwise
  // (the child is then ended).
  bool start(const ServiceLaunch& launch, std::string& error);
  int port() const { return port_; }
  bool running() const { return child_.pid() > 0; }
  // The service's standard output after its listening line, non-blocking; -1 when none.
  int output_fd() const { return child_.output(); }
  // Writes one line to the service's console ("公告 TEXT", "send G M TEXT", ...).
  bool console(const std::string& utf8_line);
  // Ends the service: SIGTERM, then SIGKILL when it has not ended within 2 s.
  void stop();

 private:
  Child child_;
  int port_ = 0;
};

// The port of a listening line "listening 127.0.0.1:PORT"; 0 when the line is another.
int listening_port(const std::string& line);

}  // namespace hs::host
