// The OneBot host: plays the host's part towards the plug-in over the connection with
// a OneBot v11 implementation. Events become EventFun calls: private messages type 1,
// group messages type 2 (anonymous senders as "80000000"), group invitations 2003,
// whose result 10 or 20 is answered by approving or refusing (the messages the plug-in
// sends to the group meanwhile go out once the approval is accepted, and not at all when
// it fails); they are queued and delivered one at a time, never while an EventFun or a
// wait for an answer is running.
// The host functions (HostCall, reached through Message.DLL) become actions; those
// that need an answer wait for it with a time-out, the others are sent and their
// answers read only to send a refused card or music share again as text. Every failed
// or missing answer is noted. A group answer to a private event (the plug-in answers
// to the event's source) goes out as the private message it is meant to be, whatever
// group has the sender's number. With an account set, actions go on that
// account's connection and other accounts' events are not delivered; the account's own
// messages never are. A connection is one account: the one its X-Self-ID names, else the
// one its get_login_info answer gave; an event for another account on it is not
// delivered, and an answer counts only from the connection its action went on. A
// message (chat and message_id) already delivered in the last five minutes by the
// implementation's clock is not delivered again.
// Needs: a Channel (the connection), a Waiter (runs the loop until woken or timed
// out), the plug-in's EventFun and a sink for the host's notes.
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/gbk.h"
#include "library/host_functions.h"
#include "onebot/onebot_message.h"

namespace hs::host::onebot {

// Where a frame came from: the link's number of the connection (0: not told) and the
// account it serves by its X-Self-ID ("" when it named none).
struct Origin {
  uint64_t connection = 0;
  std::string account;
};

// The connection towards the implementation.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool connected() const = 0;
  // Sends one text frame; false when it could not be sent.
  virtual bool send_text(const std::string& frame) = 0;
  // Sends on the connection of `account` where there is one per account.
  virtual bool send_text_as(const std::string& account, const std::string& frame) {
    (void)account;
    return send_text(frame);
  }
  // The number of the connection send_text_as(account, …) puts a frame on now (0: not told).
  virtual uint64_t connection_for(const std::string& account) const {
    (void)account;
    return 0;
  }
  // The implementation answered get_login_info: the connection works.
  virtual void login_confirmed() {}
  // The implementation refused the access token on the connection whose frame is being
  // handled: `why` is what it said.
  virtual void token_refused(const std::string& why) { (void)why; }
  // A heartbeat on the connection whose frame is being handled, `interval_ms` apart.
  virtual void heartbeat(int64_t interval_ms) { (void)interval_ms; }
};

// Keeps the host's loop running while a call waits for its answer.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Returns once `done` is true or `timeout_ms` have passed; `done` is asked again
  // after every wake().
  virtual void wait(int timeout_ms, const std::function<bool()>& done) = 0;
  virtual void wake() = 0;
};

using EventFunction = std::function<int32_t(
    const char* robot, int32_t type, int32_t subtype, const char* source, const char* actor,
    const char* target, const char* message, const char* extra, int32_t reserved)>;

struct SessionOptions {
  int answer_timeout_ms = 10000;  // a call that needs an answer gives up after this
  int64_t speak_epoch_shift = 0;  // member list: host last-speak time = last_sent_time + shift
  size_t max_message_bytes = 64 * 1024;  // longer incoming messages are not delivered
  size_t max_queued_events = 10000;      // events beyond this wait are dropped
  size_t max_pending_answers = 1024;     // answers of sent actions remembered at most
  std::filesystem::path image_file{};    // where image codes are kept across runs ("": nowhere)
  std::string account{};                 // the account the plug-in acts as ("": the connection's)
  size_t max_json_depth = 64;            // frames nested deeper are ignored
  size_t max_private_senders = 1024;     // recent private senders remembered for their answers
  Files* files = nullptr;                // the file system of image_file (required with it)
};

// One event waiting for EventFun.
struct QueuedEvent {
  std::string robot;
  int32_t type = 0;
  std::string source, actor, target, message;  // GBK
  std::string flag;                            // invitations: the request's flag
  bool operator==(const QueuedEvent&) const = default;
};

class OneBotHost : public HostHandler {
 public:
  static constexpr int32_t kVersion = 1447304063;

  OneBotHost(Channel& channel, Waiter& waiter, EventFunction event_fun,
             std::function<void(const std::string& utf8)> note, SessionOptions options = {});

  // The connection's life: at each connection the robot account is asked for; at a
  // drop every wait ends at once.
  void on_connected(const std::string& self_id_hint = "");
  // A connection of another account than the plug-in's changes nothing.
  void on_disconnected(const std::string& self_id = "");
  // One text frame from the implementation (an event or an action's answer).
  void on_frame(std::string_view frame, const Origin& from = {});
  // Gives up on answers that have not come for two whole ticks (noted, their callers
  // hear none will come); the mode ticks every half time-out, so an answer is given up
  // on between one and one and a half time-outs after its action.
  void expire_answers();
  // Delivers the queued events unless an EventFun or a wait is already running;
  // returns how many were delivered.
  size_t deliver_pending();

  bool busy() const { return in_event_ > 0 || waiting_ > 0; }
  size_t queued() const { return queue_.size(); }
  const std::string& self_id() const { return self_id_; }

  // Message.DLL's calls, each to the function below that carries it out.
  HostAnswer call(const HostCall& call) override;

  // The host functions (texts GBK).
  int32_t get_version();
  void output(const Gbk& text);
  void send_msg(const Gbk& robot, int32_t type, int32_t subtype, const Gbk& group,
                const Gbk& account, const Gbk& content);
  void send_object_msg(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                       const Gbk& xml, int32_t subtype);
  void send_music(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                  const Gbk& brief, const Gbk& first, const Gbk& cover, const Gbk& audio,
                  const Gbk& title, const Gbk& singer, const Gbk& source_name,
                  const Gbk& source_icon);
  Gbk get_name_card(const Gbk& robot, const Gbk& group, const Gbk& account);
  Gbk guid_get_pic_link(const Gbk& image_code);
  Gbk upload_voice(const Gbk& robot, const std::vector<uint8_t>& silk);
  Gbk get_group_member_a(const Gbk& robot, const Gbk& group);
  int32_t kick(const Gbk& robot, const Gbk& group, const Gbk& account);
  void quit_group(const Gbk& robot, const Gbk& group);

 private:
  using Answer = std::function<void(const Json* answer)>;  // null: no answer will come
  struct Pending {
    std::string action;
    Answer answer;
    uint64_t tick = 0;
    uint64_t connection = 0;  // where the action went: only its answer counts
  };
  struct Target {
    std::string action;  // send_private_msg or send_group_msg
    Json params;         // user_id or group_id
  };

  // Sends an action; `answer` (when given) gets its answer. False when not sent.
  bool send_action(const std::string& action, Json params, Answer answer = nullptr);
  // Sends an action and waits for its answer: the answer, or nullopt (not sent, the
  // connection dropped, time-out).
  std::optional<Json> call_action(const std::string& action, Json params);
  // A message to `target` that is sent again as `fallback` when the implementation refuses it.
  void send_with_fallback(const Target& target, Json message, Json fallback);
  std::optional<Target> target_of(int32_t type, const Gbk& group, const Gbk& account);

  // Notes once per account when the plug-in acts as another account than the connection's.
  void check_robot(const Gbk& robot);
  void on_event(const Json& event, const Origin& from);
  void on_message(const Json& event, QueuedEvent q);
  void on_meta(const Json& event);
  void on_answer(const Json& answer, const Origin& from);
  // The account of the connection a frame came from ("": not known).
  std::string account_of(const Origin& from) const;
  // True when this message (chat and message_id) was delivered within the window.
  bool delivered_before(const Json& event);
  void note_online(const std::string& who, bool online);
  // Notes a failed answer of `action`; a refused token goes to the channel.
  void note_failure(const std::string& action, const Json& answer);
  bool foreign_account(const std::string& self);
  void queue(QueuedEvent event);
  void deliver(const QueuedEvent& event);
  // Answers an invitation by the plug-in's result (10 approve, 20 refuse, else nothing);
  // on an approval waits for the acceptance, then sends the messages held for the group.
  void answer_invitation(const QueuedEvent& event, int32_t result);

  Channel& channel_;
  Waiter& waiter_;
  EventFunction event_fun_;
  std::function<void(const std::string&)> note_;
  SessionOptions options_;
  MediaCodes media_;

  std::string self_id_;
  std::string robot_noted_;
  uint64_t next_echo_ = 1;
  uint64_t generation_ = 0;  // counts the connections, so a wait sees a drop
  std::map<uint64_t, Pending> pending_;
  uint64_t tick_ = 0;
  std::set<std::string> foreign_noted_;  // other accounts whose events were not delivered
  std::deque<std::string> private_order_;
  std::map<std::string, std::string>
      private_senders_;                  // recent private sender -> temp session group ("": none)
  std::map<std::string, int> left_out_;  // segments without a code, all together
  const QueuedEvent* delivering_ = nullptr;  // the event EventFun is running for
  struct Held {
    Target target;
    Json message, fallback;
  };
  std::vector<Held> held_;  // an invitation's messages to its group, until it is accepted
  bool offline_noted_ = false;
  std::map<uint64_t, std::string> logins_;    // connection -> account its login answer gave
  std::set<std::string> mismatch_noted_;       // "connection account/event account" noted
  bool stray_answer_noted_ = false;
  std::map<std::string, int64_t> seen_messages_;  // chat and message_id -> its time
  std::deque<std::string> seen_order_;
  bool repeat_noted_ = false;
  std::deque<QueuedEvent> queue_;
  int in_event_ = 0;
  int waiting_ = 0;
};

// A JSON text with every "\\u" escape of half a surrogate pair turned into "\\ufffd".
std::string replace_lone_surrogates(std::string_view frame);

// True when an action's answer says it was carried out ("ok" with retcode 0, or "async").
bool succeeded(const Json& answer);

}  // namespace hs::host::onebot
