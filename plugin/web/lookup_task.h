// The step of a web command, so that a command reads as the steps it takes while its
// requests run on the event loop: Lookup<T> is a step that yields a T (a search, a
// song lookup); it starts when awaited and resumes its awaiter when it ends, and an
// exception inside it is raised again in the awaiter. The whole command is a
// LookupTask (frame/lookups.h).
// Everything of a command runs on the event thread: it is only resumed from there.
// Needs: nothing.
#pragma once
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace hs {

template <class T>
class [[nodiscard]] Lookup {
 public:
  struct promise_type {
    std::optional<T> value;
    std::exception_ptr failure;
    std::coroutine_handle<> awaiter;

    Lookup get_return_object() { return Lookup(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct ResumeAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
        std::coroutine_handle<> next = self.promise().awaiter;
        return next ? next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    ResumeAwaiter final_suspend() noexcept { return {}; }
    template <class Value>
    void return_value(Value&& result) {
      value.emplace(std::forward<Value>(result));
    }
    void unhandled_exception() { failure = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Lookup(Lookup&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Lookup& operator=(Lookup&&) = delete;
  ~Lookup() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    handle_.promise().awaiter = awaiter;
    return handle_;
  }
  T await_resume() {
    if (handle_.promise().failure) std::rethrow_exception(handle_.promise().failure);
    return std::move(*handle_.promise().value);
  }

 private:
  explicit Lookup(Handle handle) : handle_(handle) {}
  Handle handle_;
};

}  // namespace hs
