#include "reply/reply.h"

#include "frame/config.h"
#include "frame/seams.h"
#include "reply/card.h"

namespace hs {
namespace {

enum class Form { Text, Voice, Card };

// The form 回复方式 asks for now; voice only where the operation offers it.
Form reply_form(Context& ctx, bool voice_allowed) {
  const Gbk mode = setting(ctx, "基本配置", "回复方式");
  if (mode == "文本回复") return Form::Text;
  if (voice_allowed && mode == "语音回复") return Form::Voice;
  return Form::Card;
}

void reply(Context& ctx, const CardKind& card, bool voice_allowed, const Gbk& robot, int32_t type,
           int32_t subtype, const Gbk& group, const Gbk& target, const Gbk& content) {
  switch (reply_form(ctx, voice_allowed)) {
    case Form::Text:
      ctx.host.send_msg(robot, type, subtype, group, target, content);
      return;
    case Form::Voice:
      if (ctx.voice) ctx.voice->reply(ctx, robot, type, subtype, group, target, content);
      return;
    case Form::Card:
      ctx.host.send_object_msg(robot, type, group, target, build_card(ctx, card, group, content),
                               subtype);
      return;
  }
}

}  // namespace

void reply_configured(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                      const Gbk& group, const Gbk& target, const Gbk& content) {
  reply(ctx, kStandardCard, true, robot, type, subtype, group, target, content);
}

void reply_text_or_card(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                        const Gbk& group, const Gbk& target, const Gbk& content) {
  reply(ctx, kMenuCard, false, robot, type, subtype, group, target, content);
}

void reply_text_or_picture(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                           const Gbk& group, const Gbk& target, const Gbk& content) {
  reply(ctx, kPictureCard, false, robot, type, subtype, group, target, content);
}

void reply_from_service(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                        const Gbk& group, const Gbk& content) {
  reply(ctx, kServiceCard, false, robot, type, subtype, group, robot, content);
}

void answer(Context& ctx, const Event& ev, const Gbk& text) {
  reply_configured(ctx, ctx.robot, kGroupMessage, 0, ev.source, ev.actor, text);
}

void mention_reply(Context& ctx, const Gbk& group, const Gbk& sender, const Gbk& text) {
  reply_configured(ctx, ctx.robot, kGroupMessage, 0, group, sender, "[@" + sender + text);
}

}  // namespace hs
