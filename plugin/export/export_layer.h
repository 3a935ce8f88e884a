// The seven exports as plain C++ over one Context: the version gate and start-up of
// `info`, the event copy of `EventFun` (each one INI event scope), the retained
// results of `info`, `语音合成` and `转码_silk`, and the error handler around every
// body (a failed call is reported through the host's output and gives the neutral result).
// Needs: Context (host, settings) and the hooks below, which the plug-in wires to the
// router, the control window and the voice module (tests wire recorders).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

inline constexpr const char* kDescriptor = "Talvex幻枢[HuanShu] - MyPCQQ版 Ver1.0.5 - Test2.0.1.1";
inline constexpr const char* kRefusal = "该插件无法在当前框架版本中运行";
// Api_GetVersion must return more than this.
inline constexpr int32_t kNewestRefusedVersion = 1447304062;

struct ExportHooks {
  std::function<int32_t(Context&, const Event&)> route;  // EventFun; unset: 1
  std::function<void(Context&)> open_window;             // set, 自启; unset: nothing
  std::function<void(Context&)> start_console;           // info (the web console); unset: nothing
  std::function<void(Context&)> about_box;               // about; unset: nothing
  // 语音合成: the path of the PCM file made; unset: empty.
  std::function<Gbk(Context&, const Gbk& text)> synthesize;
  // 转码_silk: the SILK data; unset or empty: no block.
  std::function<std::vector<uint8_t>(Context&, const Gbk& pcm_path)> to_silk;
};

class Exports {
 public:
  Exports(Context& ctx, ExportHooks hooks);

  // Each returned address stays valid until the next call of the same function.
  const char* info();
  void set();
  void about();
  int32_t end();
  int32_t event_fun(const char* robot, int32_t type, int32_t subtype, const char* source,
                    const char* actor, const char* target, const char* message, const char* extra,
                    int32_t reserved);
  const char* synthesize(const char* text);
  // The first data byte of a byte block (int32 1, int32 count, bytes), or null.
  const uint8_t* to_silk(const char* pcm_path);

 private:
  Context& ctx_;
  ExportHooks hooks_;
  Gbk info_result_;
  Gbk voice_result_;
  std::vector<uint8_t> silk_result_;
};

}  // namespace hs
