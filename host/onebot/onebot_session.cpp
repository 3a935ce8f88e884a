#include "onebot/onebot_session.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include "base/codepage.h"
#include "library/json_forms.h"

namespace hs::host::onebot {

namespace {

constexpr int32_t kPrivateMessage = 1;
constexpr int32_t kGroupMessage = 2;
constexpr int32_t kInvitation = 2003;
constexpr int32_t kApprove = 10;
constexpr int32_t kRefuse = 20;
constexpr const char* kAnonymous = "80000000";

std::string str(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A number of the host's texts as the JSON number OneBot takes; nullopt when it is not one.
std::optional<Json> id_param(const Gbk& id) {
  const std::string digits = id_text(Json(id));
  if (digits.empty()) return std::nullopt;
  return Json(std::stoll(digits));
}

std::string echo_text(uint64_t n) { return "hs-" + std::to_string(n); }

constexpr int64_t kTokenRefused = 1403;
constexpr int64_t kRepeatWindowSeconds = 300;  // a message seen again within this is a repeat
constexpr size_t kSeenMessages = 4096;         // messages remembered for that
constexpr size_t kLogins = 64;                 // connections whose login answer is kept
constexpr size_t kShownMessageBytes = 80;

// The implementation's words about a failure, cut short (UTF-8 kept whole).
std::string failure_words(const Json& answer) {
  std::string words;
  for (const char* key : {"wording", "message", "msg"})
    if (words.empty()) words = str(answer, key);
  if (words.size() > kShownMessageBytes) {
    size_t cut = kShownMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;
    words = words.substr(0, cut) + "...";
  }
  return words;
}

int64_t retcode_of(const Json& answer) {
  auto it = answer.find("retcode");
  return it != answer.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

int hex_value(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view frame) {
  std::string out;
  out.reserve(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] != '\\' || i + 1 >= frame.size()) {
      out += frame[i];
      continue;
    }
    const int unit = frame[i + 1] == 'u' ? hex_value(frame, i + 2) : -1;
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 8 <= frame.size() && frame.compare(i + 6, 2, "\\u") == 0) {
      const int next = hex_value(frame, i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(frame.substr(i, 12));  // a whole pair
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\ufffd";
      i += 5;
      continue;
    }
    out.append(frame.substr(i, 2));  // any other escape, "\\\\" included, whole
    ++i;
  }
  return out;
}

bool succeeded(const Json& answer) {
  if (!answer.is_object()) return false;
  const std::string status = str(answer, "status");
  if (status == "async") return true;
  auto code = answer.find("retcode");
  const bool code_ok =
      code == answer.end() || (code->is_number_integer() && code->get<int64_t>() == 0);
  return status == "ok" && code_ok;
}

OneBotHost::OneBotHost(Channel& channel, Waiter& waiter, EventFunction event_fun,
                       std::function<void(const std::string&)> note, SessionOptions options)
    : channel_(channel),
      waiter_(waiter),
      event_fun_(std::move(event_fun)),
      note_(std::move(note)),
      options_(options) {
  if (!options_.image_file.empty()) {
    if (!options_.files) throw std::invalid_argument("an image file needs the file system");
    media_.keep_in(*options_.files, options_.image_file);
  }
  if (!id_text(Json(options_.account)).empty())
    self_id_ = options_.account;
  else
    options_.account.clear();
}

bool OneBotHost::foreign_account(const std::string& self) {
  if (options_.account.empty() || self.empty() || self == options_.account) return false;
  if (foreign_noted_.insert(self).second)
    note_("events of account " + self + " are not delivered: the plug-in acts as " +
          options_.account + " (" +
          std::string(reinterpret_cast<const char*>(u8"基本配置/机器人QQ")) + ")");
  return true;
}

void OneBotHost::on_connected(const std::string& self_id_hint) {
  const std::string hint = id_text(Json(self_id_hint));
  if (foreign_account(hint)) return;
  ++generation_;
  if (!hint.empty()) self_id_ = hint;
  const uint64_t connection = channel_.connection_for(self_id_);
  send_action("get_login_info", Json::object(), [this, connection](const Json* answer) {
    if (!answer || !succeeded(*answer) || !answer->contains("data") ||
        !(*answer)["data"].is_object())
      return;
    channel_.login_confirmed();
    const std::string id = id_text((*answer)["data"].value("user_id", Json()));
    if (!id.empty()) {
      if (logins_.size() >= kLogins && !logins_.count(connection)) logins_.erase(logins_.begin());
      logins_[connection] = id;
    }
    if (id.empty() || foreign_account(id)) return;
    self_id_ = id;
  });
}

void OneBotHost::expire_answers() {
  ++tick_;
  std::vector<Pending> gone;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.tick + 3 > tick_) {
      ++it;
      continue;
    }
    gone.push_back(std::move(it->second));
    it = pending_.erase(it);
  }
  // Told after the look-up: a caller may send again.
  for (Pending& p : gone) {
    note_(p.action + ": no answer");
    if (p.answer) p.answer(nullptr);
  }
}

void OneBotHost::on_disconnected(const std::string& self_id) {
  if (foreign_account(id_text(Json(self_id)))) return;
  ++generation_;
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [echo, p] : pending)
    if (p.answer) p.answer(nullptr);
  waiter_.wake();
}

void OneBotHost::on_frame(std::string_view frame, const Origin& from) {
  // Checked before the parse builds anything: a deep frame costs no memory.
  if (!json_depth_within(frame, options_.max_json_depth))
    return note_("a frame nested deeper than " + std::to_string(options_.max_json_depth) +
                 " levels was ignored");
  Json j = Json::parse(frame, nullptr, false);
  // Half of a surrogate pair (a name cut inside an emoji, as JavaScript cuts them) is
  // no JSON to the parser: it becomes U+FFFD, and the event is read.
  if (j.is_discarded() && frame.find("\\u") != std::string_view::npos)
    j = Json::parse(replace_lone_surrogates(frame), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    note_("a frame that is no JSON object was ignored");
    return;
  }
  try {
    if (j.contains("post_type"))
      on_event(j, from);
    else if (j.contains("echo") && j["echo"].is_string() &&
             j["echo"].get_ref<const std::string&>().starts_with("hs-"))
      on_answer(j, from);
    else if (j.contains("status") && !succeeded(j))
      note_failure("a frame",
                   j);  // a failure not answering an action: the token refused after the upgrade
  } catch (const std::exception& e) {
    note_(std::string("a frame was ignored: ") + e.what());
  }
}

void OneBotHost::note_failure(const std::string& action, const Json& answer) {
  const int64_t code = retcode_of(answer);
  const std::string words = failure_words(answer);
  if (code == kTokenRefused)
    return channel_.token_refused("retcode 1403" + (words.empty() ? std::string() : ": " + words));
  note_(action + " failed: status " + str(answer, "status") + ", retcode " + std::to_string(code) +
        (words.empty() ? std::string() : ", " + words));
}

void OneBotHost::on_answer(const Json& answer, const Origin& from) {
  uint64_t n = 0;
  try {
    n = std::stoull(answer["echo"].get<std::string>().substr(3));
  } catch (...) {
    return;
  }
  auto it = pending_.find(n);
  if (it == pending_.end()) return;
  if (it->second.connection != from.connection) {
    // Echoes are the host's own counter: another connection could guess them.
    if (!std::exchange(stray_answer_noted_, true))
      note_("an answer to " + it->second.action +
            " came on another connection than the action's: ignored");
    return;
  }
  Pending p = std::move(it->second);
  pending_.erase(it);
  if (!succeeded(answer)) note_failure(p.action, answer);
  if (p.answer) p.answer(&answer);
  waiter_.wake();
}

void OneBotHost::note_online(const std::string& who, bool online) {
  if (!online && !offline_noted_)
    note_("the implementation reports account " + who + " offline");
  else if (online && offline_noted_)
    note_("the implementation reports account " + who + " online again");
  offline_noted_ = !online;
}

void OneBotHost::on_meta(const Json& ev) {
  if (str(ev, "meta_event_type") != "heartbeat") return;
  auto status = ev.find("status");
  if (status == ev.end() || !status->is_object()) return;
  auto online = status->find("online");
  if (online == status->end() || !online->is_boolean()) return;
  note_online(self_id_, online->get<bool>());
}

std::string OneBotHost::account_of(const Origin& from) const {
  if (!from.account.empty()) return id_text(Json(from.account));
  auto login = logins_.find(from.connection);
  return login == logins_.end() ? std::string() : login->second;
}

void OneBotHost::on_event(const Json& ev, const Origin& from) {
  const std::string post = str(ev, "post_type");
  // The heartbeat tells of its own connection, whichever account it serves.
  if (post == "meta_event" && str(ev, "meta_event_type") == "heartbeat") {
    auto interval = ev.find("interval");
    if (interval != ev.end() && interval->is_number_integer() && interval->get<int64_t>() > 0)
      channel_.heartbeat(interval->get<int64_t>());
  }
  // Judged by the connection's account: an event cannot borrow another one.
  std::string self = id_text(ev.value("self_id", Json()));
  const std::string connection_account = account_of(from);
  if (!connection_account.empty()) {
    if (!self.empty() && self != connection_account) {
      if (mismatch_noted_.size() < 64 &&
          mismatch_noted_.insert(connection_account + "/" + self).second)
        note_("events for account " + self + " on the connection of account " +
              connection_account + " are not delivered");
      return;
    }
    self = connection_account;
  }
  if (foreign_account(self)) return;
  if (!self.empty()) self_id_ = self;
  QueuedEvent q;
  q.robot = self_id_;
  q.target = self_id_;
  if (post == "meta_event") return on_meta(ev);
  if (post == "notice" && str(ev, "notice_type").starts_with("bot_o")) {
    // Some implementations tell of the account's state by notices rather than heartbeats.
    const std::string kind = str(ev, "notice_type");
    if (kind == "bot_offline" || kind == "bot_online") note_online(self_id_, kind == "bot_online");
    return;
  }
  if (post == "message") return on_message(ev, std::move(q));
  if (post == "request" && str(ev, "request_type") == "group" && str(ev, "sub_type") == "invite") {
    q.type = kInvitation;
    q.source = id_text(ev.value("group_id", Json()));
    q.actor = id_text(ev.value("user_id", Json()));
    q.flag = str(ev, "flag");
    if (q.source.empty() || q.flag.empty())
      return note_("an invitation without group or flag was ignored");
    q.message = utf8_to_gbk(neutralise_codes(str(ev, "comment")));
    if (q.message.size() > options_.max_message_bytes) q.message.clear();
    return queue(std::move(q));
  }
  // Lifecycle events and the other notices and requests reach no one.
}

void OneBotHost::on_message(const Json& ev, QueuedEvent q) {
  const std::string kind = str(ev, "message_type");
  const std::string user = id_text(ev.value("user_id", Json()));
  if (user.empty()) return note_("a message without a sender was ignored");
  if (user == self_id_) return;  // the account's own message, posted back by the implementation
  if (kind == "private") {
    q.type = kPrivateMessage;
    q.source = q.actor = user;
    // A temporary session through a group keeps that group for its answers.
    std::string via = str(ev, "sub_type") == "group" ? id_text(ev.value("group_id", Json())) : "";
    if (via.empty() && str(ev, "sub_type") == "group" && ev.contains("sender") &&
        ev["sender"].is_object())
      via = id_text(ev["sender"].value("group_id", Json()));
    if (!private_senders_.count(user)) {
      private_order_.push_back(user);
      if (private_order_.size() > options_.max_private_senders) {
        private_senders_.erase(private_order_.front());
        private_order_.pop_front();
      }
    }
    private_senders_[user] = via;
  } else if (kind == "group") {
    const std::string group = id_text(ev.value("group_id", Json()));
    if (group.empty()) return note_("a group message without a group was ignored");
    const bool anonymous = str(ev, "sub_type") == "anonymous" ||
                           (ev.contains("anonymous") && ev["anonymous"].is_object());
    q.type = kGroupMessage;
    q.source = group;
    q.actor = anonymous ? kAnonymous : user;
  } else {
    return;
  }
  Incoming in = incoming_message(ev.value("message", Json()), media_, self_id_);
  if (!in.left_out.empty()) {
    std::string kinds;
    int all = 0;
    for (const auto& [type, n] : in.left_out) {
      kinds += (kinds.empty() ? "" : ", ") + type + " x" + std::to_string(n);
      left_out_[type] += n;
    }
    for (const auto& [type, n] : left_out_) all += n;
    note_("segments without a code were left out of a message: " + kinds + " (" +
          std::to_string(all) + " so far)");
  }
  if (in.too_long)
    note_("an image whose link and file name are longer than " +
          std::to_string(MediaCodes::kMaxReference) + " bytes was left out");
  q.message = std::move(in.text);
  if (q.message.size() > options_.max_message_bytes)
    return note_("a message of " + std::to_string(q.message.size()) + " bytes was not delivered");
  if (delivered_before(ev)) return;
  queue(std::move(q));
}

bool OneBotHost::delivered_before(const Json& ev) {
  auto id = ev.find("message_id");
  if (id == ev.end() || !(id->is_number_integer() || id->is_string())) return false;
  const std::string chat = str(ev, "message_type") == "group"
                               ? "g" + id_text(ev.value("group_id", Json()))
                               : "p" + id_text(ev.value("user_id", Json()));
  const std::string key = chat + "/" + (id->is_string() ? id->get<std::string>() : id->dump());
  auto t = ev.find("time");
  const int64_t time = t != ev.end() && t->is_number_integer() ? t->get<int64_t>() : 0;
  auto seen = seen_messages_.find(key);
  if (seen != seen_messages_.end() && std::llabs(time - seen->second) <= kRepeatWindowSeconds) {
    if (!std::exchange(repeat_noted_, true))
      note_("a message delivered already came again (a second connection or a repost): not "
            "delivered again; noted once");
    return true;
  }
  if (seen == seen_messages_.end()) {
    seen_order_.push_back(key);
    if (seen_order_.size() > kSeenMessages) {
      seen_messages_.erase(seen_order_.front());
      seen_order_.pop_front();
    }
  }
  seen_messages_[key] = time;
  return false;
}

void OneBotHost::queue(QueuedEvent event) {
  if (queue_.size() >= options_.max_queued_events)
    return note_("the event queue is full: an event was dropped");
  queue_.push_back(std::move(event));
}

size_t OneBotHost::deliver_pending() {
  size_t delivered = 0;
  while (!busy() && !queue_.empty()) {
    QueuedEvent event = std::move(queue_.front());
    queue_.pop_front();
    deliver(event);
    ++delivered;
  }
  return delivered;
}

void OneBotHost::deliver(const QueuedEvent& e) {
  ++in_event_;
  delivering_ = &e;
  int32_t result = 0;
  try {
    result = event_fun_(e.robot.c_str(), e.type, 0, e.source.c_str(), e.actor.c_str(),
                        e.target.c_str(), e.message.c_str(), "", 0);
  } catch (...) {
    result = 0;
  }
  delivering_ = nullptr;
  --in_event_;
  if (e.type == kInvitation) answer_invitation(e, result);
}

void OneBotHost::answer_invitation(const QueuedEvent& e, int32_t result) {
  std::vector<Held> held = std::exchange(held_, {});
  const Json params = {{"flag", e.flag},
                       {"sub_type", "invite"},
                       {"type", "invite"},
                       {"approve", result == kApprove}};
  if (result == kRefuse) send_action("set_group_add_request", params);
  // The group's messages wait for the implementation's acceptance: until then the
  // group is not the account's and they would be refused.
  if (result == kApprove) {
    const auto accepted = call_action("set_group_add_request", params);
    if (accepted && succeeded(*accepted)) {
      for (Held& h : held)
        send_with_fallback(h.target, std::move(h.message), std::move(h.fallback));
      return;
    }
  }
  if (!held.empty())
    note_("the invitation into group " + gbk_to_utf8(e.source) +
          " was not accepted: its messages to the group were not sent");
}

bool OneBotHost::send_action(const std::string& action, Json params, Answer answer) {
  if (!channel_.connected()) {
    note_("not connected: " + action + " was not sent");
    return false;
  }
  const uint64_t n = next_echo_++;
  const uint64_t connection = channel_.connection_for(self_id_);
  Json frame = {{"action", action}, {"params", std::move(params)}, {"echo", echo_text(n)}};
  if (!channel_.send_text_as(self_id_,
                             frame.dump(-1, ' ', false, Json::error_handler_t::replace))) {
    note_("the connection took no frame: " + action + " was not sent");
    return false;
  }
  pending_[n] = Pending{action, std::move(answer), tick_, connection};
  while (pending_.size() > options_.max_pending_answers) {
    // The oldest answer never came: its caller hears no answer will.
    Pending oldest = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    note_(oldest.action + ": no answer");
    if (oldest.answer) oldest.answer(nullptr);
  }
  return true;
}

std::optional<Json> OneBotHost::call_action(const std::string& action, Json params) {
  // Shared with the answer handler, which may outlive this call (an answer after the time-out).
  struct Wait {
    bool answered = false;
    std::optional<Json> answer;
  };
  auto w = std::make_shared<Wait>();
  const uint64_t generation = generation_;
  const uint64_t echo = next_echo_;
  if (!send_action(action, std::move(params), [w](const Json* answer) {
        w->answered = true;
        if (answer) w->answer = *answer;
      }))
    return std::nullopt;
  ++waiting_;
  waiter_.wait(options_.answer_timeout_ms,
               [&] { return w->answered || generation != generation_; });
  --waiting_;
  if (!w->answered && pending_.erase(echo)) note_(action + ": no answer");
  return w->answer;
}

std::optional<OneBotHost::Target> OneBotHost::target_of(int32_t type, const Gbk& group,
                                                        const Gbk& account) {
  auto private_to = [this](const std::string& user) -> std::optional<Target> {
    auto u = id_param(user);
    if (!u) return std::nullopt;
    Target t{"send_private_msg", {{"user_id", *u}}};
    auto via = private_senders_.find(user);
    if (via != private_senders_.end() && !via->second.empty())
      t.params["group_id"] = std::stoll(via->second);
    return t;
  };
  if (type == kPrivateMessage) {
    if (auto t = private_to(account.empty() ? group : account)) return t;
  } else if (type == kGroupMessage) {
    // The plug-in answers a private message to its source as a group: an answer goes
    // out as the event it answers came in, whatever group shares the sender's number.
    // While an event is delivered that is its own kind; later (an answer of the game
    // service or of a look-up) an answer addressed to a recent private sender himself.
    const bool answers_delivered = delivering_ && delivering_->source == group;
    const bool to_private =
        answers_delivered ? delivering_->type == kPrivateMessage
                          : private_senders_.count(group) && (account.empty() || account == group);
    if (to_private)
      if (auto t = private_to(group)) return t;
    auto g = id_param(group);
    if (g) return Target{"send_group_msg", {{"group_id", *g}}};
  }
  note_("a message of type " + std::to_string(type) + " to " +
        gbk_to_utf8(type == kPrivateMessage ? account : group) + " was not sent");
  return std::nullopt;
}

void OneBotHost::send_with_fallback(const Target& target, Json message, Json fallback) {
  // An invitation's messages to its group wait for the acceptance.
  const auto invited = delivering_ && delivering_->type == kInvitation
                           ? id_param(delivering_->source)
                           : std::nullopt;
  if (invited && target.action == "send_group_msg" &&
      target.params.value("group_id", Json()) == *invited) {
    held_.push_back({target, std::move(message), std::move(fallback)});
    return;
  }
  Json params = target.params;
  params["message"] = std::move(message);
  Answer on_answer = nullptr;
  if (!fallback.empty()) {
    on_answer = [this, target, fallback = std::move(fallback)](const Json* answer) {
      if (!answer || succeeded(*answer)) return;
      note_(target.action + " was refused: sent again as text");
      Json again = target.params;
      again["message"] = fallback;
      send_action(target.action, std::move(again));
    };
  }
  send_action(target.action, std::move(params), std::move(on_answer));
}

void OneBotHost::check_robot(const Gbk& robot) {
  if (robot.empty() || self_id_.empty() || robot == self_id_ || robot == robot_noted_) return;
  robot_noted_ = robot;
  note_("the plug-in acts as " + gbk_to_utf8(robot) + " but the account is " + self_id_ + ": set " +
        std::string(reinterpret_cast<const char*>(u8"基本配置/机器人QQ")) + " to it");
}

HostAnswer OneBotHost::call(const HostCall& c) { return call_on(*this, c); }

int32_t OneBotHost::get_version() { return kVersion; }

void OneBotHost::output(const Gbk& text) { note_("output: " + gbk_to_utf8(text)); }

void OneBotHost::send_msg(const Gbk& robot, int32_t type, int32_t, const Gbk& group,
                          const Gbk& account, const Gbk& content) {
  check_robot(robot);
  auto target = target_of(type, group, account);
  if (!target) return;
  Json message = outgoing_segments(content, media_);
  if (message.empty()) return;
  send_with_fallback(*target, std::move(message), Json());
}

void OneBotHost::send_object_msg(const Gbk& robot, int32_t type, const Gbk& group,
                                 const Gbk& account, const Gbk& xml, int32_t) {
  check_robot(robot);
  auto target = target_of(type, group, account);
  if (!target || xml.empty()) return;
  Json card = Json::array({{{"type", "xml"}, {"data", {{"data", gbk_to_utf8(xml)}}}}});
  send_with_fallback(*target, std::move(card), card_fallback(xml));
}

void OneBotHost::send_music(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                            const Gbk&, const Gbk& first, const Gbk& cover, const Gbk& audio,
                            const Gbk& title, const Gbk& singer, const Gbk&, const Gbk&) {
  check_robot(robot);
  auto target = target_of(type, group, account);
  if (!target) return;
  const Music music{title, singer, audio, cover, first};
  send_with_fallback(*target, music_segment(music), music_fallback(music));
}

Gbk OneBotHost::get_name_card(const Gbk&, const Gbk& group, const Gbk& account) {
  auto g = id_param(group), u = id_param(account);
  if (!g || !u) return {};
  auto answer = call_action("get_group_member_info",
                            {{"group_id", *g}, {"user_id", *u}, {"no_cache", false}});
  if (!answer || !succeeded(*answer) || !(*answer)["data"].is_object()) return {};
  const Json& data = (*answer)["data"];
  std::string name = str(data, "card");
  if (name.empty()) name = str(data, "nickname");
  return utf8_to_gbk(neutralise_codes(name));  // a member chose it: it goes into answers
}

Gbk OneBotHost::guid_get_pic_link(const Gbk& image_code) {
  return utf8_to_gbk(media_.image_link(image_code));
}

Gbk OneBotHost::upload_voice(const Gbk&, const std::vector<uint8_t>& silk) {
  if (silk.empty()) return {};
  return media_.voice_code(silk);
}

Gbk OneBotHost::get_group_member_a(const Gbk& robot, const Gbk& group) {
  check_robot(robot);
  auto g = id_param(group);
  if (!g) return {};
  auto answer = call_action("get_group_member_list", {{"group_id", *g}});
  if (!answer || !succeeded(*answer) || !(*answer)["data"].is_array()) return {};
  return member_list_text((*answer)["data"], options_.speak_epoch_shift);
}

int32_t OneBotHost::kick(const Gbk& robot, const Gbk& group, const Gbk& account) {
  check_robot(robot);
  auto g = id_param(group), u = id_param(account);
  if (!g || !u) return 0;
  auto answer = call_action("set_group_kick",
                            {{"group_id", *g}, {"user_id", *u}, {"reject_add_request", false}});
  return answer && succeeded(*answer) ? 1 : 0;
}

void OneBotHost::quit_group(const Gbk& robot, const Gbk& group) {
  check_robot(robot);
  auto g = id_param(group);
  if (!g) return note_("set_group_leave: the group is no number");
  send_action("set_group_leave", {{"group_id", *g}, {"is_dismiss", false}});
}

}  // namespace hs::host::onebot
