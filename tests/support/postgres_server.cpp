#include "postgres_server.h"
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace hs::test {
namespace fs = std::filesystem;
namespace {

fs::path server_binaries() {
  if (const char* bin = std::getenv("HS_POSTGRES_BIN"); bin && *bin) return bin;
  std::vector<std::pair<int, fs::path>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string v = e.path().filename().string();
    if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos &&
        fs::exists(e.path() / "bin" / "initdb") && fs::exists(e.path() / "bin" / "pg_ctl"))
      found.emplace_back(std::stoi(v), e.path() / "bin");
  }
  if (found.empty())
    throw std::runtime_error(
        "no PostgreSQL server binaries in /usr/lib/postgresql/*/bin (scripts/deps.sh installs "
        "the postgresql package)");
  return std::max_element(found.begin(), found.end())->second;
}

// A port nobody listens on at this moment.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

PostgresServer::PostgresServer(fs::path folder)
    : folder_(std::move(folder)), bin_(server_binaries()) {
  uid_ = ::geteuid();
  gid_ = ::getegid();
  if (uid_ == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw)
      throw std::runtime_error("running as root and there is no user nobody to run PostgreSQL as");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
  fs::create_directories(folder_);
  if (::geteuid() == 0 && ::chown(folder_.c_str(), uid_, gid_) != 0)
    throw std::runtime_error("cannot give " + folder_.string() + " to the server's user");
  // A build folder inside a folder closed to others (root's home) cannot hold the
  // cluster of another user: a temporary folder holds it then.
  if (::geteuid() == 0 && !reachable()) {
    fs::remove_all(folder_, ec);
    std::string pattern = (fs::temp_directory_path() / "hs-postgres-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the cluster");
    folder_ = pattern;
    if (::chown(folder_.c_str(), uid_, gid_) != 0)
      throw std::runtime_error("cannot give " + folder_.string() + " to the server's user");
  }
  std::string out;
  if (run("initdb",
          {"-D", (folder_ / "data").string(), "-U", "hs", "-A", "trust", "-E", "UTF8", "--locale=C",
           "--no-sync"},
          &out) != 0)
    throw std::runtime_error("initdb failed: " + out);
  // A free port may be taken between the look and the start: a few tries.
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
    port_ = free_port();
    // The server's own deadlock time-out is kept: the game writes a transfer's two rows
    // in one order, so transfers in opposite directions do not wait on each other.
    const std::string options =
        "-p " + std::to_string(port_) + " -k " + folder_.string() +
        " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
        " -c full_page_writes=off -c max_connections=200";
    started_ = run("pg_ctl",
                   {"start", "-w", "-t", "60", "-D", (folder_ / "data").string(), "-l",
                    (folder_ / "server.log").string(), "-o", options},
                   &out) == 0;
  }
  if (!started_)
    throw std::runtime_error("the PostgreSQL server did not start: " + out + "\n" + log());
}

PostgresServer::~PostgresServer() {
  if (started_) run("pg_ctl", {"stop", "-w", "-m", "immediate", "-D", (folder_ / "data").string()});
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

bool PostgresServer::reachable() const {
  const std::string folder = folder_.string();
  try {
    ChildProcess check(
        {.args = {"/usr/bin/test", "-r", folder, "-a", "-w", folder, "-a", "-x", folder},
         .out = ChildLaunch::Output::Null,
         .user = Launch::User{uid_, gid_}});
    const auto status = check.wait_exit(std::chrono::seconds(30));
    return status && status->exited && status->code == 0;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string PostgresServer::create_database(const std::string& name) {
  std::string out;
  if (run("createdb", {"-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "hs", name}, &out) !=
      0)
    throw std::runtime_error("createdb " + name + " failed: " + out);
  return "postgresql://hs@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::string PostgresServer::log() const {
  std::ifstream in(folder_ / "server.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int PostgresServer::run(const std::string& program, const std::vector<std::string>& args,
                        std::string* output) const {
  ChildLaunch launch{.args = {(bin_ / program).string()},
                     .dir = folder_,  // the server's user may not read the caller's working folder
                     .out = ChildLaunch::Output::Lines,
                     .err = ChildLaunch::Output::WithOutput};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  if (::geteuid() == 0) launch.user = Launch::User{uid_, gid_};
  std::optional<ExitStatus> status;
  std::string text;
  try {
    ChildProcess child(std::move(launch));
    status = child.wait_exit(std::chrono::minutes(2));  // pg_ctl itself waits up to 60 s
    child.kill_now(SIGKILL);  // (ended already) its output read to the end
    for (const auto& line : child.lines()) text += line + "\n";
  } catch (const std::runtime_error& e) {
    text = e.what();
  }
  if (output) *output = text;
  return status && status->exited ? status->code : -1;
}

void PostgresServer::stop_orphans(const fs::path& parent) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (::kill(static_cast<pid_t>(std::stol(name)), 0) == 0 || errno != ESRCH) continue;
    // The program that started this cluster ended without stopping it.
    PostgresServer orphan;
    orphan.folder_ = e.path();
    orphan.bin_ = server_binaries();
    orphan.uid_ = ::geteuid();
    orphan.gid_ = ::getegid();
    if (const passwd* pw = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr) {
      orphan.uid_ = pw->pw_uid;
      orphan.gid_ = pw->pw_gid;
    }
    orphan.run("pg_ctl", {"stop", "-w", "-m", "immediate", "-D", (e.path() / "data").string()});
    fs::remove_all(e.path(), ec);
  }
}

PostgresServer& PostgresServer::shared() {
  static PostgresServer server([] {
    stop_orphans(HS_POSTGRES_TEST_DIR);
    return fs::path(HS_POSTGRES_TEST_DIR) / std::to_string(::getpid());
  }());
  return server;
}

}  // namespace hs::test
