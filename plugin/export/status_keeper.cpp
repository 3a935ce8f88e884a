#include "export/status_keeper.h"

#include "base/codepage.h"

namespace hs {
namespace {

std::string field(const Gbk& gbk) {
  std::string text = gbk_to_utf8(gbk);
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

StatusKeeper::StatusKeeper(Files& files, std::filesystem::path file, const bool& connected)
    : files_(files), file_(std::move(file)), connected_(connected) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { flush(); });
  timer_.start(kIntervalMs);
  flush();
}

void StatusKeeper::add_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                           const Gbk& content) {
  rows_.push_back(field(time) + "\t" + field(kind) + "\t" + field(source) + "\t" + field(content));
  if (rows_.size() > kRows) rows_.pop_front();
  dirty_ = true;
}

std::string StatusKeeper::text() const {
  std::string out = std::string("link=") + (connected_ ? "up" : "down") + "\n";
  for (const std::string& row : rows_) out += "row=" + row + "\n";
  return out;
}

void StatusKeeper::flush() {
  if (!dirty_ && written_connected_ == connected_) return;
  if (!files_.make_dirs(file_.parent_path()).ok() || !files_.replace(file_, text()).ok()) return;
  dirty_ = false;
  written_connected_ = connected_;
}

}  // namespace hs
