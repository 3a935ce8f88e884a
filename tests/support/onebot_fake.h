// What the OneBot mode's end-to-end tests run: a fake OneBot v11 implementation on
// loopback (a QWebSocketServer for the forward mode, or a client of the host's
// reverse WebSocket) that records every action and answers it from a table, pushes
// events in either posting format of the standard (segment arrays, or CQ-code strings
// with the &amp; &#91; &#93; &#44; escapes), refuses a wrong token after the upgrade
// (a retcode 1403 frame and a close) and drops connections; raw peers for what a
// WebSocket library would not do (an Event connection that never reads, an upgrade
// refused on a kept-alive connection, an upgrade never answered or answered wrongly, a
// text frame that is no UTF-8, an oversized frame, a request of plain HTTP); Core.exe started in a fresh copy of the run directory
// with its standard error read line by line; and the reference game service. Every wait
// runs the test's Qt loop with a bound. Header only: used by the tests alone.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

extern char** environ;

namespace hs::test::onebot {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kBound = 15s;

inline std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The test process's Qt application (the fake's sockets run on its loop).
inline QCoreApplication& qt_app() {
  static int argc = 1;
  static char name[] = "onebot_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

// Runs the loop until `done` holds or `bound` has passed; whether it holds.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = kBound) {
  qt_app();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

inline Json text_seg(const std::string& t) { return {{"type", "text"}, {"data", {{"text", t}}}}; }
inline Json at_seg(const std::string& qq) { return {{"type", "at"}, {"data", {{"qq", qq}}}}; }
inline Json image_seg(const std::string& file) {
  return {{"type", "image"}, {"data", {{"file", file}}}};
}

inline Json reply_seg(const std::string& id) { return {{"type", "reply"}, {"data", {{"id", id}}}}; }

// The CQ-code string of a segment array, escaped as the standard says: & [ ] in text,
// and also , in parameters.
inline std::string cq_escape(const std::string& s, bool parameter) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '[')
      out += "&#91;";
    else if (c == ']')
      out += "&#93;";
    else if (c == ',' && parameter)
      out += "&#44;";
    else
      out += c;
  }
  return out;
}
inline std::string cq_string(const Json& segments) {
  std::string out;
  for (const Json& seg : segments) {
    const std::string type = seg.value("type", "");
    if (type == "text") {
      out += cq_escape(seg["data"].value("text", ""), false);
      continue;
    }
    out += "[CQ:" + type;
    for (const auto& [k, v] : seg["data"].items())
      out += "," + k + "=" + cq_escape(v.is_string() ? v.get<std::string>() : v.dump(), true);
    out += "]";
  }
  return out;
}

inline int64_t next_message_id() {
  static int64_t id = 1;
  return id++;
}

inline Json private_message(Json message, int64_t user, const std::string& sub_type = "friend",
                            int64_t via_group = 0) {
  Json ev = {{"time", 1700000000},
             {"self_id", 10000},
             {"post_type", "message"},
             {"message_type", "private"},
             {"sub_type", sub_type},
             {"message_id", next_message_id()},
             {"user_id", user},
             {"message", std::move(message)},
             {"raw_message", ""},
             {"font", 0},
             {"sender", {{"user_id", user}, {"nickname", "n"}}}};
  if (via_group) ev["group_id"] = via_group;  // a temporary session through this group
  return ev;
}

inline Json heartbeat_event(int64_t self, int64_t interval_ms, bool online) {
  return {{"time", 1700000000},
          {"self_id", self},
          {"post_type", "meta_event"},
          {"meta_event_type", "heartbeat"},
          {"status", {{"online", online}, {"good", online}}},
          {"interval", interval_ms}};
}

inline Json group_message(Json message, int64_t user, int64_t group = 20002) {
  return {{"time", 1700000000},
          {"self_id", 10000},
          {"post_type", "message"},
          {"message_type", "group"},
          {"sub_type", "normal"},
          {"message_id", next_message_id()},
          {"group_id", group},
          {"user_id", user},
          {"anonymous", nullptr},
          {"message", std::move(message)},
          {"raw_message", ""},
          {"font", 0},
          {"sender", {{"user_id", user}, {"nickname", "n"}, {"card", ""}, {"role", "member"}}}};
}

// The fake implementation. Every action is recorded; its answer's data comes from
// `answers` (default: null), `silent` actions get no answer, `refused` ones a failure.
class FakeOneBot {
 public:
  int64_t self_id = 10000;
  std::map<std::string, std::function<Json(const Json& params)>> answers;
  std::set<std::string> silent, refused;
  std::function<bool(const Json& action)> refuse_when;  // refused too when it holds
  std::function<void(const Json& action)> on_action;    // after recording, before answering
  std::string post_format = "array";  // or "string": messages posted as CQ-code strings
  // Forward mode: the token it was set up with ("": none). A wrong one is refused after
  // the upgrade, with a retcode 1403 frame and a close.
  std::string token;
  bool refuse_by_close = false;  // refuse with a close (1008) alone instead of the frame

  FakeOneBot() : server_(QStringLiteral("fake-onebot"), QWebSocketServer::NonSecureMode) {
    qt_app();
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
      while (QWebSocket* s = server_.nextPendingConnection()) {
        const QNetworkRequest request = s->request();
        const std::string auth = request.rawHeader("Authorization").toStdString();
        handshakes_.push_back(auth);
        const std::string query_token =
            QUrlQuery(request.url()).queryItemValue("access_token").toStdString();
        if (!token.empty() && auth != "Bearer " + token && auth != "Token " + token &&
            query_token != token) {
          ++token_refusals_;
          if (refuse_by_close) {
            s->close(QWebSocketProtocol::CloseCodePolicyViolated,
                     QStringLiteral("invalid access token"));
          } else {
            s->sendTextMessage(QString::fromStdString(Json{
                {"status", "failed"},
                {"retcode", 1403},
                {"data", nullptr},
                {"message", "token verify failed"},
                {"wording", "token verify failed"},
                {"echo", nullptr}}.dump()));
            s->close();
          }
          // Freed when it closes, or with the fake when that comes first.
          s->setParent(&server_);
          QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
          continue;
        }
        adopt(s);
      }
    });
  }
  int token_refusals() const { return token_refusals_; }
  ~FakeOneBot() {
    for (auto& s : sockets_) s->disconnect();
    for (auto& s : dialing_)
      if (s) s->disconnect();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_.serverPort()) + "/"; }
  // The Authorization header of every accepted connection, in order.
  const std::vector<std::string>& handshakes() const { return handshakes_; }
  int connections() const { return connections_; }
  bool connected() const { return current() != nullptr; }

  // Reverse mode: connects to the host's listening port with these headers.
  void connect_to(const std::string& url,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
    // Kept until it connects, so a refused attempt is freed with the fake.
    auto* s = dialing_.emplace_back(std::make_unique<QWebSocket>()).get();
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    for (const auto& [k, v] : headers)
      request.setRawHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
    QObject::connect(s, &QWebSocket::connected, [this, s] {
      for (auto& d : dialing_)
        if (d.get() == s) adopt(d.release());
    });
    QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) { ++failed_attempts_; });
    s->open(request);
  }
  int failed_attempts() const { return failed_attempts_; }

  void push(const Json& event) {
    Json e = event;
    if (post_format == "string" && e.contains("message") && e["message"].is_array())
      e["message"] = cq_string(e["message"]);
    e["self_id"] = self_id;
    push_raw(e.dump());
  }
  void push_raw(const std::string& frame) {
    if (QWebSocket* s = current()) s->sendTextMessage(QString::fromStdString(frame));
  }
  void drop() {
    if (QWebSocket* s = current()) s->abort();
  }

  std::vector<Json> actions() const { return actions_; }
  std::vector<Json> of(const std::string& name) const {
    std::vector<Json> out;
    for (const Json& a : actions_)
      if (a.value("action", "") == name) out.push_back(a);
    return out;
  }
  size_t count(const std::string& name) const { return of(name).size(); }
  // Waits for the n-th (1-based) action named `name`; its params, or null.
  Json wait_for(const std::string& name, size_t n = 1, std::chrono::milliseconds bound = kBound) {
    pump_until([&] { return count(name) >= n; }, bound);
    auto all = of(name);
    return all.size() >= n ? all[n - 1]["params"] : Json();
  }
  void clear() { actions_.clear(); }

 private:
  QWebSocket* current() const {
    for (auto it = sockets_.rbegin(); it != sockets_.rend(); ++it)
      if ((*it)->state() == QAbstractSocket::ConnectedState) return it->get();
    return nullptr;
  }

  void adopt(QWebSocket* s) {
    ++connections_;
    // As the implementations' WebSocket libraries do: TCP_NODELAY on every connection.
    if (auto* tcp = s->findChild<QAbstractSocket*>())
      tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    sockets_.emplace_back(s);
    s->setMaxAllowedIncomingMessageSize(256 << 20);
    QObject::connect(s, &QWebSocket::textMessageReceived,
                     [this, s](const QString& text) { on_text(s, text); });
    // The implementation's greeting: a lifecycle event.
    s->sendTextMessage(QString::fromStdString(Json{
        {"time", 1700000000},
        {"self_id", self_id},
        {"post_type", "meta_event"},
        {"meta_event_type", "lifecycle"},
        {"sub_type", "connect"}}.dump()));
  }

  void on_text(QWebSocket* s, const QString& text) {
    Json a = Json::parse(text.toStdString(), nullptr, false);
    if (a.is_discarded() || !a.is_object()) return;
    actions_.push_back(a);
    const std::string name = a.value("action", "");
    if (on_action) on_action(a);
    if (silent.count(name)) return;
    Json answer = {
        {"status", "ok"}, {"retcode", 0}, {"data", nullptr}, {"echo", a.value("echo", Json())}};
    if (refused.count(name) || (refuse_when && refuse_when(a))) {
      answer["status"] = "failed";
      answer["retcode"] = 100;
      answer["message"] = answer["wording"] = "refused by the fake";
    } else if (name == "get_login_info") {
      answer["data"] = {{"user_id", self_id}, {"nickname", "robot"}};
    } else if (auto it = answers.find(name); it != answers.end()) {
      answer["data"] = it->second(a.value("params", Json::object()));
    } else if (name.starts_with("send_")) {
      answer["data"] = {{"message_id", static_cast<int64_t>(actions_.size())}};
    }
    if (s->state() == QAbstractSocket::ConnectedState)
      s->sendTextMessage(QString::fromStdString(answer.dump()));
  }

  QWebSocketServer server_;
  std::vector<std::unique_ptr<QWebSocket>> sockets_;
  std::vector<std::unique_ptr<QWebSocket>> dialing_;  // reverse connections not yet open
  std::vector<std::string> handshakes_;
  std::vector<Json> actions_;
  int connections_ = 0;
  int failed_attempts_ = 0;
  int token_refusals_ = 0;
};

// A client frame (masked, as a client must send them) with `opcode` and `payload`.
inline std::string client_frame(int opcode, const std::string& payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  const size_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i)
      f += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// A reverse connection spoken byte by byte: the upgrade with the given headers, then text
// frames; it never answers a ping (as an Event connection that never reads). What the
// host sends is kept, so a close frame's code can be read.
class RawPeer {
 public:
  RawPeer(int port, const std::vector<std::pair<std::string, std::string>>& headers) {
    qt_app();
    QObject::connect(&socket_, &QTcpSocket::readyRead,
                     [this] { received_ += socket_.readAll().toStdString(); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
    socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    std::string head =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    socket_.write((head + "\r\n").c_str());
  }
  bool upgraded() {
    return pump_until([&] { return received_.find("\r\n\r\n") != std::string::npos; }) &&
           received_.starts_with("HTTP/1.1 101");
  }
  void send_text(const std::string& payload) {
    socket_.write(QByteArray::fromStdString(client_frame(1, payload)));
  }
  void send_bytes(const std::string& bytes) { socket_.write(QByteArray::fromStdString(bytes)); }
  // Everything the host sent, the answer to the upgrade first.
  const std::string& received() const { return received_; }
  bool closed() const { return closed_; }
  // The code of the close frame the host sent, 0 before one came.
  int close_code() const {
    size_t at = received_.find("\r\n\r\n");
    if (at == std::string::npos) return 0;
    for (at += 4; at + 2 <= received_.size();) {
      const int opcode = received_[at] & 0x0f;
      size_t len = static_cast<unsigned char>(received_[at + 1]) & 0x7f, head = 2;
      if (len == 126)
        len = (static_cast<unsigned char>(received_[at + 2]) << 8) |
              static_cast<unsigned char>(received_[at + 3]),
        head = 4;
      if (at + head + len > received_.size()) return 0;
      if (opcode == 8 && len >= 2)
        return (static_cast<unsigned char>(received_[at + head]) << 8) |
               static_cast<unsigned char>(received_[at + head + 1]);
      at += head + len;
    }
    return 0;
  }

 private:
  QTcpSocket socket_;
  std::string received_;
  bool closed_ = false;
};

// One request of plain HTTP on a connection of its own: what came back until the host
// closed it (or the bound passed).
inline std::string http_exchange(int port, const std::string& request) {
  qt_app();
  QTcpSocket socket;
  std::string received;
  bool closed = false;
  QObject::connect(&socket, &QTcpSocket::readyRead,
                   [&] { received += socket.readAll().toStdString(); });
  QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  socket.write(QByteArray::fromStdString(request));
  pump_until([&] { return closed; });
  return received;
}

// A forward address that misbehaves at the opening handshake: it never answers, answers
// 101 with a wrong Sec-WebSocket-Accept, or refuses with an HTTP status on a kept-alive
// connection (as some implementations serve a wrong token). Counts the attempts.
class RawServer {
 public:
  enum class Mode { kSilent, kWrongAccept, kRefuseKeptAlive };
  explicit RawServer(Mode mode, int status = 403) : mode_(mode), status_(status) {
    qt_app();
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++attempts_;
        s->setParent(&server_);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          seen_[s] += s->readAll().toStdString();
          if (seen_[s].find("\r\n\r\n") == std::string::npos || answered_.count(s)) return;
          answered_.insert(s);
          if (mode_ == Mode::kWrongAccept)
            s->write(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: d3JvbmcgYWNjZXB0IHZhbHVlIQ==\r\n\r\n");
          else if (mode_ == Mode::kRefuseKeptAlive)
            s->write(("HTTP/1.1 " + std::to_string(status_) +
                      (status_ == 401 ? " Unauthorized" : " Forbidden") +
                      "\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n")
                         .c_str());
        });
      }
    });
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(server_.serverPort()) + "/onebot/v11/ws";
  }
  int attempts() const { return attempts_; }

 private:
  Mode mode_;
  int status_;
  QTcpServer server_;
  int attempts_ = 0;
  std::map<QTcpSocket*, std::string> seen_;
  std::set<QTcpSocket*> answered_;
};

// Core.exe in a fresh copy of the built run directory; SIGTERM and removal at the end.
class CoreProcess {
 public:
  CoreProcess() {
    std::string templ = (fs::temp_directory_path() / "hs-onebot-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    dir_ = templ;
    copy_tree(HS_RUN_DIR, dir_);
  }
  ~CoreProcess() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& run_dir() const { return dir_; }
  void write_file(const fs::path& relative, const std::string& bytes) const {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }

  void start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    ChildLaunch launch{.args = {(dir_ / "Core.exe").string()},
                       .env = {"QT_QPA_PLATFORM=offscreen"},
                       .dir = dir_,
                       .out = ChildLaunch::Output::Null,
                       .err = ChildLaunch::Output::Lines,
                       .on_err = [this](const std::string& line) {
                         std::lock_guard lock(mu_);
                         lines_.push_back(line);
                       }};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).starts_with("ONEBOT_"))
        launch.unset.emplace_back(std::string_view(*e).substr(0, std::string_view(*e).find('=')));
    launch.env.insert(launch.env.end(), extra_env.begin(), extra_env.end());
    child_ = std::make_unique<ChildProcess>(std::move(launch));
  }

  // Ends the host with SIGTERM; its exit status (128 + signal when it was killed).
  int stop() {
    if (!child_) return status_;
    child_->signal(SIGTERM);
    if (!pump_until([&] { return child_->wait_exit(0ms).has_value(); }, 10s))
      child_->kill_now(SIGKILL);
    return finish(child_->wait_exit(0ms));
  }

  // Waits up to `bound` for the host to end by itself; its exit status, or -1.
  int wait_exit(std::chrono::milliseconds bound) {
    if (!child_) return status_;
    std::optional<ExitStatus> st;
    if (!pump_until([&] { return (st = child_->wait_exit(0ms)).has_value(); }, bound)) return -1;
    return finish(st);
  }
  void signal(int sig) const {
    if (child_) child_->signal(sig);
  }
  // The port of the reverse listener, once the host noted it (0 when it did not).
  int listen_port() {
    const std::string prefix = "listening on 127.0.0.1:";
    if (!wait_note(prefix)) return 0;
    for (const auto& l : lines()) {
      Json j = Json::parse(l, nullptr, false);
      if (j.is_object() && j.contains("onebot") &&
          j["onebot"].get<std::string>().starts_with(prefix))
        return std::stoi(j["onebot"].get<std::string>().substr(prefix.size()));
    }
    return 0;
  }
  // How many notes hold `part`.
  size_t count_notes(const std::string& part) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) {
      Json j = Json::parse(l, nullptr, false);
      n += j.is_object() && j.contains("onebot") &&
           j["onebot"].get<std::string>().find(part) != std::string::npos;
    }
    return n;
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Whether a standard error line containing `part` has come (waiting up to `bound`).
  bool wait_line(const std::string& part, std::chrono::milliseconds bound = kBound) {
    return pump_until([&] { return has_line(part); }, bound);
  }
  bool has_line(const std::string& part) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // A standard error line of the form {"onebot": …} that holds `part`.
  bool wait_note(const std::string& part, std::chrono::milliseconds bound = kBound) {
    return pump_until(
        [&] {
          std::lock_guard lock(mu_);
          for (const auto& l : lines_) {
            Json j = Json::parse(l, nullptr, false);
            if (j.is_object() && j.contains("onebot") &&
                j["onebot"].get<std::string>().find(part) != std::string::npos)
              return true;
          }
          return false;
        },
        bound);
  }

 private:
  static void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
      const fs::path target = to / entry.path().filename();
      if (entry.is_directory()) {
        if (entry.path().filename() == "node_modules")
          fs::create_directory_symlink(entry.path(), target);
        else
          copy_tree(entry.path(), target);
      } else if (entry.is_regular_file()) {
        fs::copy_file(entry.path(), target);
      }
    }
  }

  // The status of the ended host, its error lines read to their end.
  int finish(const std::optional<ExitStatus>& st) {
    child_->kill_now(SIGKILL);  // nothing to kill any more: joins the reader
    child_.reset();
    status_ = st ? st->shell_code() : -1;
    return status_;
  }

  fs::path dir_;
  std::unique_ptr<ChildProcess> child_;
  int status_ = -1;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The reference game service from the run directory on a free port; ended at destruction.
class GameService {
 public:
  explicit GameService(const fs::path& run_dir)
      : child_({.args = {(run_dir / "game-service").string(), "--port", "0", "--db",
                         (run_dir / "game.db").string(), "--no-console"},
                .err = ChildLaunch::Output::Null}) {
    const std::string prefix = "listening 127.0.0.1:";
    const std::string line = child_.wait_lines(1, kBound) ? child_.lines().front() : "";
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  ~GameService() {
    child_.signal(SIGTERM);
    child_.wait_exit(kBound);
  }
  int port() const { return port_; }

 private:
  ChildProcess child_;
  int port_ = 0;
};

}  // namespace hs::test::onebot
