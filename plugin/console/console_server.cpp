#include "console/console_server.h"

#include <openssl/rand.h>

#include <QHostAddress>
#include <QTimer>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/codepage.h"

namespace hs {
namespace {

constexpr const char* kCookie = "hs_console";
constexpr const char* kCsrfHeader = "x-csrf-token";
constexpr int kDrainMs = 1000;

struct StaticType {
  const char* extension;
  const char* type;
};
constexpr StaticType kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
};

struct StatusText {
  int status;
  const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {200, "OK"},
    {204, "No Content"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {409, "Conflict"},
    {413, "Content Too Large"},
    {415, "Unsupported Media Type"},
    {421, "Misdirected Request"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

// Sent with every answer: nothing of the console is framed, sniffed or fetched from
// elsewhere.
constexpr std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
};

const char* status_text(int status) {
  for (const auto& s : kStatusTexts)
    if (s.status == status) return s.text;
  return "Error";
}

std::string cookie_token(const IncomingRequest& req) {
  std::string_view cookies = req.header("cookie");
  const std::string name = std::string(kCookie) + "=";
  size_t pos = 0;
  while (pos < cookies.size()) {
    while (pos < cookies.size() && (cookies[pos] == ' ' || cookies[pos] == ';')) ++pos;
    size_t end = cookies.find(';', pos);
    std::string_view one = cookies.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (one.starts_with(name)) return std::string(one.substr(name.size()));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

bool is_json(const IncomingRequest& req) {
  std::string_view type = req.header("content-type");
  return type.substr(0, type.find(';')) == "application/json";
}

// The name the browser used must be an address or localhost: a page of another site whose
// name was pointed at this machine (DNS rebinding) is not served.
bool host_allowed(std::string_view host) {
  if (host.empty()) return false;
  std::string_view name = host;
  if (name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    name = name.substr(1, close - 1);
  } else if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  if (name == "localhost") return true;
  return !QHostAddress(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
              .isNull();
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

struct ConsoleServer::Connection {
  QPointer<QTcpSocket> socket;
  HttpReader reader;
  QTimer idle;
  bool busy = false;
  bool streaming = false;
  bool closing = false;
  bool draining = false;  // answered a refused request: what the peer still sends is dropped
};

ConsoleReply console_error(int status, std::string_view reason) {
  ConsoleReply r;
  r.status = status;
  r.body = nlohmann::json{{"error", std::string(reason)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

std::string console_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

ConsoleServer::ConsoleServer(Handlers handlers, Files& files, std::filesystem::path static_dir,
                             Clock now_ms, ConsoleLimits limits)
    : handlers_(std::move(handlers)),
      files_(files),
      static_dir_(std::move(static_dir)),
      now_ms_(std::move(now_ms)),
      limits_(limits) {
  server_.setMaxPendingConnections(limits_.max_connections);
  connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

ConsoleServer::~ConsoleServer() {
  for (auto& [key, c] : connections_) {
    if (!c->socket) continue;
    c->socket->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
  }
}

bool ConsoleServer::listen(const QHostAddress& address, uint16_t port) {
  return server_.listen(address, port);
}

QString ConsoleServer::error_text() const { return server_.errorString(); }

uint16_t ConsoleServer::port() const { return server_.serverPort(); }

void ConsoleServer::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    if (static_cast<int>(connections_.size()) >= limits_.max_connections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->socket = socket;
    c->reader = HttpReader(limits_.http);
    c->idle.setSingleShot(true);
    c->idle.setInterval(limits_.idle_ms);
    Connection* raw = c.get();
    connect(&c->idle, &QTimer::timeout, this, [this, raw] {
      if (!raw->streaming) close_connection(*raw);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, raw] { read(*raw); });
    connect(socket, &QTcpSocket::disconnected, this, [this, raw] { close_connection(*raw); });
    connections_.emplace(socket, std::move(c));
    raw->idle.start();
  }
}

void ConsoleServer::read(Connection& c) {
  if (c.busy || c.closing || !c.socket) return;
  QByteArray data = c.socket->readAll();
  if (c.streaming || c.draining) return;  // a stream only listens
  c.idle.start();
  HttpReader::State state = c.reader.feed(std::string_view(data.constData(), data.size()));
  while (state == HttpReader::State::Ready && !c.closing) {
    IncomingRequest req = c.reader.take();
    c.busy = true;
    respond(c, req);
    c.busy = false;
    if (c.closing || c.streaming) return;
    if (!req.keep_alive) {
      close_connection(c);
      return;
    }
    state = c.reader.feed({});
  }
  if (state == HttpReader::State::Bad) {
    write(c, console_error(c.reader.bad_status(), c.reader.bad_reason()), false);
    // Closing with unread bytes would reset the connection and lose the answer: the rest
    // is read and dropped until the peer closes, or for a short while.
    c.draining = true;
    c.idle.start(kDrainMs);
  }
}

void ConsoleServer::respond(Connection& c, const IncomingRequest& req) {
  if (req.method == "GET" && req.path == "/api/events" && host_allowed(req.header("host"))) {
    Session* s = session_of(req);
    if (!s) return write(c, console_error(401, gbk_to_utf8("请先登录")), req.keep_alive);
    if (static_cast<int>(streams_.size()) >= limits_.max_streams)
      return write(c, console_error(503, "too many open log streams"), req.keep_alive);
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n";
    head += "retry: 2000\n\n";
    if (handlers_.stream_backlog) head += handlers_.stream_backlog();
    c.socket->write(head.data(), static_cast<qint64>(head.size()));
    c.streaming = true;
    c.idle.stop();
    streams_.push_back({c.socket, cookie_token(req)});
    return;
  }
  write(c, route(c, req), req.keep_alive);
}

ConsoleReply ConsoleServer::route(Connection&, const IncomingRequest& req) {
  if (!host_allowed(req.header("host")))
    return console_error(421, "open the console by its address or as localhost");
  if (req.path == "/api/login") {
    if (req.method != "POST") return console_error(405, "use POST");
    return login(req);
  }
  if (!req.path.starts_with("/api/")) {
    if (req.method != "GET" && req.method != "HEAD") return console_error(405, "use GET");
    return serve_static(req);
  }
  Session* s = session_of(req);
  if (!s) return console_error(401, gbk_to_utf8("请先登录"));
  const bool change = req.method != "GET" && req.method != "HEAD";
  if (change) {
    if (!same_token(req.header(kCsrfHeader), s->csrf))
      return console_error(403, "missing or wrong CSRF token");
    if (!is_json(req)) return console_error(415, "the body must be application/json");
  }
  if (req.path == "/api/session") {
    if (req.method != "GET") return console_error(405, "use GET");
    ConsoleReply r;
    r.body = nlohmann::json{{"csrf", s->csrf}}.dump();
    return r;
  }
  if (req.path == "/api/logout") {
    if (!change) return console_error(405, "use POST");
    const std::string token = cookie_token(req);
    sessions_.erase(token);
    // Its live log streams end with it.
    std::vector<Connection*> ended;
    for (const Stream& st : streams_)
      if (st.session == token && st.socket && connections_.count(st.socket))
        ended.push_back(connections_[st.socket].get());
    for (Connection* e : ended) close_connection(*e);
    ConsoleReply r;
    r.body = "{}";
    r.headers.emplace_back(
        "Set-Cookie", std::string(kCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
    return r;
  }
  ConsoleReply r = handlers_.handle ? handlers_.handle(req) : console_error(404, "no such page");
  return r;
}

ConsoleReply ConsoleServer::login(const IncomingRequest& req) {
  const int64_t now = now_ms_();
  if (now < locked_until_ms_) {
    ConsoleReply r = console_error(429, gbk_to_utf8("登录失败次数过多，请稍后再试"));
    r.headers.emplace_back("Retry-After", std::to_string((locked_until_ms_ - now + 999) / 1000));
    return r;
  }
  if (!is_json(req)) return console_error(415, "the body must be application/json");
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("password") || !body["password"].is_string())
    return console_error(400, "expected {\"password\": text}");
  if (!handlers_.login || !handlers_.login(body["password"].get<std::string>())) {
    if (++failures_ >= limits_.failures_before_lock) {
      failures_ = 0;
      locked_until_ms_ = now + limits_.lock_ms;
    }
    return console_error(401, gbk_to_utf8("口令错误"));
  }
  failures_ = 0;
  // Expired sessions go; the oldest goes when there are too many.
  std::erase_if(sessions_, [now](const auto& kv) { return kv.second.expires_ms <= now; });
  if (sessions_.size() >= 32) sessions_.erase(sessions_.begin());
  std::string token = console_token();
  Session s{console_token(), now + limits_.session_ms};
  sessions_[token] = s;
  ConsoleReply r;
  r.body = nlohmann::json{{"csrf", s.csrf}}.dump();
  r.headers.emplace_back(
      "Set-Cookie", std::string(kCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  return r;
}

ConsoleServer::Session* ConsoleServer::session_of(const IncomingRequest& req) {
  auto it = sessions_.find(cookie_token(req));
  if (it == sessions_.end()) return nullptr;
  if (it->second.expires_ms <= now_ms_()) {
    sessions_.erase(it);
    return nullptr;
  }
  return &it->second;
}

ConsoleReply ConsoleServer::serve_static(const IncomingRequest& req) {
  std::string relative = req.path == "/" ? "index.html" : req.path.substr(1);
  // Plain names only: no way out of the folder, no hidden files.
  if (relative.find("..") != std::string::npos || relative.find('\\') != std::string::npos ||
      relative.find('\0') != std::string::npos || relative.find("/.") != std::string::npos ||
      relative.starts_with("."))
    return console_error(404, "no such page");
  const std::filesystem::path path = static_dir_ / relative;
  const char* type = nullptr;
  for (const auto& t : kTypes)
    if (path.extension() == t.extension) type = t.type;
  if (!type || !files_.stat(path).regular) return console_error(404, "no such page");
  std::string body;
  if (!files_.read(path, body).ok()) return console_error(500, "cannot read the file");
  ConsoleReply r;
  r.type = type;
  const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(body)) + "\"";
  r.headers.emplace_back("ETag", etag);
  // The packages carry their version in their folder: kept; our own files are checked
  // again at every load.
  r.headers.emplace_back("Cache-Control",
                         relative.starts_with("vendor/") ? "public, max-age=86400" : "no-cache");
  if (req.header("if-none-match") == etag) {
    r.status = 304;
    return r;
  }
  r.body = req.method == "HEAD" ? std::string() : std::move(body);
  return r;
}

void ConsoleServer::write(Connection& c, const ConsoleReply& reply, bool keep_alive) {
  if (!c.socket) return;
  std::ostringstream out;
  out << "HTTP/1.1 " << reply.status << ' ' << status_text(reply.status) << "\r\n";
  out << "Content-Type: " << reply.type << "\r\n";
  out << "Content-Length: " << reply.body.size() << "\r\n";
  bool cache_set = false;
  for (const auto& [k, v] : reply.headers) {
    out << k << ": " << v << "\r\n";
    cache_set = cache_set || k == "Cache-Control";
  }
  if (!cache_set) out << "Cache-Control: no-store\r\n";
  for (const auto& [k, v] : kSecurityHeaders) out << k << ": " << v << "\r\n";
  out << (keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n") << "\r\n";
  std::string head = out.str();
  c.socket->write(head.data(), static_cast<qint64>(head.size()));
  if (reply.status != 304)
    c.socket->write(reply.body.data(), static_cast<qint64>(reply.body.size()));
}

void ConsoleServer::close_connection(Connection& c) {
  if (c.closing) return;
  c.closing = true;
  c.idle.stop();
  QTcpSocket* socket = c.socket;
  std::erase_if(streams_, [socket](const Stream& s) { return !s.socket || s.socket == socket; });
  if (socket) {
    socket->disconnect(this);
    // Freed once what was written has gone out.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
  }
  // Freed at the next turn of the loop: a handler of this connection may be on the stack.
  QTimer::singleShot(0, this, [this, socket] { connections_.erase(socket); });
}

void ConsoleServer::end_sessions() {
  sessions_.clear();
  std::vector<Connection*> ended;
  for (const Stream& st : streams_)
    if (st.socket && connections_.count(st.socket)) ended.push_back(connections_[st.socket].get());
  for (Connection* e : ended) close_connection(*e);
}

void ConsoleServer::broadcast(std::string_view event, std::string_view json_data) {
  std::string text = "event: " + std::string(event) + "\ndata: " + std::string(json_data) + "\n\n";
  for (const Stream& s : streams_)
    if (s.socket) s.socket->write(text.data(), static_cast<qint64>(text.size()));
}

}  // namespace hs
