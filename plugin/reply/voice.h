// The voice reply: the answer, cleaned of codes that cannot be spoken and prefixed
// with the addressee's card name, is synthesized to 16-bit PCM at 8000 samples/s,
// encoded to SILK, uploaded to the host and sent as a voice message. The two middle
// steps are also the operations behind the exports 语音合成 and 转码_silk.
// Scratch files live in 幻枢/Runtime, named after the last audio name (the upper-case
// hex MD5 of the latest synthesized audio): name.pcm and name.silk. The encoder is the
// program 幻枢/Expand/silk_encoder, started directly with an argument vector (no shell
// and no batch file, so there is no ".cmd" scratch file and no path can become a command).
// Needs: Context (host, config.ini, pump between audio chunks, process control, the
// speech SDK through ctx.speech, the activity log). A missing seam gives no audio or
// no SILK data, never a failure.
#pragma once
#include <cstdint>
#include <vector>

#include "base/gbk.h"
#include "frame/context.h"
#include "frame/seams.h"

namespace hs {

// The speech SDK's texts, built from 杂项/发音人, 语速, 音量 and 服务/语音服务器, 语音应用.
Gbk speech_settings_text(Context& ctx);
Gbk speech_login_text(Context& ctx);

// The content as spoken: the target's mention code and avatar link code removed (the
// avatar service's base address given), the card name put in front, then every "\\n",
// "[", "]" and "_" removed; all matches at character starts.
Gbk spoken_text(GbkView content, GbkView target, GbkView card_name, GbkView avatar_base);

// Speaks the text through ctx.speech, remembers the audio's MD5 name as the last audio
// name, writes the audio to 幻枢/Runtime/<name>.pcm and returns that file's full path
// (GBK). A failed synthesis writes an empty file.
Gbk synthesize_speech(Context& ctx, GbkView text);

// Encodes the PCM file (16-bit, 8000 samples/s) to 幻枢/Runtime/<last audio name>.silk
// and returns the SILK data; empty when there is none (no such file, no audio, the
// encoder missing or failing). When 杂项/删除缓存文件 is "1" (also when the key is
// missing) the SILK file and, when it lies in 幻枢/Runtime, the PCM file are deleted.
std::vector<uint8_t> transcode_to_silk(Context& ctx, GbkView pcm_path);

// The voice branch of the reply in the configured mode (wire as ctx.voice).
class SpokenVoiceReply : public VoiceReply {
 public:
  void reply(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype, const Gbk& group,
             const Gbk& target, const Gbk& content) override;
};

}  // namespace hs
