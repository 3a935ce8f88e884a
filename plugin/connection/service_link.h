// The connection with the game service: command messages out, the service's answers,
// broadcasts and announcements in, and the connection's states with their log rows,
// the reconnect button and the connected flag. Inbound data is reassembled into
// messages (link_stream.h) and deciphered with the link key.
// Settings (config.ini, 服务): 服务器, 端口, 密钥, read at each use; 杂项/test is read
// when the connection made at window creation succeeds. With 服务/自动重连 "1" a
// connection that could not be made (at creation or after a loss) is tried again by
// itself, 1 s after, the delay doubling up to 60 s, until it succeeds, the button
// succeeds or the window goes; otherwise the operator reconnects with the button.
// Needs: Context (INI store, clock, pump, random source, view, host through the reply
// operations), a Transport and a RetryTimer.
#pragma once
#include <memory>
#include <vector>

#include "connection/answer_watch.h"
#include "connection/link.h"
#include "connection/transport.h"
#include "frame/context.h"
#include "link/link_stream.h"

namespace hs {

class ServiceLink : public Link {
 public:
  ServiceLink(Context& ctx, Transport& transport, RetryTimer& retry_timer);
  ~ServiceLink() override;

  void send_command(const Gbk& command, const Gbk& sender, const Gbk& group,
                    const Gbk& argument) override;

  // Window events.
  void on_window_created();     // connect; on success read test mode and load the settings
  void on_reconnect_clicked();  // connect again by hand
  void on_window_destroyed();   // end the connection and clear the connected flag

  bool test_mode() const { return test_mode_; }
  // The watch told of commands sent and of what the service sends (null: none).
  void watch_answers(AnswerWatch* watch) { answer_watch_ = watch; }

 private:
  using Fields = std::vector<Gbk>;
  struct InboundType {
    const char* name;
    void (ServiceLink::*handle)(const Fields& fields);
  };
  static const InboundType kInbound[];

  bool connect();
  void failed();  // the address row, and the retries when they are asked for
  void retry();   // one automatic retry (timer)
  void retry_later(int ms);
  void on_data(std::string_view data);
  void on_closed();
  void handle_message(const Gbk& text);
  void announcement(const Fields& f);
  void deliver(const Fields& f);
  void wedding_broadcast(const Fields& f);
  void service_broadcast(const Fields& f);

  Context& ctx_;
  Transport& transport_;
  RetryTimer& retry_timer_;
  int retry_delay_ms_ = 0;  // the next retry's delay; 0 = not retrying
  LinkStream stream_;
  bool test_mode_ = false;
  int windows_ended_ = 0;  // destructions of the window so far
  AnswerWatch* answer_watch_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hs
