// The game service as production runs it: the game-service program on a SQLite file of
// 100,000 members in 100 groups, robots on the loopback sending the everyday mix as
// enciphered command messages (cipher, stream, poll loop, log, the rounds' transactions).
// Pipelined: each robot writes a window of commands at once and reads every answer
// (commands_per_s); closed loop: one robot, one command at a time (p50_us, p99_us). The
// second argument: the service is the file's only user (--db-exclusive) or not. The
// closed loop's robot sleeps in poll for each answer, or busy-waits for it (client_spins):
// on a virtual machine a thread woken from poll starts tens of microseconds late, a cost
// of the client and not of the service, so both are shown.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game_bench_mix.h"
#include "game_service_process.h"
#include "link/cipher.h"
#include "link_client.h"
#include "server.h"
#include "sqlite_database.h"

namespace {

using namespace hs;
using namespace hs::service;
using namespace hs::service::bench;

constexpr int kBoundMs = 30000;  // an answer that takes longer ends the benchmark with an error
constexpr int kWindow = 64;      // commands a robot has outstanding in the pipelined run

// A fresh file with every member funded, as a top-up of 10,000 coins each would leave them.
void populate(const std::string& path) {
  std::string error;
  auto db = open_sqlite_database(path, &error);
  if (!db) throw std::runtime_error(error);
  Database& raw = *db;
  BenchClock clock;
  XorShift random;
  auto game = open_bench_game(std::move(db), clock, random);
  if (fund_members(raw, false) != SqlStatus::Ok) throw std::runtime_error(raw.error());
}

// A fresh file (a top-up of 10,000 coins each), then the service on it.
struct ServiceWorld {
  std::filesystem::path dir;
  std::unique_ptr<hs::test::GameServiceProcess> service;
  // The robots, kept for every run, each playing members of its own: one member's
  // command repeated through another connection within the rules' time would count as
  // one message forwarded by two robots, and get no answer.
  static constexpr int kRobots = 8;
  std::vector<std::unique_ptr<hs::test::LinkClient>> robots;
  XorShift pick;
  size_t n = 0;
  // The pipelined robots' draws, each its own, kept from run to run so that later runs
  // play further members and commands, not the same ones again.
  struct Draws {
    XorShift pick;
    StdRandom random;
    size_t n = 0;
    int64_t busy = 0;
    bool lost = false;
  };
  std::vector<Draws> draws = std::vector<Draws>(kRobots);

  hs::test::LinkClient& robot(int i) {
    while (static_cast<int>(robots.size()) <= i)
      robots.push_back(std::make_unique<hs::test::LinkClient>(service->port()));
    return *robots[i];
  }

  explicit ServiceWorld(bool exclusive) {
    dir = std::filesystem::temp_directory_path() /
          ("hs-game-link-bench-" + std::to_string(::getpid()) + (exclusive ? "-x" : ""));
    std::filesystem::create_directories(dir);
    populate((dir / "game.db").string());
    for (int r = 0; r < kRobots; ++r)
      for (int k = 0; k <= r; ++k) draws[static_cast<size_t>(r)].pick.next();
    std::vector<std::string> args;
    if (exclusive) args.push_back("--db-exclusive");
    service = std::make_unique<hs::test::GameServiceProcess>(dir / "game.db", 0, args);
  }
  ~ServiceWorld() {
    robots.clear();
    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

ServiceWorld& world(bool exclusive) {
  static std::map<bool, std::unique_ptr<ServiceWorld>> worlds;
  auto& w = worlds[exclusive];
  if (!w) w = std::make_unique<ServiceWorld>(exclusive);
  return *w;
}

bool busy(const Gbk& answer) { return answer.find("系统繁忙") != Gbk::npos; }

// Each robot is a thread of its own, as each plug-in is a process of its own, and keeps
// its window full: its next window leaves as soon as its answers are read, while the
// service plays the other robots' commands. An iteration: every robot reads and sends
// kWindowsPerIteration windows.
constexpr int kWindowsPerIteration = 4;

void BM_GameLinkPipelined(benchmark::State& state) {
  ServiceWorld& w = world(state.range(1) != 0);
  const int robots = static_cast<int>(state.range(0));
  for (int i = 0; i < robots; ++i)
    if (!w.robot(i).connected()) return state.SkipWithError("cannot connect");
  auto& each = w.draws;
  for (auto& r : each) r.busy = 0;
  auto send_window = [&](int r) {
    ServiceWorld::Draws& me = each[static_cast<size_t>(r)];
    std::string burst;
    for (int i = 0; i < kWindow; ++i)
      burst += link_encipher(plaintext_of(mix_command(me.n++, me.pick, r, ServiceWorld::kRobots)),
                             kDefaultLinkKey, me.random);
    w.robot(r).send_raw(burst);
  };
  auto read_window = [&](int r) {
    ServiceWorld::Draws& me = each[static_cast<size_t>(r)];
    for (int i = 0; i < kWindow && !me.lost; ++i) {
      const auto answer = w.robot(r).receive(kBoundMs);
      if (!answer) me.lost = true;
      else me.busy += busy(*answer);
    }
    return !me.lost;
  };
  for (int r = 0; r < robots; ++r) send_window(r);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int r = 0; r < robots; ++r)
      threads.emplace_back([&, r] {
        for (int k = 0; k < kWindowsPerIteration && read_window(r); ++k) send_window(r);
      });
    for (auto& t : threads) t.join();
    for (const auto& r : each)
      if (r.lost) return state.SkipWithError("an answer did not come");
  }
  for (int r = 0; r < robots; ++r)  // the last windows, not counted
    if (!read_window(r)) return state.SkipWithError("an answer did not come");
  int64_t busy_answers = 0;
  for (const auto& r : each) busy_answers += r.busy;
  const double commands =
      static_cast<double>(state.iterations()) * robots * kWindow * kWindowsPerIteration;
  state.counters["commands_per_s"] = benchmark::Counter(commands, benchmark::Counter::kIsRate);
  state.counters["busy"] = static_cast<double>(busy_answers);
}
BENCHMARK(BM_GameLinkPipelined)
    ->ArgNames({"robots", "exclusive"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr int kClientBusyPolls = 2000;  // a closed-loop robot that busy-waits: about 1 ms

void BM_GameLinkClosedLoop(benchmark::State& state) {
  ServiceWorld& w = world(state.range(0) != 0);
  hs::test::LinkClient& link = w.robot(0);
  if (!link.connected()) return state.SkipWithError("cannot connect");
  link.set_busy_polls(state.range(1) ? kClientBusyPolls : 0);
  int64_t busy_answers = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    link.send(plaintext_of(mix_command(w.n++, w.pick, 0, ServiceWorld::kRobots)));
    const auto answer = link.receive(kBoundMs);
    if (!answer) return state.SkipWithError("an answer did not come");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    busy_answers += busy(*answer);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  state.counters["busy"] = static_cast<double>(busy_answers);
  link.set_busy_polls(0);
}
BENCHMARK(BM_GameLinkClosedLoop)
    ->ArgNames({"exclusive", "client_spins"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The floor of the closed loop: the same link, cipher and poll loop in this process on a
// thread of its own, with rules that answer at once and keep nothing.
void BM_LinkEchoClosedLoop(benchmark::State& state) {
  std::atomic<int64_t> now{0};
  ServerOptions o;
  o.port = 0;
  o.console = false;
  o.now_ms = [&now] { return now.load(); };
  StdRandom names;
  Server server(o, [](const Command& c) -> std::optional<Gbk> { return "[@" + c.member + "]" + c.name; },
                names);
  std::string error;
  if (!server.listen(&error)) return state.SkipWithError(error.c_str());
  // The server's log line of every command would fill the report's terminal: to /dev/null
  // while it runs, as the service's is in the other benchmarks.
  const int saved_err = ::dup(STDERR_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null_fd, STDERR_FILENO);
  std::thread loop([&server] { server.run(); });
  {
    hs::test::LinkClient link(server.port());
    link.set_busy_polls(state.range(0) ? kClientBusyPolls : 0);
    XorShift pick;
    size_t n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      link.send(plaintext_of(mix_command(n++, pick)));
      if (!link.receive(kBoundMs)) {
        state.SkipWithError("an answer did not come");
        break;
      }
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) state.counters["p50_us"] = micros[micros.size() / 2];
  }
  server.stop();
  loop.join();
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_err);
  ::close(null_fd);
}
BENCHMARK(BM_LinkEchoClosedLoop)
    ->ArgNames({"client_spins"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same mix in-process, in rounds of `range(0)` commands (1: a transaction each), on a
// file the game is the only user of: what the rounds save without the link around them.
void BM_GameCommandRoundsSqlite(benchmark::State& state) {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("hs-game-rounds-bench-" + std::to_string(::getpid()));
  static BenchClock clock;
  static XorShift random, pick;
  static std::unique_ptr<Game> game = [] {
    std::filesystem::create_directories(dir);
    populate((dir / "game.db").string());
    SqliteOptions o;
    o.exclusive = true;
    std::string error;
    auto db = open_sqlite_database((dir / "game.db").string(), o, &error);
    if (!db) throw std::runtime_error(error);
    return open_bench_game(std::move(db), clock, random);
  }();
  static size_t n = 0;
  const int64_t round = state.range(0);
  for (auto _ : state) {
    game->begin_round();
    for (int64_t i = 0; i < round; ++i) benchmark::DoNotOptimize(game->answer(mix_command(n++, pick)));
    if (!game->end_round()) return state.SkipWithError("a round was undone");
    game->tidy();  // as the service does once the round's answers went out
  }
  state.counters["commands_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * round), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GameCommandRoundsSqlite)->Arg(1)->Arg(16)->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
