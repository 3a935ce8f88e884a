#include "reply/voice.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>

#include "base/codepage.h"
#include "base/text.h"
#include "frame/config.h"
#include "frame/seams.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRuntimeDir = "/幻枢/Runtime";
constexpr const char* kEncoder = "/幻枢/Expand/silk_encoder";
// The site name that the avatar service's links carry.
constexpr const char* kAvatarSite = "qun.qq.com";
// Codes and marks that cannot be spoken, removed after the card name is put in front.
constexpr const char* kUnspoken[] = {"\\n", "[", "]", "_"};

struct Default {
  const char* key;
  const char* value;
};
// 杂项 keys of the voice and their values when missing or empty.
constexpr Default kVoice{"发音人", "aisxyan"};
constexpr Default kSpeed{"语速", "0"};
constexpr Default kVolume{"音量", "10"};

// An SDK that hands out nothing for this long (polled every kEmptyPollMs) has failed;
// the login text sets the same time-out for the speech service.
constexpr int kEmptyPollMs = 10;
constexpr int kEmptyPollLimit = 30000 / kEmptyPollMs;
// Beyond about an hour of audio the SDK is taken to be streaming for ever.
constexpr size_t kMaxAudioBytes = size_t{64} << 20;

Gbk voice_setting(Context& ctx, const Default& d) {
  Gbk value = setting(ctx, "杂项", d.key);
  return value.empty() ? Gbk(d.value) : value;
}

Gbk md5_upper_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  Gbk out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

fs::path scratch_file(Context& ctx, GbkView name, GbkView extension) {
  return data_path(ctx, Gbk(kRuntimeDir) + "/" + Gbk(name) + Gbk(extension));
}

// Replaces the file as a whole, so no reader ever sees half of it.
void write_whole(Context& ctx, const fs::path& file, const std::string& bytes) {
  if (saved(ctx, ctx.files.make_dirs(file.parent_path())))
    saved(ctx, ctx.files.replace(file, bytes));
}

// The file's bytes through the file seam; none when it cannot be read.
std::vector<uint8_t> read_whole(Context& ctx, const fs::path& file) {
  std::string bytes;
  if (!ctx.files.read(file, bytes)) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool holds_audio(Context& ctx, const fs::path& file) {
  const FileInfo info = ctx.files.stat(file);
  return info.regular && info.size > 0;
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

bool lies_in(const fs::path& dir, const fs::path& file) {
  std::error_code ec;
  fs::path d = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  fs::path f = fs::weakly_canonical(file, ec);
  if (ec) return false;
  auto [in_dir, in_file] = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return in_dir == d.end() && in_file != f.end();
}

// Takes the audio chunk by chunk until the SDK says it is complete, reports an error,
// or stalls; the window processes its pending messages after each chunk.
std::string collect_audio(Context& ctx, Speech& speech, const Gbk& session) {
  std::string audio;
  int status = 0;
  int empty_polls = 0;
  while (status != kSpeechComplete) {
    uint32_t length = 0;
    int error = 0;
    const void* chunk = speech.audio_get(session, length, status, error);
    if (error != 0) break;
    if (!chunk || length == 0) {
      if (status == kSpeechComplete || ++empty_polls > kEmptyPollLimit) break;
      ctx.pump.wait_ms(kEmptyPollMs);
      continue;
    }
    empty_polls = 0;
    // Copied first: the chunk is only valid until the SDK's next call, which a handler
    // run by the pump may make.
    std::string bytes(static_cast<const char*>(chunk), length);
    ctx.pump.process_pending();
    audio += bytes;
    if (audio.size() > kMaxAudioBytes) break;
  }
  return audio;
}

}  // namespace

Gbk speech_settings_text(Context& ctx) {
  return "ssm=1,ent=Aisound,vcn=" + voice_setting(ctx, kVoice) +
         ",spd=" + voice_setting(ctx, kSpeed) + ",vol=" + voice_setting(ctx, kVolume) +
         ",aue=speex;10,auf=audio/L16;rate=8000";
}

Gbk speech_login_text(Context& ctx) {
  return "server_url=" + service_setting(ctx, "语音服务器") +
         ",appid=" + service_setting(ctx, "语音应用") +
         ",timeout=30000,coding_libs=speex.dll,max_text_size=4096";
}

// The end of the avatar address the host writes into a voice answer: the avatar
// service's own source and picture-size (100 px) parameters, byte for byte.
constexpr char kAvatarTail[] = "&fid=blog&" "s" "pec=100]";

Gbk spoken_text(GbkView content, GbkView target, GbkView card_name, GbkView avatar_base) {
  const Gbk mention = "[@" + Gbk(target) + "]";
  const Gbk avatar = "[" + Gbk(avatar_base) + "/headimg_dl?bs=qq&dst_uin=" + Gbk(target) +
                     "&src_uin=" + kAvatarSite + kAvatarTail;
  Gbk text = Gbk(card_name) + replace_all(replace_all(content, mention, ""), avatar, "");
  for (const char* piece : kUnspoken) text = replace_all(text, piece, "");
  return text;
}

Gbk synthesize_speech(Context& ctx, GbkView text) {
  const Gbk settings = speech_settings_text(ctx);
  std::string audio;
  Gbk session;
  if (ctx.speech) {
    ctx.speech->init(speech_login_text(ctx));
    int error = 0;
    session = ctx.speech->session_begin(settings, error);
    if (!session.empty()) {
      ctx.speech->text_put(session, Gbk(text));
      audio = collect_audio(ctx, *ctx.speech, session);
    }
  }
  ctx.last_audio_name = md5_upper_hex(audio);
  const fs::path pcm = scratch_file(ctx, ctx.last_audio_name, ".pcm");
  write_whole(ctx, pcm, audio);
  if (ctx.speech) {
    if (!session.empty()) ctx.speech->session_end(session, "normal end");
    ctx.speech->fini();
  }
  return utf8_to_gbk(pcm.string());
}

std::vector<uint8_t> transcode_to_silk(Context& ctx, GbkView pcm_path) {
  const fs::path pcm(gbk_to_utf8(pcm_path));
  const fs::path silk = scratch_file(ctx, ctx.last_audio_name, ".silk");
  // A PCM path naming the SILK file itself would be its own output: nothing to do.
  if (same_path(pcm, silk)) return {};
  // A file left by an earlier run must never pass for this run's result.
  if (!ctx.files.remove(silk)) return {};
  std::vector<uint8_t> data;
  if (holds_audio(ctx, pcm)) {
    (void)ctx.files.make_dirs(silk.parent_path());  // the encoder then fails and says so
    const std::vector<std::string> args{pcm.string(), silk.string(), "-tencent", "-fs_api", "8000"};
    if (ctx.process.start(data_path(ctx, kEncoder).string(), args, true) == 0)
      data = read_whole(ctx, silk);
    else
      (void)ctx.files.remove(silk);
  }
  if (setting(ctx, "杂项", "删除缓存文件", "1") == "1") {
    (void)ctx.files.remove(silk);
    // Only scratch files are the cache: a PCM file elsewhere belongs to the caller.
    if (lies_in(data_path(ctx, kRuntimeDir), pcm)) (void)ctx.files.remove(pcm);
  }
  return data;
}

void SpokenVoiceReply::reply(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                             const Gbk& group, const Gbk& target, const Gbk& content) {
  const Gbk card = ctx.host.get_name_card(robot, group, target);
  const Gbk text = spoken_text(content, target, card, service_setting(ctx, "头像"));
  const std::vector<uint8_t> silk = transcode_to_silk(ctx, synthesize_speech(ctx, text));
  // Without SILK data there is no voice to upload or send.
  if (!silk.empty())
    ctx.host.send_msg(robot, type, subtype, group, target, ctx.host.upload_voice(robot, silk));
  log_row(ctx, "提示", "Zev", "Lab尝试发送语音=>" + ctx.last_audio_name + ".amr_ml");
}

}  // namespace hs
