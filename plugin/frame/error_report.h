// The error handler of the plug-in: the report line of a run-time error, the report
// of the exception being handled through the host's output, and a guard that runs one
// step, reports what it throws and gives a neutral result instead. The exports run
// under it, and so does code the event loop resumes (a web command's continuation).
// Needs: the Host (its output), nlohmann/json for the standard-error fallback.
#pragma once
#include <stdexcept>
#include <utility>

#include "base/gbk.h"
#include "frame/host.h"

namespace hs {

// A host library or host function that cannot be bound.
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The report line of a run-time error: "插件引起了一个" + kind + "类型异常.异常信息:" + text.
Gbk error_report_line(GbkView kind, GbkView text);
// The kind word and the text of the exception being handled (call inside a catch block).
std::pair<Gbk, Gbk> describe_current_exception();
// Sends the report line of the exception being handled to the host's output; when that
// fails too, writes it to standard error. Never throws.
void report_current_exception(Host* host);

// Runs `step`; when it throws, reports the error through `host` and returns `neutral`.
template <typename T, typename F>
T guarded(Host* host, T neutral, F&& step) noexcept {
  try {
    return std::forward<F>(step)();
  } catch (...) {
    report_current_exception(host);
    return neutral;
  }
}
template <typename F>
void guarded(Host* host, F&& step) noexcept {
  try {
    std::forward<F>(step)();
  } catch (...) {
    report_current_exception(host);
  }
}

}  // namespace hs
