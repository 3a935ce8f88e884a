#include "console/console_api.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/codepage.h"
#include "base/date_time.h"
#include "base/text.h"
#include "commands/menu_store.h"
#include "connection/link_window.h"
#include "console/console_password.h"
#include "console/console_settings.h"
#include "frame/config.h"
#include "grants/grant_command.h"
#include "grants/grant_list.h"
#include "grants/grant_store.h"
#include "update/update_check.h"

namespace hs {
namespace {

using Json = nlohmann::json;

constexpr const char* kSource = "控制台";
constexpr const char* kVersionText = "Ver1.0.5 Test2.0.1.1";
constexpr size_t kMaxNameBytes = 200;
constexpr int64_t kMaxGrantDays = 36500;

std::string u8(GbkView gbk) { return gbk_to_utf8(gbk); }

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The host's mode and its OneBot connection, from the state file the OneBot mode keeps
// (R/幻枢/Runtime/status-host: pid=, onebot=, account= lines). The file counts only when this
// process wrote it; otherwise the host runs another mode (script or interactive).
Json host_json(Context& ctx) {
  std::string text;
  const bool read = ctx.files.read(data_path(ctx, "/幻枢/Runtime/status-host"), text).ok();
  std::map<std::string, std::string> fields;
  for (const std::string& line : split(text, "\n")) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!read || fields["pid"] != std::to_string(::getpid())) return Json{{"mode", "other"}};
  return Json{{"mode", "onebot"},
              {"onebot_connected", fields["onebot"] == "connected"},
              {"account", fields["account"]}};
}

ConsoleReply ok(const Json& j) {
  ConsoleReply r;
  r.body = dump(j);
  return r;
}

// The body of a change: a JSON object whose members have the types named, and no other.
struct Member {
  const char* name;
  Json::value_t type;
  bool required;
};

std::optional<std::string> check_body(const Json& body, std::initializer_list<Member> members) {
  if (!body.is_object()) return "the body must be a JSON object";
  for (const auto& [key, value] : body.items()) {
    const Member* m = nullptr;
    for (const Member& one : members)
      if (key == one.name) m = &one;
    if (!m) return "unknown member \"" + key + "\"";
    const bool number = m->type == Json::value_t::number_integer &&
                        (value.is_number_integer() || value.is_number_unsigned());
    if (!number && value.type() != m->type) return "member \"" + key + "\" has the wrong type";
  }
  for (const Member& m : members)
    if (m.required && !body.contains(m.name))
      return std::string("member \"") + m.name + "\" is missing";
  return std::nullopt;
}

// A UTF-8 text from the browser as GBK, when GBK can hold it.
std::optional<Gbk> gbk_of(const std::string& utf8) {
  Gbk gbk = utf8_to_gbk(utf8);
  if (gbk_to_utf8(gbk) != utf8 || gbk.find('\0') != Gbk::npos) return std::nullopt;
  return gbk;
}

bool plain_name(GbkView name) {
  return !name.empty() && name.size() <= kMaxNameBytes &&
         name.find_first_of("[]\r\n=") == GbkView::npos;
}

int64_t steady_ms() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.elapsed();
}

std::unique_ptr<ConsoleApi>& the_console() {
  static std::unique_ptr<ConsoleApi> console;
  return console;
}

}  // namespace

ConsoleApi::ConsoleApi(Context& ctx, std::filesystem::path static_dir, ConsoleServer::Clock now_ms,
                       ConsoleLimits limits)
    : ctx_(ctx),
      now_ms_(now_ms),
      started_ms_(now_ms()),
      server_(ConsoleServer::Handlers{
                  .login = [this](const std::string& password) { return login(password); },
                  .handle = [this](const IncomingRequest& req) { return handle(req); },
                  .stream_backlog = [this] { return backlog(); }},
              ctx.files, std::move(static_dir), now_ms, limits) {
  ctx_.view.attach_console_view(this);
}

ConsoleApi::~ConsoleApi() { ctx_.view.attach_console_view(nullptr); }

bool ConsoleApi::listen(const QHostAddress& address, uint16_t port) {
  return server_.listen(address, port);
}

void ConsoleApi::add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                             const Gbk& content) {
  Json row = {{"id", next_id_}, {"cells", {u8(time), u8(kind), u8(source), u8(content)}}};
  rows_.push_back({next_id_++, dump(row)});
  if (rows_.size() > kKeptRows) rows_.pop_front();
  server_.broadcast("log", rows_.back().json);
}

void ConsoleApi::set_announcement(const Gbk& text) {
  announcement_ = text;
  server_.broadcast("announcement", dump(Json{{"text", u8(text)}}));
}

void ConsoleApi::set_reconnect_enabled(bool enabled) {
  reconnect_shown_ = enabled;
  server_.broadcast("status", dump(Json{{"reconnect", enabled}}));
}

std::string ConsoleApi::backlog() const {
  std::string out;
  for (const Row& r : rows_) out += "event: log\ndata: " + r.json + "\n\n";
  return out;
}

bool ConsoleApi::login(const std::string& password) {
  const bool good =
      console_password_set(ctx_) &&
      console_password_matches(password, setting(ctx_, kConsoleSection, kConsolePasswordKey));
  log_row(ctx_, "提示", kSource, good ? "登录成功" : "登录失败：口令错误");
  return good;
}

void ConsoleApi::note(std::deque<int64_t>& times) {
  const int64_t now = now_ms_();
  last_minute(times);
  if (times.size() < 1'000'000) times.push_back(now);  // a flood costs a bounded deque
}

int64_t ConsoleApi::last_minute(std::deque<int64_t>& times) {
  const int64_t now = now_ms_();
  while (!times.empty() && times.front() <= now - 60000) times.pop_front();
  return static_cast<int64_t>(times.size());
}

void ConsoleApi::changed(const std::string& what) { log_row(ctx_, "提示", kSource, what); }

void ConsoleApi::show_in_window() {
  // An open control window shows what the console changed, so its 保存 cannot undo it.
  if (ctx_.view.window_exists()) ctx_.view.load_settings();
}

ConsoleReply ConsoleApi::handle(const IncomingRequest& req) {
  const std::string& path = req.path;
  const bool get = req.method == "GET";
  Json body;
  if (!get) {
    body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return console_error(400, "the body is not JSON (UTF-8)");
  }

  if (path == "/api/status" && get) {
    Json j = {
        {"version", kVersionText},
        {"robot", u8(setting(ctx_, "基本配置", "机器人QQ"))},
        {"window", ctx_.view.window_exists()},
        {"connected", ctx_.connected},
        {"service", u8(service_setting(ctx_, "服务器") + ":" + service_setting(ctx_, "端口"))},
        {"reconnect", reconnect_shown_},
        {"uptime_s", (now_ms_() - started_ms_) / 1000},
        {"rows", next_id_ - 1},
        {"events_per_minute", last_minute(events_)},
        {"answers_per_minute", last_minute(answers_)},
        {"host", host_json(ctx_)}};
    return ok(j);
  }
  if (path == "/api/announcement" && get) return ok(Json{{"text", u8(announcement_)}});
  if (path == "/api/reconnect" && !get) {
    if (auto bad = check_body(body, {})) return console_error(400, *bad);
    if (!ctx_.view.window_exists())
      return console_error(409, u8("控制窗口未打开：连接随控制窗口建立"));
    changed("重新连接");
    link_reconnect_clicked(ctx_);
    return ok(Json::object());
  }

  if (path == "/api/settings" && get) return ok(settings_json(ctx_));
  if (path == "/api/settings" && !get) {
    if (auto bad = check_body(body, {{"changes", Json::value_t::array, true}}))
      return console_error(400, *bad);
    struct Planned {
      const ConsoleField* field;
      Gbk value;
    };
    std::vector<Planned> plan;
    for (const Json& c : body["changes"]) {
      if (auto bad = check_body(c, {{"section", Json::value_t::string, true},
                                    {"key", Json::value_t::string, true},
                                    {"value", Json::value_t::string, true}}))
        return console_error(400, *bad);
      auto section = gbk_of(c["section"]);
      auto key = gbk_of(c["key"]);
      const ConsoleField* f = section && key ? find_console_field(*section, *key) : nullptr;
      if (!f)
        return console_error(400, "unknown setting " + c["section"].get<std::string>() + "/" +
                                      c["key"].get<std::string>());
      CheckedValue v = check_setting(*f, c["value"]);
      if (!v.value) return console_error(400, u8(f->section) + "/" + u8(f->key) + ": " + v.reason);
      plan.push_back({f, *v.value});
    }
    // Listening elsewhere than loopback needs a password, now or in the same change.
    for (const Planned& p : plan) {
      if (Gbk(p.field->key) != "控制台地址" || p.value.empty()) continue;
      QHostAddress a(QString::fromStdString(p.value));
      bool password = console_password_set(ctx_);
      for (const Planned& q : plan)
        if (Gbk(q.field->key) == kConsolePasswordKey) password = !q.value.empty();
      if (!a.isLoopback() && !password)
        return console_error(
            400, u8("服务/控制台地址: set 服务/控制台口令 before listening on " + p.value));
    }
    for (const Planned& p : plan) {
      const std::string name = u8(p.field->section) + "/" + u8(p.field->key);
      const bool secret = p.field->form == FieldForm::Secret;
      const bool saved = Gbk(p.field->key) == kConsolePasswordKey
                             ? set_console_password(ctx_, p.value)
                             : set_setting(ctx_, p.field->section, p.field->key, p.value);
      if (!saved) return console_error(500, u8(kSaveFailed) + ": " + name);
      changed("设置已修改：" + Gbk(p.field->section) + "/" + p.field->key +
              (secret ? Gbk("（保密，不显示）") : "=" + p.value));
    }
    show_in_window();
    for (const Planned& p : plan)
      if (Gbk(p.field->key) == kConsolePasswordKey) server_.end_sessions();
    return ok(Json{{"saved", plan.size()}});
  }

  if (path == "/api/grants" && get) {
    Json rows = Json::array();
    for (const auto& r : grant_list_rows(ctx_))
      rows.push_back({{"group", u8(r[0])}, {"switch", u8(r[1])}, {"expiry", u8(r[2])}});
    return ok(rows);
  }
  if (path == "/api/grants" && !get) {
    if (auto bad = check_body(body, {{"group", Json::value_t::string, true},
                                     {"action", Json::value_t::string, true},
                                     {"days", Json::value_t::number_integer, false}}))
      return console_error(400, *bad);
    const std::string group = body["group"];
    const std::string action = body["action"];
    if (!is_group_number(group) || group.size() > 12)
      return console_error(400, "the group must be a group number");
    // The list's actions without the window's message boxes (no one may be there to
    // close one): the switch and the leave as the grant store does them.
    struct GrantAction {
      const char* name;
      const char* logged;
      bool (*run)(Context&, GbkView);
    };
    static constexpr GrantAction kActions[] = {
        {"on", "开启机器人",
         [](Context& c, GbkView g) { return set_group_switch(c, g, kSwitchOn); }},
        {"off", "关闭机器人",
         [](Context& c, GbkView g) { return set_group_switch(c, g, kSwitchOff); }},
        {"quit", "退出该群", leave_granted_group},
    };
    for (const GrantAction& a : kActions) {
      if (action != a.name) continue;
      const bool done = a.run(ctx_, group);
      refresh_grant_list(ctx_);
      if (!done) return console_error(500, u8(kSaveFailed));
      changed(Gbk(a.logged) + " " + group);
      return ok(Json::object());
    }
    if (action != "grant") return console_error(400, "unknown action " + action);
    if (!body.contains("days")) return console_error(400, "member \"days\" is missing");
    const int64_t days = body["days"].is_number_unsigned() &&
                                 body["days"].get<uint64_t>() > static_cast<uint64_t>(kMaxGrantDays)
                             ? kMaxGrantDays + 1
                             : body["days"].get<int64_t>();
    if (days < 1 || days > kMaxGrantDays)
      return console_error(400, "days must be from 1 to " + std::to_string(kMaxGrantDays));
    std::optional<DateTime> end = grant_days(ctx_, group, days);
    if (!end) return console_error(500, u8(kSaveFailed));
    changed("授权 " + group + " " + std::to_string(days) + "天，到期时间：" +
            date_time_to_text(*end));
    return ok(Json{{"expiry", u8(date_time_to_text(*end))}});
  }

  if (path == "/api/menus" && get) {
    Json rows = Json::array();
    for (const MenuEntry& m : menu_entries(ctx_))
      rows.push_back({{"command", u8(m.command)}, {"reply", stored_to_lines(m.reply)}});
    return ok(rows);
  }
  if (path == "/api/menus" && !get) {
    if (auto bad = check_body(body, {{"command", Json::value_t::string, true},
                                     {"reply", Json::value_t::string, false},
                                     {"previous", Json::value_t::string, false},
                                     {"remove", Json::value_t::boolean, false}}))
      return console_error(400, *bad);
    auto command = gbk_of(body["command"]);
    if (!command || !plain_name(*command))
      return console_error(
          400, "the command must be 1 to 200 bytes of GBK without [ ] = or line breaks");
    if (body.value("remove", false)) {
      if (!remove_menu(ctx_, *command)) return console_error(500, u8(kSaveFailed));
      changed("删除菜单 " + *command);
      show_in_window();
      return ok(Json::object());
    }
    auto reply = gbk_of(lines_to_stored(body.value("reply", std::string())));
    if (!reply || reply->size() > 64 * 1024)
      return console_error(400, "the reply must be GBK text of at most 64 KiB");
    if (!save_menu(ctx_, *command, *reply)) return console_error(500, u8(kSaveFailed));
    changed("保存菜单 " + *command);
    show_in_window();
    // A renamed menu: the old name goes once the new one is saved.
    if (auto previous = gbk_of(body.value("previous", std::string()));
        previous && plain_name(*previous) && *previous != *command) {
      if (!remove_menu(ctx_, *previous)) return console_error(500, u8(kSaveFailed));
      changed("删除菜单 " + *previous);
      show_in_window();
    }
    return ok(Json::object());
  }

  if (path == "/api/memes" && get) {
    Json rows = Json::array();
    for (const MemeEntry& m : meme_entries(ctx_))
      rows.push_back({{"number", u8(m.number)}, {"image", u8(m.image)}});
    return ok(Json{{"collecting", setting(ctx_, "基本配置", "斗图系统") == "收集图片"},
                   {"images", rows}});
  }
  if (path == "/api/memes" && !get) {
    if (auto bad = check_body(body, {{"number", Json::value_t::string, false},
                                     {"image", Json::value_t::string, false},
                                     {"remove", Json::value_t::boolean, false}}))
      return console_error(400, *bad);
    std::string number = body.value("number", std::string());
    if (body.value("remove", false)) {
      if (!remove_meme(ctx_, number)) return console_error(400, "no such image number");
      changed("删除斗图 " + number);
      return ok(Json::object());
    }
    auto image = gbk_of(body.value("image", std::string()));
    if (!image || image->size() > 4096 || !image->starts_with("{") || !image->ends_with("}.jpg") ||
        image->find_first_of("\r\n") != Gbk::npos)
      return console_error(400, "the image must be an image code {...}.jpg");
    if (number.empty()) number = next_meme_number(ctx_);
    if (!save_meme(ctx_, number, *image))
      return console_error(400, "the number must be decimal digits");
    changed("保存斗图 " + number);
    return ok(Json{{"number", number}});
  }

  return console_error(404, "no such page");
}

void start_console(Context& ctx) {
  if (the_console()) return;
  const Gbk port_text = setting(ctx, "服务", "控制台端口");
  if (port_text.empty()) return;
  int port = -1;
  if (port_text.size() <= 5 &&
      std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    port = std::stoi(port_text);
  if (port < 0 || port > 65535) {
    log_row(ctx, "提示", kSource, "控制台未启动：服务/控制台端口不是端口号 " + port_text);
    return;
  }
  Gbk address_text = setting(ctx, "服务", "控制台地址");
  if (address_text.empty()) address_text = "127.0.0.1";
  QHostAddress address(QString::fromStdString(address_text));
  if (address.isNull()) {
    log_row(ctx, "提示", kSource, "控制台未启动：服务/控制台地址不是IP地址 " + address_text);
    return;
  }
  const bool password = console_password_set(ctx);
  if (!address.isLoopback() && !password) {
    log_row(ctx, "提示", kSource,
            "控制台未启动：在 " + address_text + " 上监听需先设置服务/控制台口令");
    return;
  }
  auto console = std::make_unique<ConsoleApi>(ctx, data_path(ctx, "/幻枢/Console"), steady_ms);
  if (!console->listen(address, static_cast<uint16_t>(port))) {
    log_row(ctx, "提示", kSource,
            "控制台未启动：无法监听 " + address_text + ":" + port_text + " " +
                utf8_to_gbk(console->server().error_text().toStdString()));
    return;
  }
  const std::string host =
      address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address_text + "]" : address_text;
  log_row(ctx, "提示", kSource,
          "控制台地址 http://" + host + ":" + std::to_string(console->port()) + "/" +
              (password ? "" : "（尚未设置服务/控制台口令，无法登录）"));
  the_console() = std::move(console);
}

void stop_console(Context&) { the_console().reset(); }

void note_console_event() {
  if (the_console()) the_console()->note_event();
}

void note_console_answer() {
  if (the_console()) the_console()->note_answer();
}

uint16_t console_port() { return the_console() ? the_console()->port() : 0; }

}  // namespace hs
