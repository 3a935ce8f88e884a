// The WebSocket connection with a OneBot v11 implementation, on the host's Qt loop.
// ForwardLink connects to the implementation's WebSocket (the access token as an
// "Authorization: Bearer" header) and, whenever the connection fails, drops, is refused
// or its opening handshake takes too long, tries again after a back-off that doubles up
// to a limit and resets only once the implementation answered get_login_info.
// ReverseLink listens for the implementation's reverse WebSocket and checks the token on
// the upgrade request before the handshake is answered (401 without one, 403 for a wrong
// one, 400 without X-Self-ID; 426 "WebSocket only …" for a request that is no upgrade); actions go on the connection of the account they are for
// (X-Self-ID). A connection that takes actions for an account and role that already has
// one replaces it (the standard's reverse mode has one client per account), noted with both
// peers; a second one that only posts events is noted and kept. Both keep
// the connections that take actions alive with pings and end one that stays silent; a
// connection that only posts events (X-Client-Role: Event) lives on TCP keep-alive and,
// when it sends them, its heartbeats. A text frame that is no UTF-8 ends its connection
// with 1007. Neither ever logs the token.
// Needs: Qt WebSockets and Network; a QCoreApplication.
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "onebot/onebot_session.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace hs::host::onebot {

struct LinkEvents {
  std::function<void(const std::string& self_id_hint)> connected;
  std::function<void(const std::string& self_id)>
      disconnected;  // the account of the lost connection ("": unknown)
  std::function<void(const std::string& frame, const Origin& from)> frame;
  std::function<void(const std::string& utf8)> note;
};

struct LinkOptions {
  std::string token;          // "" : none asked for / none sent
  int first_retry_ms = 1000;  // back-off: first delay, doubled after every failure
  int max_retry_ms = 60000;
  int ping_ms = 15000;                  // a ping this often; silent for 3 of them: ended
  int handshake_ms = 10000;             // forward: an opening handshake longer than this fails
  qint64 max_message_bytes = 64 << 20;  // larger frames end the connection
};

// The URL as it may be shown: without user information and query (where a token may stand).
std::string shown_url(const QUrl& url);

// True when the upgrade request's head carries `token` ("Authorization: Bearer" or
// "Token", or the query key access_token); compared in constant time.
bool token_accepted(const std::string& request_head, const std::string& token);

// The access token as a header carries it: white space around it trimmed (`trimmed`
// says so), and `fault` naming the first character no header may carry ("U+000A at
// position 5"; the token itself is never shown), "" when there is none.
struct CheckedToken {
  std::string token;
  bool trimmed = false;
  std::string fault;
};
CheckedToken check_token(const std::string& raw);

class ForwardLink : public Channel {
 public:
  ForwardLink(QUrl url, LinkOptions options, LinkEvents events);
  ~ForwardLink() override;
  void start();

  bool connected() const override;
  bool send_text(const std::string& frame) override;
  uint64_t connection_for(const std::string& account) const override;
  void login_confirmed() override;
  void token_refused(const std::string& why) override;

 private:
  void open();
  void on_closed();
  void on_text(const QString& text);
  // Notes a refused token once until a login succeeds.
  void note_refusal(const std::string& why);

  QUrl url_;
  LinkOptions options_;
  LinkEvents events_;
  std::unique_ptr<QWebSocket> socket_;
  QTimer retry_, ping_, handshake_;
  int retry_ms_;
  uint64_t number_ = 0;  // counts the connections made
  int silent_pings_ = 0;
  bool up_ = false;
  bool closing_ = false;
  bool refusal_noted_ = false;
};

class ReverseLink : public Channel {
 public:
  ReverseLink(LinkOptions options, LinkEvents events);
  ~ReverseLink() override;
  // Listens on `host`:`port` (0: any free port); false when it cannot.
  bool listen(const std::string& host, int port);
  int port() const;

  bool connected() const override;
  bool send_text(const std::string& frame) override;
  bool send_text_as(const std::string& account, const std::string& frame) override;
  uint64_t connection_for(const std::string& account) const override;
  void token_refused(const std::string& why) override;
  void heartbeat(int64_t interval_ms) override;

 private:
  struct Peer;
  void on_text(Peer* peer, const QString& text);
  void on_tcp_connection();
  void check_head(QTcpSocket* socket);
  void on_ws_connection();
  void drop(Peer* peer);
  // Closes an older connection that takes actions for the account and role `peer` has, noted.
  void replace_older(const Peer& peer);
  Peer* current() const;
  Peer* peer_for(const std::string& account) const;

  LinkOptions options_;
  LinkEvents events_;
  std::unique_ptr<QTcpServer> tcp_;
  std::unique_ptr<QWebSocketServer> ws_;
  std::vector<std::unique_ptr<Peer>> peers_;
  Peer* delivering_ = nullptr;  // the peer whose frame is being handled
  uint64_t next_number_ = 1;
  bool plain_http_noted_ = false;
  QTimer ping_;
};

}  // namespace hs::host::onebot
