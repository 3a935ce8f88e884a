#include "export/export_layer.h"

#include "export/host_binding.h"
#include "frame/config.h"
#include "frame/data_encoding.h"

namespace hs {

namespace {
Gbk text_or_empty(const char* text) { return text ? Gbk(text) : Gbk(); }
}  // namespace

Exports::Exports(Context& ctx, ExportHooks hooks) : ctx_(ctx), hooks_(std::move(hooks)) {}

const char* Exports::info() {
  info_result_ = guarded(ctx_.host, Gbk(), [&]() -> Gbk {
    if (ctx_.host->get_version() <= kNewestRefusedVersion) return kRefusal;
    ensure_data_dir(ctx_);
    for (const Gbk& row : normalize_data_files(*ctx_.files, ctx_.run_dir))
      log_row(ctx_, "提示", "本机", row);
    if (hooks_.start_console) hooks_.start_console(ctx_);
    if (setting(ctx_, "杂项", "自启") == "1" && hooks_.open_window) hooks_.open_window(ctx_);
    return kDescriptor;
  });
  return info_result_.c_str();
}

void Exports::set() {
  guarded(ctx_.host, [&] {
    if (hooks_.open_window) hooks_.open_window(ctx_);
  });
}

void Exports::about() {
  guarded(ctx_.host, [&] {
    if (hooks_.about_box) hooks_.about_box(ctx_);
  });
}

int32_t Exports::end() { return 0; }

int32_t Exports::event_fun(const char* robot, int32_t type, int32_t subtype, const char* source,
                           const char* actor, const char* target, const char* message,
                           const char* extra, int32_t reserved) {
  return guarded(ctx_.host, int32_t{0}, [&]() -> int32_t {
    // One event: each data file's identity is checked once.
    IniStore::EventScope scope(ctx_.ini);
    Event ev;
    ev.robot = text_or_empty(robot);
    ev.type = type;
    ev.subtype = subtype;
    ev.source = text_or_empty(source);
    ev.actor = text_or_empty(actor);
    ev.target = text_or_empty(target);
    ev.message = text_or_empty(message);
    ev.extra = text_or_empty(extra);
    ev.reserved = reserved;
    return hooks_.route ? hooks_.route(ctx_, ev) : 1;
  });
}

const char* Exports::synthesize(const char* text) {
  voice_result_ = guarded(ctx_.host, Gbk(), [&]() -> Gbk {
    Gbk copy = text_or_empty(text);
    return hooks_.synthesize ? hooks_.synthesize(ctx_, copy) : Gbk();
  });
  return voice_result_.c_str();
}

const uint8_t* Exports::to_silk(const char* pcm_path) {
  silk_result_ = guarded(ctx_.host, std::vector<uint8_t>(), [&]() -> std::vector<uint8_t> {
    Gbk copy = text_or_empty(pcm_path);
    std::vector<uint8_t> silk =
        hooks_.to_silk ? hooks_.to_silk(ctx_, copy) : std::vector<uint8_t>();
    return silk.empty() ? silk : make_byte_block(silk);
  });
  return silk_result_.empty() ? nullptr : silk_result_.data() + 8;
}

}  // namespace hs
