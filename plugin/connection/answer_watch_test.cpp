#include "connection/answer_watch.h"

#include <gtest/gtest.h>

#include <functional>

#include "fakes.h"

namespace hs {
namespace {

class ShotTimer : public RetryTimer {
 public:
  bool pending = false;
  int ms = 0;
  void start(int delay, std::function<void()> fire) override {
    pending = true;
    ms = delay;
    fire_ = std::move(fire);
  }
  void stop() override { pending = false; }
  void fire() {
    ASSERT_TRUE(pending);
    pending = false;
    fire_();
  }

 private:
  std::function<void()> fire_;
};

enum class Step { Send, Heard, Made, Lost, Fire, Drop };

TEST(AnswerWatch, SilenceWhileConnectedIsNamedOnceUntilTheServiceIsHeard) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t rows;
    bool pending;  // a bound still running at the end
  } const kCases[] = {
      {"silent service", {Step::Send, Step::Fire}, 1, false},
      {"answered in time", {Step::Send, Step::Heard}, 0, false},
      {"several commands, one bound", {Step::Send, Step::Send, Step::Send, Step::Fire}, 1, false},
      {"told once", {Step::Send, Step::Fire, Step::Send}, 1, false},
      {"heard again, then silent again",
       {Step::Send, Step::Fire, Step::Heard, Step::Send, Step::Fire},
       2,
       false},
      {"a new connection may tell again",
       {Step::Send, Step::Fire, Step::Made, Step::Send, Step::Fire},
       2,
       false},
      {"connection lost: nothing to wait for", {Step::Send, Step::Lost}, 0, false},
      {"link down when the bound ends", {Step::Send, Step::Drop, Step::Fire}, 0, false},
      {"a command starts the bound", {Step::Send}, 0, true},
  };
  for (const Case& c : kCases) {
    test::TestContext t;
    t.ctx.connected = true;
    ShotTimer timer;
    AnswerWatch watch(t.ctx, timer);
    for (Step s : c.steps) {
      switch (s) {
        case Step::Send:
          watch.command_sent();
          break;
        case Step::Heard:
          watch.service_heard();
          break;
        case Step::Made:
          watch.connection_made();
          break;
        case Step::Lost:
          watch.connection_lost();
          break;
        case Step::Fire:
          timer.fire();
          break;
        case Step::Drop:
          t.ctx.connected = false;
          break;
      }
    }
    EXPECT_EQ(t.view.calls.size(), c.rows) << c.name;
    for (const auto& call : t.view.calls) {
      ASSERT_EQ(call.args.size(), 4u) << c.name;
      EXPECT_EQ(call.args[3], kNoAnswerRow) << c.name;
    }
    EXPECT_EQ(timer.pending, c.pending) << c.name;
    if (!c.steps.empty()) {
      EXPECT_EQ(timer.ms, AnswerWatch::kSilenceMs) << c.name;
    }
  }
}

}  // namespace
}  // namespace hs
