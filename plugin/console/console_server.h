// The web console's HTTP side: a listener on the Qt event loop (no threads), requests
// read through HttpReader's bounds, sessions (an HttpOnly, SameSite=Strict cookie and
// a CSRF token that every change must carry), login attempts limited, the static
// files of the front end from one folder with their types and caching, and a stream of
// server-sent events for the live log. What a request does is ConsoleApi's.
// Needs: Qt Network; Files (the static files are read through it); a monotonic clock in
// milliseconds (injected for the tests).
#pragma once
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "console/http_reader.h"

namespace hs {

struct ConsoleReply {
  int status = 200;
  std::string type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON body {"error": reason} with that status (reason in UTF-8).
ConsoleReply console_error(int status, std::string_view reason);

struct ConsoleLimits {
  HttpLimits http;
  int max_connections = 64;
  int max_streams = 8;
  int idle_ms = 30000;  // a connection that sends nothing for this long is closed
  int64_t session_ms = 12LL * 3600 * 1000;
  int failures_before_lock = 5;  // failed logins in a row, from anywhere, before the pause
  int64_t lock_ms = 30000;
};

class ConsoleServer : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<int64_t()>;
  // What ConsoleApi offers the server.
  struct Handlers {
    // Whether `password` opens a session (the handler logs refusals and successes).
    std::function<bool(const std::string& password)> login;
    // A request of a logged-in session (after the CSRF check of a change).
    std::function<ConsoleReply(const IncomingRequest&)> handle;
    // The events sent to a new stream before the live ones ("data:" lines ready).
    std::function<std::string()> stream_backlog;
  };

  ConsoleServer(Handlers handlers, Files& files, std::filesystem::path static_dir, Clock now_ms,
                ConsoleLimits limits = {});
  ~ConsoleServer() override;

  bool listen(const QHostAddress& address, uint16_t port);
  QString error_text() const;
  uint16_t port() const;
  // Sends one server-sent event to every open stream.
  void broadcast(std::string_view event, std::string_view json_data);
  size_t stream_count() const { return streams_.size(); }
  // Ends every session and its streams (the password changed): each browser logs in again.
  void end_sessions();

 private:
  struct Connection;
  struct Session {
    std::string csrf;
    int64_t expires_ms = 0;
  };

  void accept();
  void read(Connection& c);
  void respond(Connection& c, const IncomingRequest& req);
  ConsoleReply route(Connection& c, const IncomingRequest& req);
  ConsoleReply login(const IncomingRequest& req);
  ConsoleReply serve_static(const IncomingRequest& req);
  Session* session_of(const IncomingRequest& req);
  void write(Connection& c, const ConsoleReply& reply, bool keep_alive);
  void close_connection(Connection& c);

  Handlers handlers_;
  Files& files_;
  std::filesystem::path static_dir_;
  Clock now_ms_;
  ConsoleLimits limits_;
  QTcpServer server_;
  std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
  struct Stream {
    QPointer<QTcpSocket> socket;
    std::string session;  // the cookie token it was opened with: logging out ends it
  };
  std::vector<Stream> streams_;
  std::map<std::string, Session> sessions_;  // by cookie token
  int failures_ = 0;
  int64_t locked_until_ms_ = 0;
};

// 32 random bytes as hex (OpenSSL's generator).
std::string console_token();

}  // namespace hs
