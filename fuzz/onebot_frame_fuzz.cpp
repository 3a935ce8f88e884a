// OneBot frames from the implementation: a text frame parsed and handed to the host's
// session, on connections naming no account, the robot's or another (events queued and
// delivered to a plug-in that answers each message with its own text, answers of
// actions matched), a message in each of its three forms (segment
// array, one segment, CQ string) read as the plug-in's text, a content written out as
// segments, and the member list text. Input: [part] bytes.
// Properties: every action the session sends is one JSON object with "action", "params"
// and "echo"; outgoing segments are objects with a text "type" and an object "data"; a
// CQ string without "[CQ:" and "&" is one text segment holding it unchanged; account
// numbers read are 1 to 18 digits or nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "fuzz_support.h"
#include "onebot/onebot_message.h"
#include "onebot/onebot_session.h"

namespace {

using hs::host::onebot::Json;

class RecordingChannel : public hs::host::onebot::Channel {
 public:
  bool connected() const override { return true; }
  bool send_text(const std::string& frame) override {
    const Json sent = Json::parse(frame, nullptr, false);
    HS_FUZZ_CHECK(sent.is_object() && sent.contains("action") && sent.contains("params") &&
                      sent.contains("echo"),
                  "an action frame that is not one object with action, params and echo");
    ++sent_count;
    return true;
  }
  int sent_count = 0;
};

// The waits of a call end at once: the answer is either in the input already or never comes.
class NoWait : public hs::host::onebot::Waiter {
 public:
  void wait(int, const std::function<bool()>&) override {}
  void wake() override {}
};

void check_segments(const Json& segments) {
  HS_FUZZ_CHECK(segments.is_array(), "segments that are no array");
  for (const Json& s : segments)
    HS_FUZZ_CHECK(s.is_object() && s.contains("type") && s["type"].is_string() &&
                      s.contains("data") && s["data"].is_object(),
                  "a segment without a text type and an object data");
}

void check_id(const std::string& id) {
  HS_FUZZ_CHECK(id.size() <= 18, "an account number of more than 18 digits");
  for (char c : id) HS_FUZZ_CHECK(c >= '0' && c <= '9', "an account number with a non-digit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  const uint8_t part = in.byte() % 4;
  const std::string bytes(in.rest());
  hs::host::onebot::MediaCodes media(8, 2);
  if (part == 0) {
    // Frames separated by zero bytes, through one session.
    RecordingChannel channel;
    NoWait waiter;
    hs::host::onebot::OneBotHost* self = nullptr;
    auto event_fun = [&self](const char* robot, int32_t type, int32_t, const char* source,
                             const char* actor, const char*, const char* message, const char*,
                             int32_t) -> int32_t {
      self->send_msg(robot, type, 0, source, actor, message);
      self->get_name_card(robot, source, actor);
      return 0;
    };
    hs::host::onebot::SessionOptions options;
    options.max_queued_events = 64;
    options.max_pending_answers = 16;
    hs::host::onebot::OneBotHost host(
        channel, waiter, event_fun, [](const std::string&) {}, options);
    self = &host;
    host.on_connected();
    hs::fuzz::Input frames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The frames come on connections naming no account, the robot's, or another one.
    static const char* const kAccounts[] = {"", "10000", "20000"};
    for (size_t n = 0; !frames.empty(); ++n) {
      host.on_frame(frames.piece(), hs::host::onebot::Origin{0, kAccounts[n % 3]});
      host.deliver_pending();
    }
    host.on_disconnected();
  } else if (part == 1) {
    const Json message = Json::parse(bytes, nullptr, false);
    if (!message.is_discarded()) {
      hs::host::onebot::incoming_text(message, media);
      check_id(hs::host::onebot::id_text(message));
      hs::host::onebot::member_list_text(message, 0);
    }
    const Json segments = hs::host::onebot::parse_cq_string(bytes);
    check_segments(segments);
    hs::host::onebot::incoming_text(Json(bytes), media);
    if (!bytes.empty() && bytes.find("[CQ:") == std::string::npos &&
        bytes.find('&') == std::string::npos) {
      HS_FUZZ_CHECK(segments.size() == 1 && segments[0]["type"] == "text" &&
                        segments[0]["data"]["text"] == bytes,
                    "plain text that did not stay one text segment");
    }
  } else if (part == 2) {
    media.image_code("a.jpg", "http://127.0.0.1/a.jpg");
    check_segments(hs::host::onebot::outgoing_segments(bytes, media));
    check_segments(hs::host::onebot::card_fallback(bytes));
  } else {
    const Json members = Json::parse(bytes, nullptr, false);
    if (!members.is_discarded()) {
      const std::string text = hs::gbk_to_utf8(hs::host::onebot::member_list_text(members, 1000));
      HS_FUZZ_CHECK(!Json::parse(text, nullptr, false).is_discarded(),
                    "a member list text that is no JSON");
    }
  }
  return 0;
}
