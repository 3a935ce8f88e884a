#include "key_watch.h"

#include <gtest/gtest.h>

namespace hs::service {
namespace {

TEST(KeyWatch, UndecipheredDataIsNamedOnceAfterItsWait) {
  struct Arrival {
    int64_t at_ms;
    bool took;
    size_t dropped, pending;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    int64_t checked_at_ms;
    bool due;
    size_t bytes;
  } const kCases[] = {
      {"one command under another key", {{0, false, 0, 60}}, 3000, true, 60},
      {"not yet", {{0, false, 0, 60}}, 2999, false, 60},
      {"more of it later: the first arrival counts",
       {{0, false, 0, 60}, {2000, false, 0, 120}},
       3000,
       true,
       120},
      {"the rest of a split message came", {{0, false, 0, 30}, {10, true, 0, 0}}, 5000, false, 0},
      {"garbage dropped before a message", {{0, false, 5, 0}, {10, true, 0, 0}}, 5000, false, 0},
      {"garbage alone", {{0, false, 5, 0}}, 3000, true, 5},
      {"dropped and waiting add up",
       {{0, false, 16384, 0}, {100, false, 0, 40}},
       3000,
       true,
       16424},
      {"messages only", {{0, true, 0, 0}, {100, true, 0, 0}}, 9000, false, 0},
  };
  for (const Case& c : kCases) {
    KeyWatch w;
    for (const Arrival& a : c.arrivals) w.after_arrival(a.took, a.dropped, a.pending, a.at_ms);
    EXPECT_EQ(w.due(c.checked_at_ms), c.due) << c.name;
    EXPECT_EQ(w.bytes(), c.bytes) << c.name;
    if (c.due) {
      EXPECT_FALSE(w.due(c.checked_at_ms + 60000)) << c.name << ": told twice";
    }
  }
}

TEST(KeyWatch, WaitsUntilDueForThePoll) {
  KeyWatch w;
  EXPECT_EQ(w.wait_ms(0), -1);
  w.after_arrival(false, 0, 40, 1000);
  EXPECT_EQ(w.wait_ms(1500), 2500);
  EXPECT_EQ(w.wait_ms(9000), 0);
  EXPECT_TRUE(w.due(9000));
  EXPECT_EQ(w.wait_ms(9000), -1);
}

TEST(KeyWatch, LineNamesThePeerAndBothSettings) {
  EXPECT_EQ(key_mismatch_line("127.0.0.1:40000", 60),
            "the plug-in connected from 127.0.0.1:40000 sends messages that cannot be deciphered "
            "with this service's key (60 bytes): compare "
            "\xe6\x9c\x8d\xe5\x8a\xa1/\xe5\xaf\x86\xe9\x92\xa5"
            " in its config.ini with HS_LINK_KEY");
}

}  // namespace
}  // namespace hs::service
