// Runs curl transfers on the Qt event loop of the thread that owns it: the sockets curl
// asks about are watched with socket notifiers and its time-outs with a timer, so the
// loop goes on serving every other event while a transfer runs, and no transfer holds
// the thread. Every callback comes on that thread, from the loop. One loop serves the
// whole plug-in (the web commands and the update check); each user tags its transfers
// and ends them when it ends itself.
// Needs: libcurl, Qt Core (a running event loop for transfers to advance).
#pragma once
#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace hs {

class CurlLoop {
 public:
  using Done = std::function<void(CURLcode)>;

  CurlLoop();
  // Ends every transfer still running; none of their callbacks is called.
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // Starts `easy`, which the caller keeps alive until `done` was called (or the
  // transfer was cancelled, or this loop ended); `done` gets the transfer's result.
  // False when curl refused it (nothing is called then). `owner` tags the transfer.
  bool add(CURL* easy, Done done, const void* owner = nullptr);
  // Ends the transfers of `owner` still running; their callbacks are dropped uncalled.
  void cancel(const void* owner);
  // Transfers of `owner` started and not yet done.
  size_t running(const void* owner) const;
  // Transfers started and not yet done, of every owner.
  size_t running() const { return transfers_.size(); }

 private:
  struct Watch;
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long ms, void* self);
  void act(curl_socket_t fd, int events);
  void finish_done();

  CURLM* multi_ = nullptr;
  std::unique_ptr<QTimer> timer_;
  std::map<curl_socket_t, std::unique_ptr<Watch>> watches_;
  struct Transfer {
    Done done;
    const void* owner;
  };
  std::map<CURL*, Transfer> transfers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool ending_ = false;  // in the destructor
};

}  // namespace hs
