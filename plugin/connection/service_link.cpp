#include "connection/service_link.h"
#include "base/std_random.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/codepage.h"
#include "base/text.h"
#include "frame/config.h"
#include "grants/grant_store.h"
#include "link/cipher.h"
#include "reply/reply.h"

namespace hs {
namespace {

constexpr const char* kLocal = "本机";
constexpr int kDefaultPort = 9999;
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 60000;

int64_t now_ms(Context& ctx) {
  return static_cast<int64_t>(to_serial(ctx.clock.now()) * 86400.0 * 1000.0);
}

void notice(Context& ctx, GbkView text) { log_row(ctx, "提示", kLocal, text); }

}  // namespace

const ServiceLink::InboundType ServiceLink::kInbound[] = {
    {"公告", &ServiceLink::announcement},          {"send", &ServiceLink::deliver},
    {"结婚公告", &ServiceLink::wedding_broadcast}, {"魔尊", &ServiceLink::service_broadcast},
    {"通知", &ServiceLink::service_broadcast},
};

ServiceLink::ServiceLink(Context& ctx, Transport& transport, RetryTimer& retry_timer)
    : ctx_(ctx), transport_(transport), retry_timer_(retry_timer) {
  transport_.on_data = [this](std::string_view data) { on_data(data); };
  transport_.on_closed = [this] { on_closed(); };
}

ServiceLink::~ServiceLink() {
  *alive_ = false;
  retry_timer_.stop();
  transport_.on_data = nullptr;
  transport_.on_closed = nullptr;
}

void ServiceLink::send_command(const Gbk& command, const Gbk& sender, const Gbk& group,
                               const Gbk& argument) {
  Gbk text = command + "|" + sender + "|" + group;
  if (!argument.empty()) text += "|" + argument;
  log_row(ctx_, "输出", group, command + argument);
  transport_.send(link_encipher(text, service_setting(ctx_, "密钥"), ctx_.random));
  if (answer_watch_) answer_watch_->command_sent();
}

// One attempt with the settings as they are now; a port that is no number 1..65535
// fails like a refused connection.
bool ServiceLink::connect() {
  const Gbk host = service_setting(ctx_, "服务器");
  const Gbk port_text = service_setting(ctx_, "端口");
  const int64_t port = port_text.empty() ? kDefaultPort : text_to_int(port_text);
  stream_ = LinkStream();
  const Gbk key = service_setting(ctx_, "密钥");
  if (key_characters(key) < kShortestKey)
    notice(ctx_, "服务/密钥不足16个字符：游戏服务拒绝这样的密钥，请设置16个字符以上的密钥");
  const auto security = tls_setting(setting(ctx_, "服务", "TLS"));
  if (!security) {
    notice(ctx_,
           "服务/TLS无法识别：应为 cert:服务端证书的SHA-256 或 psk:预共享密钥（16个字符以上）");
    return false;
  }
  transport_.security = *security;
  if (port < 1 || port > 65535) return false;
  if (!transport_.connect(gbk_to_utf8(host), static_cast<uint16_t>(port))) {
    if (!transport_.failure.empty()) notice(ctx_, "TLS：" + utf8_to_gbk(transport_.failure));
    return false;
  }
  if (answer_watch_) answer_watch_->connection_made();
  transport_.send(link_encipher(kLinkHello, key, ctx_.random));
  return true;
}

// After a failed attempt that changed the state: which address was tried, and with
// 自动重连 the first retry.
void ServiceLink::failed() {
  notice(ctx_, "尝试连接的地址：" + service_setting(ctx_, "服务器") + ":" +
                   service_setting(ctx_, "端口"));
  if (retry_delay_ms_ == 0 && setting(ctx_, "服务", "自动重连") == "1") {
    notice(ctx_, "自动重连已开启：1秒后重试，间隔逐次加倍至60秒");
    retry_later(kFirstRetryMs);
  }
}

void ServiceLink::retry_later(int ms) {
  retry_delay_ms_ = ms;
  std::weak_ptr<bool> alive = alive_;
  retry_timer_.start(ms, [this, alive] {
    if (!alive.expired()) retry();
  });
}

void ServiceLink::retry() {
  if (!connect()) {
    retry_later(std::min(retry_delay_ms_ * 2, kLastRetryMs));
    return;
  }
  retry_delay_ms_ = 0;
  notice(ctx_, "自动与服务器连接成功");
  ctx_.view.set_reconnect_enabled(false);
  ctx_.connected = true;
  ctx_.view.load_settings();
}

void ServiceLink::on_window_created() {
  if (!connect()) {
    notice(ctx_, "连接服务器失败！");
    ctx_.connected = false;
    ctx_.view.set_reconnect_enabled(true);
    failed();
    return;
  }
  notice(ctx_, "连接服务器成功！请愉快的使用");
  ctx_.connected = true;
  test_mode_ = setting(ctx_, "杂项", "test") == "1";
  if (test_mode_) notice(ctx_, "Test模式开启");
  ctx_.view.load_settings();
}

void ServiceLink::on_closed() {
  if (answer_watch_) answer_watch_->connection_lost();
  notice(ctx_, "与服务器连接断开！");
  ctx_.connected = false;
  if (connect()) {
    notice(ctx_, "自动与服务器连接成功");
    ctx_.connected = true;
  } else {
    notice(ctx_, "自动与服务器连接失败！请重新连接！");
    ctx_.view.set_reconnect_enabled(true);
    failed();
  }
}

void ServiceLink::on_reconnect_clicked() {
  if (!connect()) {
    notice(ctx_, "手动连接服务器失败！");
    failed();
    return;
  }
  if (retry_delay_ms_) retry_timer_.stop();
  retry_delay_ms_ = 0;
  notice(ctx_, "手动连接服务器成功");
  ctx_.view.set_reconnect_enabled(false);
  ctx_.connected = true;
  ctx_.view.load_settings();
}

void ServiceLink::on_window_destroyed() {
  ++windows_ended_;
  retry_timer_.stop();
  retry_delay_ms_ = 0;
  transport_.close();
  stream_ = LinkStream();
  ctx_.connected = false;
  if (answer_watch_) answer_watch_->connection_lost();
}

void ServiceLink::on_data(std::string_view data) {
  std::weak_ptr<bool> alive = alive_;
  const int window = windows_ended_;
  const auto pieces = stream_.feed(data, service_setting(ctx_, "密钥"), now_ms(ctx_));
  for (const auto& piece : pieces) {
    // The window went away inside a broadcast; a lost connection does not stop what arrived.
    if (alive.expired() || windows_ended_ != window) return;
    const Gbk text = piece.valid ? piece.text : Gbk();
    if (test_mode_) log_row(ctx_, "Test", "Test", text);
    if (piece.valid && answer_watch_) answer_watch_->service_heard();
    if (piece.valid) handle_message(text);
  }
}

void ServiceLink::handle_message(const Gbk& text) {
  Fields fields = split(text, "|");
  fields.resize(4);
  for (const auto& type : kInbound) {
    if (fields[0] == type.name) {
      (this->*type.handle)(fields);
      return;
    }
  }
}

void ServiceLink::announcement(const Fields& f) {
  ctx_.view.set_announcement(replace_all(f[1], "\\n", "\r\n"));
  log_row(ctx_, "输入", "服务端", "公告已经更新！");
}

void ServiceLink::deliver(const Fields& f) {
  log_row(ctx_, "输入", f[1], f[3]);
  reply_configured(ctx_, ctx_.robot, kGroupMessage, 0, f[1], f[2], f[3]);
}

// One group a second; the list is read once, each switch when its group's turn comes.
// The waits run the loop, so the window may close meanwhile: the broadcast then ends.
// The connection may drop and come back meanwhile: the broadcast goes on.
void ServiceLink::wedding_broadcast(const Fields& f) {
  const Gbk text = replace_all(f[1], "send", "");
  std::weak_ptr<bool> alive = alive_;
  const int window = windows_ended_;
  for (const Gbk& group : ctx_.ini.sections(data_path(ctx_, kGrantsIni))) {
    if (!group_switched_on(ctx_, group)) continue;
    reply_configured(ctx_, ctx_.robot, kGroupMessage, 0, group, ctx_.robot, text);
    ctx_.pump.wait_ms(1000);
    if (alive.expired() || windows_ended_ != window) return;
  }
}

void ServiceLink::service_broadcast(const Fields& f) {
  const Gbk text = replace_all(f[1], "send", "");
  for (const Gbk& group : ctx_.ini.sections(data_path(ctx_, kGrantsIni))) {
    if (group_switched_on(ctx_, group))
      reply_from_service(ctx_, ctx_.robot, kGroupMessage, 0, group, text);
  }
}

}  // namespace hs
