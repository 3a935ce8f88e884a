// The host's half of the state file of `huanshu status` (the plug-in keeps its own,
// status-plugin): the host's process id, whether a OneBot connection is up and the
// account it serves, as UTF-8 lines
//   pid=N
//   onebot=connected|disconnected
//   account=N
// replaced whole at start and then at most once a second after a change.
// Needs: Files (the replacement), the session (its account), a Qt event loop (timer).
#pragma once
#include <QTimer>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "onebot/onebot_session.h"

namespace hs::host::onebot {

class OneBotStatus {
 public:
  OneBotStatus(Files& files, std::filesystem::path file, const OneBotHost& host);

  void connected();
  void disconnected();
  std::string text() const;
  void flush();

 private:
  Files& files_;
  std::filesystem::path file_;
  const OneBotHost& host_;
  int connections_ = 0;
  std::string written_;
  QTimer timer_;
};

}  // namespace hs::host::onebot
