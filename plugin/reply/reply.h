// The reply operations through which every chat answer leaves the plug-in: as a
// plain text message, as an XML card, or (reply in the configured mode only) as a
// voice message. The form follows 基本配置/回复方式 as it is at the moment of the
// reply: "文本回复" text, "语音回复" voice, anything else (missing included) card.
// Needs: Context (host, config.ini, random source, robot account; the voice reply
// through ctx.voice: while it is not wired a voice-mode reply sends nothing).
#pragma once
#include <cstdint>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

// Most command answers: text, voice or standard card.
void reply_configured(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                      const Gbk& group, const Gbk& target, const Gbk& content);
// Custom-menu answers: text or menu card (a menu card in voice mode too).
void reply_text_or_card(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                        const Gbk& group, const Gbk& target, const Gbk& content);
// Meme and image-search answers: text or picture card.
void reply_text_or_picture(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                           const Gbk& group, const Gbk& target, const Gbk& content);
// The service's broadcasts: text or service card, addressed to the robot account itself.
void reply_from_service(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                        const Gbk& group, const Gbk& content);
// A command's answer to its event: a group message to the event's source, addressed
// to its sender, in the configured mode, from the process-wide robot account.
void answer(Context& ctx, const Event& ev, const Gbk& text);
// A group answer that begins with a mention of `sender`: `text` begins with "]"
// (for example "]请输入要查询天气的地区"). Uses the process-wide robot account.
void mention_reply(Context& ctx, const Gbk& group, const Gbk& sender, const Gbk& text);

}  // namespace hs
