#include "onebot/onebot_status.h"

#include <unistd.h>

namespace hs::host::onebot {

OneBotStatus::OneBotStatus(Files& files, std::filesystem::path file, const OneBotHost& host)
    : files_(files), file_(std::move(file)), host_(host) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { flush(); });
  timer_.start(1000);
  flush();
}

void OneBotStatus::connected() {
  ++connections_;
  flush();
}

void OneBotStatus::disconnected() {
  if (connections_ > 0) --connections_;
  flush();
}

std::string OneBotStatus::text() const {
  return "pid=" + std::to_string(::getpid()) +
         "\nonebot=" + (connections_ > 0 ? "connected" : "disconnected") +
         "\naccount=" + host_.self_id() + "\n";
}

void OneBotStatus::flush() {
  const std::string now = text();
  if (now == written_) return;
  if (!files_.make_dirs(file_.parent_path()).ok() || !files_.replace(file_, now).ok()) return;
  written_ = now;
}

}  // namespace hs::host::onebot
