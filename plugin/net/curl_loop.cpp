#include "net/curl_loop.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <utility>
#include <vector>

namespace hs {

namespace {

// A notifier may be the one whose signal is being handled: it is switched off at once
// and deleted once the loop is back.
struct LaterDelete {
  void operator()(QSocketNotifier* n) const {
    n->setEnabled(false);
    n->deleteLater();
  }
};
using Notifier = std::unique_ptr<QSocketNotifier, LaterDelete>;

}  // namespace

struct CurlLoop::Watch {
  Notifier read, write;
};

CurlLoop::CurlLoop() : multi_(curl_multi_init()), timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
  if (!multi_) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlLoop::~CurlLoop() {
  *alive_ = false;
  ending_ = true;
  timer_->stop();
  if (multi_) {
    for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
    curl_multi_cleanup(multi_);
  }
  for (auto& [fd, watch] : watches_) {
    delete watch->read.release();
    delete watch->write.release();
  }
  watches_.clear();
  transfers_.clear();
}

bool CurlLoop::add(CURL* easy, Done done, const void* owner) {
  if (!multi_ || curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
  transfers_[easy] = {std::move(done), owner};
  return true;
}

void CurlLoop::cancel(const void* owner) {
  // Taken out first: dropping a callback may free what another one holds.
  std::vector<Done> dropped;
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    curl_multi_remove_handle(multi_, it->first);
    dropped.push_back(std::move(it->second.done));
    it = transfers_.erase(it);
  }
}

size_t CurlLoop::running(const void* owner) const {
  size_t n = 0;
  for (const auto& [easy, transfer] : transfers_) n += transfer.owner == owner ? 1 : 0;
  return n;
}

int CurlLoop::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto* loop = static_cast<CurlLoop*>(self);
  if (what == CURL_POLL_REMOVE) {
    auto it = loop->watches_.find(fd);
    if (it == loop->watches_.end()) return 0;
    if (loop->ending_) {  // no notifier is emitting: they go at once
      delete it->second->read.release();
      delete it->second->write.release();
    }
    loop->watches_.erase(it);
    return 0;
  }
  auto& watch = loop->watches_[fd];
  if (!watch) watch = std::make_unique<Watch>();
  auto want = [&](Notifier& n, bool on, QSocketNotifier::Type type, int event) {
    if (!on) {
      n.reset();
    } else if (!n) {
      n.reset(new QSocketNotifier(fd, type));
      QObject::connect(n.get(), &QSocketNotifier::activated,
                       [loop, fd, event] { loop->act(fd, event); });
    }
  };
  want(watch->read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, QSocketNotifier::Read,
       CURL_CSELECT_IN);
  want(watch->write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, QSocketNotifier::Write,
       CURL_CSELECT_OUT);
  return 0;
}

int CurlLoop::on_timer(CURLM*, long ms, void* self) {
  auto* loop = static_cast<CurlLoop*>(self);
  if (ms < 0)
    loop->timer_->stop();
  else
    loop->timer_->start(static_cast<int>(ms));
  return 0;
}

void CurlLoop::act(curl_socket_t fd, int events) {
  int still = 0;
  curl_multi_socket_action(multi_, fd, events, &still);
  finish_done();
}

void CurlLoop::finish_done() {
  // Collected first: a callback may start a transfer, or end this loop altogether.
  std::vector<std::pair<Done, CURLcode>> done;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    auto it = transfers_.find(easy);
    curl_multi_remove_handle(multi_, easy);
    if (it == transfers_.end()) continue;
    done.emplace_back(std::move(it->second.done), result);
    transfers_.erase(it);
  }
  const std::shared_ptr<bool> alive = alive_;
  for (auto& [callback, result] : done) {
    if (!*alive) return;
    if (callback) callback(result);
  }
}

}  // namespace hs
