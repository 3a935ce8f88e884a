// Keeps a small state file current for the operator's `huanshu status`: whether the
// game link is up and the latest 20 activity log rows, as UTF-8 lines
//   link=up|down
//   row=TIME<tab>KIND<tab>SOURCE<tab>CONTENT
// The file is replaced whole, at most once a second and only after a change (a row, or
// the connected flag turning), so a busy robot does not write at every row.
// Needs: Files (the replacement), the connected flag it reports, a Qt event loop (timer).
#pragma once
#include <QObject>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/gbk.h"

namespace hs {

class StatusKeeper {
 public:
  static constexpr size_t kRows = 20;
  static constexpr int kIntervalMs = 1000;

  StatusKeeper(Files& files, std::filesystem::path file, const bool& connected);

  void add_row(const Gbk& time, const Gbk& kind, const Gbk& source, const Gbk& content);
  // Writes now when anything changed since the last write.
  void flush();
  // The file's text as it would be written now.
  std::string text() const;

 private:
  Files& files_;
  std::filesystem::path file_;
  const bool& connected_;
  std::deque<std::string> rows_;  // UTF-8, tabs and line breaks made blanks
  bool dirty_ = true;
  bool written_connected_ = false;
  QTimer timer_;
};

}  // namespace hs
