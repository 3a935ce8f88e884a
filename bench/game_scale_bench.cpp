// The game scaled out: 1, 2 or 4 game-service processes on one PostgreSQL database of
// 100,000 members (a server the benchmark starts for itself), each with 8 robots on the
// loopback that keep a window of the everyday mix outstanding, for four seconds after a
// warm-up. Reported: commands_per_s over all processes, each command's time from its write
// to its answer (p50_us, p99_us),
// the "系统繁忙" answers, and what the processes tell when they stop (retries, rounds
// undone); exact is 1 when the books still balance afterwards.
#include <benchmark/benchmark.h>

#if HS_HAVE_POSTGRES

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "game_bench_mix.h"
#include "link/cipher.h"
#include "link_client.h"
#include "postgres_database.h"
#include "postgres_server.h"

namespace {

using namespace hs;
using namespace hs::service;
using namespace hs::service::bench;
using Clock = std::chrono::steady_clock;

constexpr int kRobotsPerProcess = 8;
constexpr int kMostProcesses = 4;
constexpr int kWindow = 4;       // commands a robot has outstanding
constexpr int kBoundMs = 30000;  // a wait longer than this ends the run with an error

// A fresh database with every member funded, as a top-up of 10,000 coins each would leave it.
std::string funded_database() {
  static int made = 0;
  const std::string url = test::PostgresServer::shared().create_database(
      "scale" + std::to_string(::getpid()) + "_" + std::to_string(++made));
  std::string error;
  auto db = open_postgres_database(url, &error);
  if (!db) throw std::runtime_error(error);
  Database& raw = *db;
  BenchClock clock;
  XorShift random;
  auto game = open_bench_game(std::move(db), clock, random);
  if (fund_members(raw, true) != SqlStatus::Ok) throw std::runtime_error(raw.error());
  return url;
}

// One game-service process on the database, its port read from its first line.
struct Service {
  std::unique_ptr<test::ChildProcess> child;
  uint16_t port = 0;
  explicit Service(const std::string& url) {
    const std::string program = std::string(HS_RUN_DIR) + "/game-service";
    child = std::make_unique<test::ChildProcess>(
        test::ChildLaunch{.args = {program, "--port", "0", "--db", url, "--no-console"},
                          .err = test::ChildLaunch::Output::Lines});
    if (!child->wait_lines(1, std::chrono::milliseconds(kBoundMs)))
      throw std::runtime_error("game-service did not listen");
    const std::string line = child->lines().front();
    port = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  // Stops it and adds what it played to `retries` and `undone`.
  void stop(double& retries, double& undone) {
    child->signal(SIGTERM);
    child->wait_exit(std::chrono::milliseconds(kBoundMs));
    // The last line says what it played; every command before it left a line of its own.
    const auto lines = child->error_lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      long long commands = 0, rounds = 0, tried_again = 0, rounds_undone = 0;
      if (std::sscanf(
              line->c_str(),
              "game-service: played %lld commands in %lld rounds: %lld retries, %lld rounds",
              &commands, &rounds, &tried_again, &rounds_undone) == 4) {
        retries += static_cast<double>(tried_again);
        undone += static_cast<double>(rounds_undone);
        break;
      }
    }
  }
};

struct Robot {
  std::unique_ptr<test::LinkClient> link;
  std::deque<Clock::time_point> sent;  // the outstanding commands' write times, in order
};

void BM_GameScaleOutPostgres(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  const std::string url = funded_database();
  std::vector<std::unique_ptr<Service>> services;
  std::vector<Robot> robots;
  for (int p = 0; p < processes; ++p) {
    services.push_back(std::make_unique<Service>(url));
    for (int r = 0; r < kRobotsPerProcess; ++r)
      robots.push_back({std::make_unique<test::LinkClient>(services.back()->port), {}});
  }
  const int slots = kMostProcesses * kRobotsPerProcess;  // each robot plays members of its own
  XorShift pick;
  StdRandom random;
  size_t n = 0;
  double busy = 0;
  std::vector<double> micros;
  auto send = [&](int r, int count) {
    std::string burst;
    for (int i = 0; i < count; ++i) {
      burst +=
          link_encipher(plaintext_of(mix_command(n++, pick, r, slots)), kDefaultLinkKey, random);
      robots[r].sent.push_back(Clock::now());
    }
    robots[r].link->send_raw(burst);
  };
  // Every robot keeps its window full: each answer is followed by its next command. The
  // first half second warms the connections up; the figures count the seconds after.
  constexpr std::chrono::milliseconds kWarmUp{500}, kMeasured{4000};
  for (size_t r = 0; r < robots.size(); ++r) send(static_cast<int>(r), kWindow);
  std::vector<pollfd> fds;
  for (const auto& robot : robots) fds.push_back({robot.link->fd(), POLLIN, 0});
  double answered = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto measured_from = start + kWarmUp, until = measured_from + kMeasured;
    for (auto now = start; now < until; now = Clock::now()) {
      if (::poll(fds.data(), fds.size(), kBoundMs) <= 0)
        return state.SkipWithError("answers stopped");
      for (size_t r = 0; r < robots.size(); ++r) {
        if (!(fds[r].revents & POLLIN)) continue;
        int got = 0;
        for (auto answer = robots[r].link->receive(1); answer;
             answer = robots[r].link->receive(0)) {
          if (robots[r].sent.empty()) return state.SkipWithError("an answer too many");
          const auto at = Clock::now();
          if (robots[r].sent.front() >= measured_from) {
            micros.push_back(
                std::chrono::duration<double, std::micro>(at - robots[r].sent.front()).count());
            busy += answer->find("系统繁忙") != Gbk::npos;
            ++answered;
          }
          robots[r].sent.pop_front();
          ++got;
        }
        send(static_cast<int>(r), got);
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(kMeasured).count());
  }
  robots.clear();
  double retries = 0, undone = 0;
  for (auto& s : services) s->stop(retries, undone);
  std::string error;
  BenchClock clock;
  XorShift random_source;
  auto game = open_bench_game(open_postgres_database(url, &error), clock, random_source);
  const auto books = game->books();
  std::sort(micros.begin(), micros.end());
  state.counters["commands_per_s"] = answered / std::chrono::duration<double>(kMeasured).count();
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  state.counters["busy"] = busy;
  state.counters["retries"] = retries;
  state.counters["rounds_undone"] = undone;
  state.counters["exact"] = books && books->coin_ledger == books->coins &&
                            books->item_ledger == books->items && books->pet_ledger == books->pets;
}
BENCHMARK(BM_GameScaleOutPostgres)
    ->ArgName("processes")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

#endif
