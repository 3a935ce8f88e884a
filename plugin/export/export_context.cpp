#include "export/export_context.h"
#include "base/run_dir.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/codepage.h"
#include "export/host_binding.h"
#include "export/status_keeper.h"
#include "frame/config.h"
#include "reply/speech_library.h"
#include "reply/voice.h"
#include "update/http_request.h"
#include "web/web_client.h"
#include "web/web_lookups.h"

namespace hs {

DateTime SystemClock::now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void QtPump::process_pending() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void QtPump::wait_ms(int ms) {
  if (ms <= 0) {
    process_pending();
    return;
  }
  if (!QCoreApplication::instance()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

void SpawnProcess::reap_finished() {
  std::erase_if(running_, [](Child& child) { return child.poll_exit().has_value(); });
}

int SpawnProcess::start(const std::string& program, const std::vector<std::string>& args,
                        bool wait) {
  reap_finished();
  Child child;
  const Launch launch{.program = program,
                      .args = args,
                      .search_path = true,
                      .in = Stream::null(),
                      .out = Stream::descriptor(STDERR_FILENO)};
  if (!start_process(launch, child)) return -1;
  if (!wait) {
    running_.push_back(std::move(child));
    return 0;
  }
  const ExitStatus status = child.wait();
  return status.exited ? status.code : -1;
}

void SpawnProcess::exit_host(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

void LogView::add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source, const Gbk& content) {
  nlohmann::json row = {
      {"log", {gbk_to_utf8(time), gbk_to_utf8(kind), gbk_to_utf8(source), gbk_to_utf8(content)}}};
  std::string line = row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  if (window_) window_->add_log_row(time, kind, source, content);
  if (status_) status_->add_row(time, kind, source, content);
  if (console_) console_->add_log_row(time, kind, source, content);
}

void LogView::set_announcement(const Gbk& text) {
  if (window_) window_->set_announcement(text);
  if (console_) console_->set_announcement(text);
}
void LogView::set_reconnect_enabled(bool enabled) {
  if (window_) window_->set_reconnect_enabled(enabled);
  if (console_) console_->set_reconnect_enabled(enabled);
}
void LogView::load_settings() {
  if (window_) window_->load_settings();
}
void LogView::show_grant_list(const std::vector<std::vector<Gbk>>& rows) {
  if (window_) window_->show_grant_list(rows);
}
void LogView::show_info_box(const Gbk& text) {
  if (window_) window_->show_info_box(text);
}
void LogView::select_reply_mode(int index) {
  if (window_) window_->select_reply_mode(index);
}

std::filesystem::path own_run_dir() { return started_program_dir(); }

ProductionContext::ProductionContext(std::filesystem::path run_dir)
    : host_(std::make_unique<HostBinding>(run_dir / "Message.DLL")),
      ctx_(run_dir, {*host_, clock_, pump_, random_, view_, process_, ini_, files_}) {
  // A web command that fails for a network reason answers as before; the log says why.
  web_ = std::make_unique<CurlWebClient>(curl_loop_, web_cookie_file(ctx_),
                                         [this](const NetworkFailure& f) {
                                           log_row(ctx_, "提示", "网络", failure_row(f));
                                         });
  lookups_ = std::make_unique<WebLookups>(*web_);
  ctx_.lookups = lookups_.get();
  http_request_ = std::make_unique<CurlHttpRequest>(curl_loop_);
  ctx_.http_request = http_request_.get();
  speech_ = make_library_speech(speech_library_path(ctx_));
  ctx_.speech = speech_.get();
  voice_ = std::make_unique<SpokenVoiceReply>();
  ctx_.voice = voice_.get();
  // A host serving a robot (the OneBot mode) asks for the state file of `huanshu status`.
  if (const char* status = std::getenv(kStatusFileVariable); status && *status == '1') {
    status_ = std::make_unique<StatusKeeper>(files_, data_path(ctx_, "/幻枢/Runtime/status-plugin"),
                                             ctx_.connected);
    view_.keep_status(status_.get());
  }
}

ProductionContext::~ProductionContext() { view_.keep_status(nullptr); }

}  // namespace hs
