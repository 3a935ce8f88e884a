// The whole script host per event, against the floor program (floor/script_floor.cpp:
// read a line, parse it, convert its texts to GBK, write the answer as bytes, with the
// same JSON library): an ordinary group message and a menu hit, with 10 and 2,000 menus
// and 10 and 2,000 granted groups. A batch's events carry all nine fields and rotate
// over every granted group (up to a batch's size), every menu and 5,000 members, so a
// cost that grows with them shows; the host's resident memory with 10,000 granted groups against
// the empty deployment and a grant command with 1,000,000 sections in 群授权.ini, each
// with and without the control window. Events go in batches of kBatch lines written
// while the answers are read, so the figure is the cost of an event, not of a pipe
// round trip. With the window open the link is connected to the reference game
// service, so group messages pass the gate. With 10 menus and 10 groups each host batch
// is paired with the floor's batch of the same events (run just after it, every other
// time just before), and the median ratio of those pairs is the counter vs_floor: the
// ratio that load on the machine disturbs least.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "deployment_files.h"
#include "game_service_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 2000;
constexpr int kRounds = 15;              // batches timed: 30,000 events
const std::string kGroup = "600000000";  // the group of the events: the first granted one

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// A child process spoken to by lines on its standard input and output; standard error
// is read along so the child never blocks on it.
class LinePipe {
 public:
  LinePipe(const fs::path& program, std::vector<std::string> args, const fs::path& cwd) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
      throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    for (int fd : {in_, out_, err_}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~LinePipe() {
    ::close(in_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
    ::close(err_);
  }
  pid_t pid() const { return pid_; }

  // Writes `input` while reading, until `lines` output lines came; false at the time-out
  // or the end of the output. The lines read stay in `last_lines`.
  bool exchange(const std::string& input, int lines,
                std::chrono::seconds timeout = std::chrono::seconds(60)) {
    size_t written = 0;
    int seen = 0;
    last_lines.clear();
    const auto deadline = Clock::now() + timeout;
    while (seen < lines) {
      if (Clock::now() > deadline) return false;
      pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
      int n = written < input.size() ? 3 : 2;
      if (::poll(fds, n, 1000) < 0) continue;
      if (n == 3 && (fds[2].revents & POLLOUT)) {
        ssize_t w = ::write(in_, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
      }
      char buf[65536];
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        ssize_t r = ::read(err_, buf, sizeof buf);
        if (r > 0) errors.append(buf, static_cast<size_t>(r));
        if (errors.size() > (1 << 20)) errors.erase(0, errors.size() - 4096);
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        ssize_t r = ::read(out_, buf, sizeof buf);
        if (r == 0) return false;
        if (r < 0) continue;
        for (ssize_t i = 0; i < r; ++i) {
          if (buf[i] == '\n') {
            ++seen;
            if (last_lines.size() < 8) last_lines.push_back(partial_);
            partial_.clear();
          } else {
            partial_ += buf[i];
          }
        }
      }
    }
    return true;
  }

  // Runs the loop in steps until standard error holds `text`.
  bool wait_for_error_text(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (errors.find(text) != std::string::npos) return true;
      if (!exchange("{\"wait\":100}\n{\"event\":{\"type\":0}}\n", 1)) return false;
    }
    return false;
  }

  std::vector<std::string> last_lines;
  std::string errors;

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string partial_;
};

// Processor time a process has used so far (ns), or 0.
long long cpu_ns(pid_t pid) {
  clockid_t clock;
  struct timespec ts {};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

long resident_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

using hs::bench::age;
using hs::bench::group_number;

// A temporary run directory: the built host, host library and plug-in copied, and the
// data files of one deployment. Removed at destruction.
class RunDir {
 public:
  RunDir(int menus, int groups) {
    static int count = 0;
    dir_ = fs::temp_directory_path() /
           ("hs-host-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    fs::create_directories(dir_ / u8"幻枢");
    for (const char8_t* name : {u8"Core.exe", u8"Message.DLL", u8"幻枢.xx.dll"})
      fs::copy_file(fs::path(HS_RUN_DIR) / name, dir_ / name);
    std::ofstream m(data(u8"菜单.ini"), std::ios::binary);
    // The menu that is hit is the last one of the file.
    for (int i = 1; i < menus; ++i) m << "[功能" << i << "]\r\n返回=第" << i << "个功能的说明\r\n";
    m << "[菜单]\r\n返回=签到 转账 查询 天气 点歌\r\n";
    m.close();
    if (groups > 0) {
      std::ofstream g(data(u8"群授权.ini"), std::ios::binary);
      for (int i = 0; i < groups; ++i)
        g << "[" << group_number(i) << "]\r\n开关=开\r\n授权到期=2099年4月5日14时7分9秒\r\n";
    }
  }
  ~RunDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data(const char8_t* name) const { return dir_ / u8"幻枢" / name; }
  const fs::path& path() const { return dir_; }
  void write_config(uint16_t port) const {
    std::ofstream c(data(u8"config.ini"), std::ios::binary);
    c << "[基本配置]\r\n机器人QQ=10001\r\n主人QQ=111|222\r\n回复方式=文本回复\r\n"
      << "[授权配置]\r\n主人=999\r\n通知=假\r\n[服务]\r\n服务器=127.0.0.1\r\n端口=" << port
      << "\r\n";
    c.close();
    for (const char8_t* name : {u8"config.ini", u8"菜单.ini", u8"群授权.ini"})
      if (fs::exists(data(name))) age(data(name));
  }

 private:
  fs::path dir_;
};

hs::test::GameServiceProcess& game_service() {
  static auto db =
      fs::temp_directory_path() / ("hs-host-bench-" + std::to_string(::getpid()) + ".db");
  static hs::test::GameServiceProcess service(db);
  return service;
}

// The real host in script mode over one deployment; with its control window open
// (`set`), its link connected, so group messages pass the gate. Without the window
// the host reads the same files (the gate's group switch first) and holds no list of
// the groups on screen.
struct Host {
  RunDir dir;
  std::unique_ptr<LinePipe> pipe;
  Host(int menus, int groups, bool window) : dir(menus, groups) {
    dir.write_config(game_service().port());
    pipe = std::make_unique<LinePipe>(dir.path() / "Core.exe", std::vector<std::string>{"--script"},
                                      dir.path());
    if (!pipe->exchange(
            window ? "{\"call\":\"info\"}\n{\"call\":\"set\"}\n" : "{\"call\":\"info\"}\n",
            window ? 3 : 2))
      throw std::runtime_error("the host did not start: " + pipe->errors);
    if (window && !pipe->wait_for_error_text(u8(u8"连接服务器成功")))
      throw std::runtime_error("the link did not connect: " + pipe->errors);
  }
};

Host& host_for(int menus, int groups, bool window = true) {
  static std::map<std::tuple<int, int, bool>, std::unique_ptr<Host>> hosts;
  auto& h = hosts[{menus, groups, window}];
  if (!h) h = std::make_unique<Host>(menus, groups, window);
  return *h;
}

// One event line as the script host reads it (UTF-8 JSON).
std::string event_line(int type, const std::string& source, const std::string& actor,
                       const std::string& message) {
  return "{\"event\":{\"robot\":\"10001\",\"type\":" + std::to_string(type) +
         ",\"subtype\":0,\"source\":\"" + source + "\",\"actor\":\"" + actor +
         "\",\"target\":\"\",\"message\":\"" + message + "\",\"extra\":\"\",\"reserved\":0}}\n";
}

std::string batch_of(const std::string& line) {
  std::string out;
  out.reserve(line.size() * kBatch);
  for (int i = 0; i < kBatch; ++i) out += line;
  return out;
}

const std::string kOrdinary = u8(u8"今天天气不错，大家出来玩吧");
const std::string kMenu = u8(u8"菜单");

// The name of menu `i` of a deployment with `menus` menus (RunDir's file) and its answer.
std::string menu_name(int i, int menus) {
  return i % menus == menus - 1 ? kMenu : u8(u8"功能") + std::to_string(i % menus + 1);
}
std::string menu_answer(int i, int menus) {
  return i % menus == menus - 1 ? u8(u8"签到 转账 查询 天气 点歌")
                                : u8(u8"第") + std::to_string(i % menus + 1) + u8(u8"个功能的说明");
}

// A batch of group messages rotating over `groups` granted groups, 5,000 members and,
// for menu hits, every one of `menus` menus; ordinary messages when `menus` is 0.
std::string rotating_batch(int menus, int groups) {
  std::string out;
  for (int i = 0; i < kBatch; ++i) {
    const std::string actor = std::to_string(100000 + (i * 7919) % 5000);
    out += event_line(2, group_number(i % groups), actor, menus ? menu_name(i, menus) : kOrdinary);
  }
  return out;
}

// Sends the first line of `input` alone (a menu hit must be answered by a message), then
// the whole batch once, untimed; false (and the benchmark skipped) when either fails.
bool warmed(benchmark::State& state, LinePipe& pipe, const std::string& input,
            int lines_per_event) {
  const std::string first = input.substr(0, input.find('\n') + 1);
  if (!pipe.exchange(first, lines_per_event)) {
    state.SkipWithError("no answer to the event");
    return false;
  }
  if (lines_per_event == 2 && pipe.last_lines[0].find("Api_SendMsg") == std::string::npos) {
    state.SkipWithError(("the event was not answered by a message: " + pipe.last_lines[0]).c_str());
    return false;
  }
  if (!pipe.exchange(input, kBatch * lines_per_event)) {
    state.SkipWithError("the batch was not answered");
    return false;
  }
  return true;
}

// The floor beside a host benchmark: its pipe and its batch of the same events. Each host
// batch is then paired with the floor's, run just after it or, every other time, just
// before it, and the median of the pairs' ratios is the counter vs_floor, so load that
// comes and goes on the machine falls on both alike.
struct FloorPair {
  LinePipe* pipe = nullptr;
  std::string input;
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times batches of events; `lines_per_event` output lines answer each.
void run_batches(benchmark::State& state, LinePipe& pipe, const std::string& input,
                 int lines_per_event, const FloorPair& floor = {}) {
  if (!warmed(state, pipe, input, lines_per_event)) return;
  if (floor.pipe && !warmed(state, *floor.pipe, floor.input, lines_per_event)) return;
  std::vector<double> ratios, floor_ns;
  const long long cpu_start = cpu_ns(pipe.pid());
  // The floor's batch (outside the iteration's time, which is the host's batch alone);
  // < 0 when it was not answered.
  auto floor_batch = [&]() -> double {
    const auto floor_start = Clock::now();
    if (!floor.pipe->exchange(floor.input, kBatch * lines_per_event)) return -1;
    return std::chrono::duration<double>(Clock::now() - floor_start).count();
  };
  bool floor_first = false;  // alternates, so neither side always runs just after the other
  for (auto _ : state) {
    double floor_seconds = 0;
    if (floor.pipe && floor_first) floor_seconds = floor_batch();
    const auto start = Clock::now();
    if (!pipe.exchange(input, kBatch * lines_per_event)) {
      state.SkipWithError("the batch was not answered");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds / kBatch);
    if (!floor.pipe) continue;
    if (!floor_first) floor_seconds = floor_batch();
    floor_first = !floor_first;
    if (floor_seconds < 0) {
      state.SkipWithError("the floor's batch was not answered");
      return;
    }
    ratios.push_back(seconds / floor_seconds);
    floor_ns.push_back(floor_seconds * 1e9 / kBatch);
  }
  // The child's own processor time, which waiting on the pipe does not count.
  state.counters["cpu_ns_per_event"] = static_cast<double>(cpu_ns(pipe.pid()) - cpu_start) /
                                       (static_cast<double>(state.iterations()) * kBatch);
  if (floor.pipe) {
    state.counters["vs_floor"] = median_of(ratios);
    state.counters["floor_ns_per_event"] = median_of(floor_ns);
  }
}

LinePipe& floor_program();

void BM_HostOrdinaryMessage(benchmark::State& state) {
  const int menus = static_cast<int>(state.range(0)), groups = static_cast<int>(state.range(1));
  Host& h = host_for(menus, groups);
  // The 10-menu, 10-group deployment is the one the floor answers as well.
  FloorPair floor;
  if (menus == 10 && groups == 10) floor = {&floor_program(), rotating_batch(0, 10)};
  run_batches(state, *h.pipe, rotating_batch(0, groups), 1, floor);
}
BENCHMARK(BM_HostOrdinaryMessage)
    ->Args({10, 10})
    ->Args({2000, 10})
    ->Args({10, 2000})
    ->UseManualTime()
    ->Iterations(kRounds);

void BM_HostMenuHit(benchmark::State& state) {
  const int menus = static_cast<int>(state.range(0)), groups = static_cast<int>(state.range(1));
  Host& h = host_for(menus, groups);
  FloorPair floor;
  if (menus == 10 && groups == 10) floor = {&floor_program(), rotating_batch(10, 10)};
  run_batches(state, *h.pipe, rotating_batch(menus, groups), 2, floor);
}
BENCHMARK(BM_HostMenuHit)
    ->Args({10, 10})
    ->Args({2000, 10})
    ->Args({10, 2000})
    ->UseManualTime()
    ->Iterations(kRounds);

// The floor knows the answers of the ten menus the 10-menu deployment has.
LinePipe& floor_program() {
  static LinePipe pipe = [] {
    std::vector<std::string> args;
    for (int i = 0; i < 10; ++i) {
      args.push_back(menu_name(i, 10));
      args.push_back(menu_answer(i, 10));
    }
    return LinePipe(fs::path(HS_FLOOR_PROGRAM), args, fs::temp_directory_path());
  }();
  return pipe;
}

void BM_FloorOrdinaryMessage(benchmark::State& state) {
  run_batches(state, floor_program(), rotating_batch(0, 10), 1);
}
BENCHMARK(BM_FloorOrdinaryMessage)->UseManualTime()->Iterations(kRounds);

void BM_FloorMenuHit(benchmark::State& state) {
  run_batches(state, floor_program(), rotating_batch(10, 10), 2);
}
BENCHMARK(BM_FloorMenuHit)->UseManualTime()->Iterations(kRounds);

// Resident memory of the host after events in a granted group: the file read and kept.
// Second argument 1: with the control window open, whose grant list shows every group.
void BM_HostResident(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  Host& h = host_for(10, groups, state.range(1) != 0);
  const std::string line =
      event_line(2, groups ? group_number(groups - 1) : kGroup, "333", kOrdinary);
  long kb = 0;
  for (auto _ : state) {
    if (!h.pipe->exchange(batch_of(line), kBatch)) {
      state.SkipWithError("the batch was not answered");
      return;
    }
    kb = resident_kb(h.pipe->pid());
    state.SetIterationTime(1.0);
  }
  state.counters["rss_kb"] = static_cast<double>(kb);
}
BENCHMARK(BM_HostResident)
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({0, 1})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Iterations(3);

// A master's grant command (a private message: no gate) with 1,000,000 sections in
// 群授权.ini (the granted group in the middle of the file), and the host's resident
// memory per section afterwards. Argument 1: with the control window open, whose grant
// list is built again after the grant.
void BM_HostGrantMillionSections(benchmark::State& state) {
  constexpr int kSections = 1'000'000;
  Host& h = host_for(10, kSections, state.range(0) != 0);
  const std::string grant =
      event_line(1, "999", "999", u8(u8"授权") + group_number(kSections / 2) + "*30");
  long kb = 0;
  for (auto _ : state) {
    if (!h.pipe->exchange(grant, 2)) {
      state.SkipWithError("the grant was not answered");
      return;
    }
    kb = resident_kb(h.pipe->pid());
  }
  if (h.pipe->last_lines.empty() ||
      h.pipe->last_lines[0].find(u8(u8"授权30天")) == std::string::npos)
    state.SkipWithError("the grant command was not answered as done");
  state.counters["rss_bytes_per_section"] = static_cast<double>(kb) * 1024 / kSections;
}
BENCHMARK(BM_HostGrantMillionSections)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
