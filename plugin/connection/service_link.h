// The connection with the game service: command messages out, the service's answers,
// broadcasts and announcements in, and the connection's states with their log rows,
// the reconnect button and the connected flag. Inbound data is reassembled into
// messages (link_stream.h) and deciphered with the link key.
// Settings (config.ini, 服务): 服务器, 端口, 密钥, read at each use; 杂项/test is read
// when the connection made at window creation succeeds.
// Needs: Context (INI store, clock, pump, random source, view, host through the reply
// operations), a Transport.
#pragma once
#include <memory>
#include <vector>

#include "frame/context.h"
#include "connection/link.h"
#include "link/link_stream.h"
#include "connection/transport.h"

namespace hs {

class ServiceLink : public Link {
 public:
  ServiceLink(Context& ctx, Transport& transport);
  ~ServiceLink() override;

  void send_command(const Gbk& command, const Gbk& sender, const Gbk& group, const Gbk& argument) override;

  // Window events.
  void on_window_created();     // connect; on success read test mode and load the settings
  void on_reconnect_clicked();  // connect again by hand
  void on_window_destroyed();   // end the connection and clear the connected flag

  bool test_mode() const { return test_mode_; }

 private:
  using Fields = std::vector<Gbk>;
  struct InboundType {
    const char* name;
    void (ServiceLink::*handle)(const Fields& fields);
  };
  static const InboundType kInbound[];

  bool connect();
  void on_data(std::string_view data);
  void on_closed();
  void handle_message(const Gbk& text);
  void announcement(const Fields& f);
  void deliver(const Fields& f);
  void wedding_broadcast(const Fields& f);
  void service_broadcast(const Fields& f);

  Context& ctx_;
  Transport& transport_;
  LinkStream stream_;
  bool test_mode_ = false;
  int windows_ended_ = 0;  // destructions of the window so far
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hs
