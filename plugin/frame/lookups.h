// The web commands' scheduler on the event loop: WebLookups admits the commands (at
// most one lookup in flight per member: a member's second web command meanwhile is
// answered "still running" and not run; and a few in all: a command beyond them is
// answered "busy"), and keeps the answers of a group in the order of the commands (a
// command that is done waits for its turn() until every earlier command of its group
// has answered). A command is a LookupTask: an error it raises after it has suspended
// is reported as the exports report one (frame/error_report.h), once, and the command
// ends. When WebLookups ends, the commands still running end with it (their frames
// freed, their answers dropped). The requests themselves go through its AsyncWeb
// (frame/seams.h); the awaitable bodies are web/web_lookups.h.
// Needs: Context (its host, for the error report).
#pragma once
#include <coroutine>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "base/gbk.h"
#include "frame/context.h"
#include "frame/error_report.h"
#include "frame/seams.h"

namespace hs {

class WebLookups;

// A running web command's place: its admission and its turn in the group. Released
// (freeing the member and the slot, letting the group's next answer go) when the
// command ends. An empty ticket (no WebLookups) has its turn at once.
class LookupTicket {
 public:
  LookupTicket() = default;
  LookupTicket(LookupTicket&& other) noexcept;
  LookupTicket& operator=(LookupTicket&&) = delete;
  ~LookupTicket();

  struct Turn {
    LookupTicket& ticket;
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> waiting);
    void await_resume() const {}
  };
  // Awaited before answering: every earlier command of the group has answered.
  Turn turn() { return Turn{*this}; }

 private:
  friend class WebLookups;
  friend struct LookupTask;
  // The command's frame, ended with WebLookups when it is still running then.
  void hold(std::coroutine_handle<> frame);
  LookupTicket(WebLookups* lookups, Gbk group, Gbk member, uint64_t number)
      : lookups_(lookups), group_(std::move(group)), member_(std::move(member)), number_(number) {}
  WebLookups* lookups_ = nullptr;
  Gbk group_, member_;
  uint64_t number_ = 0;
};

enum class Admission { Admitted, MemberBusy, AllBusy };

class WebLookups {
 public:
  static constexpr size_t kDefaultInFlight = 4;
  explicit WebLookups(AsyncWeb& web, size_t max_in_flight = kDefaultInFlight)
      : web_(web), max_in_flight_(max_in_flight) {}
  // Ends the commands still running: their frames are freed, nothing of them answers.
  ~WebLookups();
  WebLookups(const WebLookups&) = delete;
  WebLookups& operator=(const WebLookups&) = delete;

  struct Admitted {
    Admission admission;
    LookupTicket ticket;  // empty unless admitted
  };
  // Admits a web command of `member` in `group`.
  Admitted admit(const Gbk& group, const Gbk& member);
  size_t in_flight() const { return in_flight_; }
  AsyncWeb& web() { return web_; }

 private:
  friend class LookupTicket;
  struct Waiting {
    uint64_t number;
    std::coroutine_handle<> resume;  // set while the command waits for its turn
  };
  bool is_first(const LookupTicket& ticket) const;
  void wait_for_turn(const LookupTicket& ticket, std::coroutine_handle<> waiting);
  void release(const LookupTicket& ticket);

  AsyncWeb& web_;
  size_t max_in_flight_;
  size_t in_flight_ = 0;
  uint64_t next_number_ = 1;
  std::set<Gbk> busy_members_;
  std::map<Gbk, std::deque<Waiting>> groups_;  // admitted commands of each group, in order
  std::map<uint64_t, std::coroutine_handle<>> frames_;  // running commands, by number
  bool ending_ = false;                                 // in the destructor
};

// A whole web command, started at once and left to run; it ends (and frees its frame)
// by itself, or with WebLookups. Its first parameter is the Context, one of the others
// its LookupTicket. An exception that escapes it is reported through the host's output
// as the exports' error handler reports one.
struct LookupTask {
  struct promise_type {
    template <class... Rest>
    explicit promise_type(Context& ctx, Rest&... rest) : ctx(ctx) {
      (hold(rest), ...);
    }
    LookupTask get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { report_current_exception(&ctx.host); }

   private:
    void hold(LookupTicket& ticket) {
      ticket.hold(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    template <class Other>
    void hold(Other&) {}
    Context& ctx;
  };
};

}  // namespace hs
