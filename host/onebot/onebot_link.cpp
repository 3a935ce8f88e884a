#include "onebot/onebot_link.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>
#include <regex>

namespace hs::host::onebot {

namespace {

// TCP_NODELAY on a WebSocket's connection (its socket is its child): the frames written
// in one loop turn leave at once instead of waiting for the peer's delayed ACK.
void no_delay(QWebSocket* s) {
  if (auto* tcp = s->findChild<QAbstractSocket*>())
    tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

constexpr qint64 kMaxHeadBytes = 16 * 1024;
constexpr int kHeadTimeoutMs = 10000;
constexpr int kSilentPingsToEnd = 3;

// Constant time in the expected token's length: nothing about it leaks by timing.
bool same_text(const std::string& given, const std::string& expected) {
  if (expected.empty()) return false;
  unsigned char diff = given.size() != expected.size() ? 1 : 0;
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
  return diff == 0;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  const size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The value of header `name` (lower case) in a request head, "" when absent.
std::string header_of(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string line =
        head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && lower(trim(line.substr(0, colon))) == name)
      return trim(line.substr(colon + 1));
    at = end;
  }
  return {};
}

std::string utf8(const QString& s) { return s.toStdString(); }

// The HTTP status an implementation refused the upgrade with, when it says "no token"
// (401) or "wrong token" (403); 0 otherwise.
int refusal_status(const QString& error) {
  static const std::regex kStatus(R"(\b(401|403)\b)");
  std::smatch m;
  const std::string e = utf8(error);
  return std::regex_search(e, m, kStatus) ? std::stoi(m[1]) : 0;
}

// The target of the request line ("" when it has none).
std::string request_target(const std::string& head) {
  const std::string request_line = head.substr(0, head.find("\r\n"));
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return {};
  return request_line.substr(sp1 + 1, sp2 - sp1 - 1);
}

std::string query_token(const std::string& head) {
  const QUrlQuery query(QUrl(QString::fromStdString(request_target(head))));
  return utf8(query.queryItemValue("access_token", QUrl::FullyDecoded));
}

// The credentials of the Authorization header without its scheme ("Bearer", "Token").
std::string credentials(const std::string& head) {
  const std::string auth = header_of(head, "authorization");
  for (const std::string scheme : {"bearer", "token"})
    if (lower(auth.substr(0, scheme.size())) == scheme &&
        (auth.size() == scheme.size() || auth[scheme.size()] == ' '))
      return trim(auth.substr(scheme.size()));
  return auth;
}

// Whether the upgrade request offers any token at all: "Bearer " with nothing after it,
// as an implementation without a token sends it, offers none.
bool offers_token(const std::string& head) {
  return !credentials(head).empty() || !query_token(head).empty();
}

constexpr char kWebSocketOnly[] = "WebSocket only (OneBot v11 reverse WebSocket)";

}  // namespace

std::string shown_url(const QUrl& url) {
  return utf8(
      url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString());
}

bool token_accepted(const std::string& head, const std::string& token) {
  if (token.empty()) return true;
  const std::string auth = header_of(head, "authorization");
  for (const char* scheme : {"bearer ", "token "}) {
    const std::string s = scheme;
    if (lower(auth.substr(0, s.size())) == s && same_text(trim(auth.substr(s.size())), token))
      return true;
  }
  const QUrlQuery query(QUrl(QString::fromStdString(request_target(head))));
  return query.hasQueryItem("access_token") &&
         same_text(utf8(query.queryItemValue("access_token", QUrl::FullyDecoded)), token);
}

CheckedToken check_token(const std::string& raw) {
  CheckedToken out;
  static constexpr const char* kSpace = " \t\r\n\v\f";
  const size_t b = raw.find_first_not_of(kSpace), e = raw.find_last_not_of(kSpace);
  out.token = b == std::string::npos ? std::string() : raw.substr(b, e - b + 1);
  out.trimmed = out.token.size() != raw.size();
  for (size_t i = 0; i < out.token.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out.token[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", c);
      out.fault = std::string(code) + " at position " + std::to_string(i + 1);
      break;
    }
  }
  return out;
}

// ---- forward ----

ForwardLink::ForwardLink(QUrl url, LinkOptions options, LinkEvents events)
    : url_(std::move(url)),
      options_(std::move(options)),
      events_(std::move(events)),
      retry_ms_(options_.first_retry_ms) {
  retry_.setSingleShot(true);
  handshake_.setSingleShot(true);
  QObject::connect(&retry_, &QTimer::timeout, [this] { open(); });
  QObject::connect(&handshake_, &QTimer::timeout, [this] {
    if (!socket_ || up_) return;
    events_.note("the opening handshake with " + shown_url(url_) + " took longer than " +
                 std::to_string(options_.handshake_ms) + " ms");
    socket_->abort();
    on_closed();
  });
  QObject::connect(&ping_, &QTimer::timeout, [this] {
    if (!socket_ || !up_) return;
    if (++silent_pings_ > kSilentPingsToEnd) {
      events_.note("the connection stayed silent: ended");
      socket_->abort();
      return;
    }
    socket_->ping();
  });
}

ForwardLink::~ForwardLink() {
  closing_ = true;
  retry_.stop();
  ping_.stop();
  handshake_.stop();
  if (socket_) {
    socket_->disconnect();
    socket_->abort();
  }
}

void ForwardLink::start() { open(); }

void ForwardLink::open() {
  if (socket_) {
    socket_->disconnect();
    socket_->abort();
    socket_.release()->deleteLater();
  }
  socket_ = std::make_unique<QWebSocket>();
  ++number_;
  socket_->setMaxAllowedIncomingMessageSize(static_cast<quint64>(options_.max_message_bytes));
  socket_->setMaxAllowedIncomingFrameSize(static_cast<quint64>(options_.max_message_bytes));
  QWebSocket* s = socket_.get();
  QObject::connect(s, &QWebSocket::connected, [this, s] {
    no_delay(s);
    handshake_.stop();
    up_ = true;
    silent_pings_ = 0;
    if (options_.ping_ms > 0) ping_.start(options_.ping_ms);
    events_.note("connected to " + shown_url(url_));
    if (events_.connected) events_.connected("");
  });
  QObject::connect(s, &QWebSocket::textMessageReceived,
                   [this](const QString& text) { on_text(text); });
  QObject::connect(s, &QWebSocket::binaryMessageReceived, [this](const QByteArray& bytes) {
    silent_pings_ = 0;
    events_.frame(bytes.toStdString(), Origin{number_, ""});
  });
  QObject::connect(s, &QWebSocket::pong, [this](quint64, const QByteArray&) { silent_pings_ = 0; });
  QObject::connect(s, &QWebSocket::disconnected, [this, s] {
    const auto code = s->closeCode();
    if (code == QWebSocketProtocol::CloseCodeWrongDatatype)
      events_.note("connection to " + shown_url(url_) +
                   " closed with 1007: a text frame was no UTF-8");
    else if (code == QWebSocketProtocol::CloseCodeTooMuchData)
      events_.note("connection to " + shown_url(url_) +
                   " closed with 1009: a frame or message was larger than " +
                   std::to_string(options_.max_message_bytes) + " bytes");
    else if (code == QWebSocketProtocol::CloseCodePolicyViolated ||
             s->closeReason().contains("token", Qt::CaseInsensitive))
      note_refusal("closed with " + std::to_string(int(code)) + " " +
                   utf8(s->closeReason()).substr(0, 80));
    on_closed();
  });
  QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                   [this, s](QAbstractSocket::SocketError) {
                     const QString error = s->errorString();
                     if (!up_ && refusal_status(error))
                       note_refusal("HTTP " + std::to_string(refusal_status(error)));
                     else
                       events_.note("connection to " + shown_url(url_) + ": " + utf8(error));
                     // A refused or failed attempt may end without a disconnected signal, and a
                     // refusal on a kept-alive connection or a wrong handshake answer leaves the
                     // socket open.
                     if (!up_ && s->state() != QAbstractSocket::UnconnectedState) s->abort();
                     if (!up_ || s->state() == QAbstractSocket::UnconnectedState) on_closed();
                   });
  QNetworkRequest request(url_);
  if (!options_.token.empty())
    request.setRawHeader("Authorization",
                         QByteArray("Bearer ") + QByteArray::fromStdString(options_.token));
  if (options_.handshake_ms > 0) handshake_.start(options_.handshake_ms);
  socket_->open(request);
}

void ForwardLink::on_text(const QString& text) {
  silent_pings_ = 0;
  events_.frame(text.toStdString(), Origin{number_, ""});
}

void ForwardLink::note_refusal(const std::string& why) {
  if (refusal_noted_) return;
  refusal_noted_ = true;
  events_.note("the implementation at " + shown_url(url_) + " refused the access token (" + why +
               "): check ONEBOT_ACCESS_TOKEN or " +
               std::string(reinterpret_cast<const char*>(u8"服务/OneBot令牌")));
}

void ForwardLink::token_refused(const std::string& why) {
  note_refusal(why);
  if (socket_) socket_->abort();
  on_closed();
}

void ForwardLink::login_confirmed() {
  retry_ms_ = options_.first_retry_ms;
  refusal_noted_ = false;
}

void ForwardLink::on_closed() {
  if (closing_ || retry_.isActive()) return;
  ping_.stop();
  handshake_.stop();
  if (up_) {
    up_ = false;
    events_.note("connection to " + shown_url(url_) + " lost");
    if (events_.disconnected) events_.disconnected("");
  }
  events_.note("next attempt in " + std::to_string(retry_ms_) + " ms");
  retry_.start(retry_ms_);
  retry_ms_ = std::min(options_.max_retry_ms, retry_ms_ * 2);
}

bool ForwardLink::connected() const { return up_ && socket_ && socket_->isValid(); }

uint64_t ForwardLink::connection_for(const std::string&) const { return number_; }

bool ForwardLink::send_text(const std::string& frame) {
  if (!connected()) return false;
  socket_->sendTextMessage(QString::fromStdString(frame));
  return true;
}

// ---- reverse ----

struct ReverseLink::Peer {
  std::unique_ptr<QWebSocket> socket;
  uint64_t number = 0;
  std::string role;           // X-Client-Role, lower case ("": Universal)
  std::string address;        // the peer's address and port, for the notes
  bool takes_actions = true;  // role Universal or API
  std::string self;           // X-Self-ID ("" when not sent)
  int silent_pings = 0;
  int64_t heartbeat_ms = 0;  // an Event connection's heartbeat interval, once one came
  QElapsedTimer last_frame;
};

ReverseLink::ReverseLink(LinkOptions options, LinkEvents events)
    : options_(std::move(options)),
      events_(std::move(events)),
      tcp_(std::make_unique<QTcpServer>()),
      ws_(std::make_unique<QWebSocketServer>(QStringLiteral("HuanShu"),
                                             QWebSocketServer::NonSecureMode)) {
  QObject::connect(tcp_.get(), &QTcpServer::newConnection, [this] { on_tcp_connection(); });
  QObject::connect(ws_.get(), &QWebSocketServer::newConnection, [this] { on_ws_connection(); });
  QObject::connect(&ping_, &QTimer::timeout, [this] {
    std::vector<std::pair<Peer*, std::string>> ended;
    for (auto& p : peers_) {
      if (!p->takes_actions) {
        // It never reads, so it never answers a ping: only its heartbeats tell.
        if (p->heartbeat_ms > 0 &&
            p->last_frame.elapsed() > kSilentPingsToEnd * p->heartbeat_ms + options_.ping_ms)
          ended.emplace_back(p.get(), "a reverse Event connection sent no heartbeat for " +
                                          std::to_string(p->last_frame.elapsed()) + " ms: ended");
      } else if (++p->silent_pings > kSilentPingsToEnd) {
        ended.emplace_back(p.get(), "a reverse connection stayed silent: ended");
      } else {
        p->socket->ping();
      }
    }
    for (auto& [p, why] : ended) {
      events_.note(why);
      p->socket->abort();
    }
  });
  if (options_.ping_ms > 0) ping_.start(options_.ping_ms);
}

ReverseLink::~ReverseLink() {
  for (auto& p : peers_) {
    p->socket->disconnect();
    p->socket->abort();
  }
  peers_.clear();
}

bool ReverseLink::listen(const std::string& host, int port) {
  QHostAddress address;
  if (!address.setAddress(QString::fromStdString(host))) return false;
  if (!tcp_->listen(address, static_cast<quint16>(port))) return false;
  events_.note("listening on " + host + ":" + std::to_string(tcp_->serverPort()));
  return true;
}

int ReverseLink::port() const { return tcp_->serverPort(); }

void ReverseLink::on_tcp_connection() {
  while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
    // A connection that only posts events never answers pings: the system's keep-alive
    // finds a dead peer.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // TCP_NODELAY: no Nagle waits
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(kHeadTimeoutMs);
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [this, socket] { check_head(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->bytesAvailable()) check_head(socket);
  }
}

// Reads the upgrade request's head without taking it; a request with the token (or
// when none is asked for) goes on to the WebSocket handshake, any other is refused.
void ReverseLink::check_head(QTcpSocket* socket) {
  const QByteArray seen = socket->peek(kMaxHeadBytes);
  const qsizetype end = seen.indexOf("\r\n\r\n");
  if (end < 0) {
    if (seen.size() >= kMaxHeadBytes) {
      socket->write(
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
          "close\r\n\r\n");
      socket->disconnectFromHost();
    }
    return;
  }
  QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
  for (QTimer* t : socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) t->deleteLater();
  const std::string head = seen.left(end + 2).toStdString();
  if (lower(header_of(head, "upgrade")).find("websocket") == std::string::npos) {
    // An implementation set to post events over HTTP: told once what this port speaks.
    if (!std::exchange(plain_http_noted_, true))
      events_.note("an HTTP request that is no WebSocket upgrade (" +
                   head.substr(0, std::min(head.find(' '), size_t{16})) +
                   ") was refused (426): set the implementation to reverse WebSocket; noted once");
    socket->readAll();  // what it sent is read, so the answer is not lost to a reset
    const std::string body = kWebSocketOnly;
    socket->write(QByteArray::fromStdString(
        "HTTP/1.1 426 Upgrade Required\r\nUpgrade: websocket\r\nContent-Type: text/plain\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
    socket->disconnectFromHost();
    return;
  }
  if (!token_accepted(head, options_.token)) {
    // As the standard says: 401 when no token came, 403 when a wrong one did.
    const bool offered = offers_token(head);
    events_.note(offered ? "a reverse connection with a wrong token was refused (403)"
                         : "a reverse connection without a token was refused (401)");
    socket->write(
        offered ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                : "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  if (header_of(head, "x-self-id").empty()) {
    // The account a connection serves is its X-Self-ID: without one nothing could judge it.
    events_.note("a reverse connection without X-Self-ID was refused (400)");
    socket->write(
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n"
        "Connection: close\r\n\r\nX-Self-ID missing\n");
    socket->disconnectFromHost();
    return;
  }
  QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  ws_->handleConnection(socket);
}

void ReverseLink::on_text(Peer* p, const QString& text) {
  p->silent_pings = 0;
  p->last_frame.start();
  delivering_ = p;
  events_.frame(text.toStdString(), Origin{p->number, p->self});
  delivering_ = nullptr;
}

void ReverseLink::on_ws_connection() {
  while (QWebSocket* s = ws_->nextPendingConnection()) {
    auto peer = std::make_unique<Peer>();
    peer->socket.reset(s);
    peer->last_frame.start();
    s->setMaxAllowedIncomingMessageSize(static_cast<quint64>(options_.max_message_bytes));
    s->setMaxAllowedIncomingFrameSize(static_cast<quint64>(options_.max_message_bytes));
    const QNetworkRequest request = s->request();
    const std::string role = lower(request.rawHeader("X-Client-Role").toStdString());
    peer->number = next_number_++;
    peer->role = role == "universal" ? "" : role;
    peer->address = utf8(s->peerAddress().toString()) + ":" + std::to_string(s->peerPort());
    peer->takes_actions = role.empty() || role == "universal" || role == "api";
    peer->self = request.rawHeader("X-Self-ID").toStdString();
    replace_older(*peer);
    Peer* p = peer.get();
    QObject::connect(s, &QWebSocket::textMessageReceived,
                     [this, p](const QString& text) { on_text(p, text); });
    QObject::connect(s, &QWebSocket::binaryMessageReceived, [this, p](const QByteArray& bytes) {
      p->silent_pings = 0;
      p->last_frame.start();
      delivering_ = p;
      events_.frame(bytes.toStdString(), Origin{p->number, p->self});
      delivering_ = nullptr;
    });
    QObject::connect(s, &QWebSocket::pong,
                     [p](quint64, const QByteArray&) { p->silent_pings = 0; });
    QObject::connect(s, &QWebSocket::disconnected, [this, p] {
      const auto code = p->socket->closeCode();
      if (code == QWebSocketProtocol::CloseCodeWrongDatatype)
        events_.note("a reverse connection closed with 1007: a text frame was no UTF-8");
      else if (code == QWebSocketProtocol::CloseCodeTooMuchData)
        events_.note("a reverse connection closed with 1009: a frame or message was larger than " +
                     std::to_string(options_.max_message_bytes) + " bytes");
      drop(p);
    });
    const bool was_connected = connected();
    const std::string self = p->self;
    peers_.push_back(std::move(peer));
    events_.note("reverse connection accepted" +
                 (role.empty() ? std::string() : " (" + role + ")") +
                 (self.empty() ? std::string() : " for account " + self));
    // A new connection that takes actions is the current one from now on: the host
    // (re)connects with it.
    if (p->takes_actions || !was_connected)
      if (events_.connected) events_.connected(self);
  }
}

void ReverseLink::replace_older(const Peer& peer) {
  auto old = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) {
    return p->self == peer.self && p->role == peer.role;
  });
  if (old == peers_.end()) return;
  const std::string from = (*old)->address;
  const bool took_actions = (*old)->takes_actions;
  if (!took_actions) {
    // Two that only post events harm no one: a message they both post is delivered once.
    events_.note("account " + peer.self + " has a second event connection from " +
                 peer.address + " beside the one from " + from +
                 ": a message both post is delivered once");
    return;
  }
  if (delivering_ == old->get()) delivering_ = nullptr;
  (*old)->socket->disconnect();
  (*old)->socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                        QStringLiteral("replaced by a newer connection of this account"));
  (*old)->socket.release()->deleteLater();
  peers_.erase(old);
  events_.note("account " + peer.self + " connected again (" +
               (peer.role.empty() ? std::string("universal") : peer.role) + ") from " +
               peer.address + ": its connection from " + from +
               " was closed (one connection per account; check the implementation's reverse "
               "WebSocket entries)");
  // The answers the old one owed are lost; the new one takes over.
  if (events_.disconnected) events_.disconnected(peer.self);
}

void ReverseLink::drop(Peer* peer) {
  auto it =
      std::find_if(peers_.begin(), peers_.end(), [peer](const auto& p) { return p.get() == peer; });
  if (it == peers_.end()) return;
  if (delivering_ == peer) delivering_ = nullptr;
  const bool took_actions = peer->takes_actions;
  const std::string self = peer->self;
  (*it)->socket->disconnect();
  (*it)->socket.release()->deleteLater();
  peers_.erase(it);
  events_.note("a reverse connection closed");
  if (!took_actions) return;
  // The answers it owed are lost; another connection of the same account takes over.
  if (events_.disconnected) events_.disconnected(self);
  for (auto p = peers_.rbegin(); p != peers_.rend(); ++p)
    if ((*p)->takes_actions && (*p)->socket->isValid() && (self.empty() || (*p)->self == self)) {
      if (events_.connected) events_.connected((*p)->self);
      return;
    }
}

ReverseLink::Peer* ReverseLink::current() const {
  for (auto it = peers_.rbegin(); it != peers_.rend(); ++it)
    if ((*it)->takes_actions && (*it)->socket->isValid()) return it->get();
  return nullptr;
}

bool ReverseLink::connected() const { return current() != nullptr; }

bool ReverseLink::send_text(const std::string& frame) {
  Peer* p = current();
  if (!p) return false;
  p->socket->sendTextMessage(QString::fromStdString(frame));
  return true;
}

ReverseLink::Peer* ReverseLink::peer_for(const std::string& account) const {
  if (account.empty()) return current();
  for (auto it = peers_.rbegin(); it != peers_.rend(); ++it)
    if ((*it)->takes_actions && (*it)->socket->isValid() && (*it)->self == account)
      return it->get();
  return nullptr;
}

bool ReverseLink::send_text_as(const std::string& account, const std::string& frame) {
  Peer* p = peer_for(account);
  if (!p) return false;
  p->socket->sendTextMessage(QString::fromStdString(frame));
  return true;
}

uint64_t ReverseLink::connection_for(const std::string& account) const {
  Peer* p = peer_for(account);
  return p ? p->number : 0;
}

void ReverseLink::token_refused(const std::string& why) {
  events_.note("a reverse connection refused the access token (" + why + "): ended");
  if (delivering_) delivering_->socket->abort();
}

void ReverseLink::heartbeat(int64_t interval_ms) {
  if (delivering_) delivering_->heartbeat_ms = interval_ms;
}

}  // namespace hs::host::onebot
