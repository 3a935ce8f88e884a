// For the game's tests: a clock the test sets, a seeded random source, the shipped
// rules, and a game over a SQLite file in a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game.h"
#include "sqlite_database.h"

namespace hs::service::test {

class SetClock : public GameClock {
 public:
  int64_t t = 0;
  int64_t now() override { return t; }
};

class SeededRandom : public Random {
 public:
  explicit SeededRandom(uint64_t seed)
      : s_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t below(uint32_t n) override { return n <= 1 ? 0 : static_cast<uint32_t>(next() % n); }
  double unit() override { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  uint64_t next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 2685821657736338717ull;
  }

 private:
  uint64_t s_;
};

// Noon of "YYYY-MM-DD" (a day past the month's end counts on) in the game's time zone.
inline int64_t noon_of(const std::string& date, int64_t utc_offset_hours = 8) {
  int64_t y = std::stoll(date.substr(0, 4)), m = std::stoll(date.substr(5, 2)),
          d = std::stoll(date.substr(8));
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + 12 * 3600 - utc_offset_hours * 3600;
}

inline std::shared_ptr<const GameRules> shipped_rules() {
  std::string error;
  auto book = load_game_rules(HS_GAME_RULES, &error);
  EXPECT_TRUE(book) << error;
  return std::make_shared<const GameRules>(book ? std::move(*book) : GameRules{});
}

inline std::unique_ptr<Game> open_game(const std::string& path,
                                       std::shared_ptr<const GameRules> rules, GameClock& clock,
                                       Random& random, Broadcast broadcast = {}) {
  std::string error;
  auto db = open_sqlite_database(path, &error);
  EXPECT_TRUE(db) << error;
  auto g = Game::open(std::move(db), std::move(rules), clock, random, std::move(broadcast), &error);
  EXPECT_TRUE(g) << error;
  return g;
}

}  // namespace hs::service::test
