// The seven exports of 幻枢.xx.dll, C linkage, the only symbols the library exports.
// Each body runs inside the error handler: no exception crosses the host interface.
// The two voice exports carry GBK names (语音合成, 转码_silk) given as assembler names.
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <cstdint>

#include "base/codepage.h"
#include "commands/router.h"
#include "console/console_api.h"
#include "export/export_context.h"
#include "export/export_layer.h"
#include "export/host_binding.h"
#include "frame/config.h"
#include "reply/voice.h"
#include "window/window_api.h"

#define HS_EXPORT extern "C" __attribute__((visibility("default")))

HS_EXPORT const char* info(void);
HS_EXPORT void set(void);
HS_EXPORT void about(void);
HS_EXPORT int32_t end(void);
HS_EXPORT int32_t EventFun(const char* robot, int32_t type, int32_t subtype, const char* source,
                           const char* actor, const char* target, const char* message,
                           const char* extra, int32_t reserved);
// 语音合成
HS_EXPORT const char* voice_synthesize(const char* text) __asm__(
    "\xD3\xEF\xD2\xF4\xBA\xCF\xB3\xC9");
// 转码_silk
HS_EXPORT const uint8_t* voice_to_silk(const char* pcm_path) __asm__("\xD7\xAA\xC2\xEB_silk");

namespace {

constexpr const char* kAboutLines[] = {
    "幻枢[HuanShu] 群聊助手插件 - MyPCQQ版",
    "版本: Ver1.0.5 - Test2.0.1.1",
    "作者: Talvex",
    "开发团队: 幻枢工作室",
    "版权所有, 保留所有权利. 是否打开论坛主页?",
};
constexpr const char* kForumDefault = "https://bbs.talvex.example";

// The about box: Yes opens the forum home page (setting 服务/论坛) in the browser.
void about_box(hs::Context& ctx) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  hs::Gbk text;
  for (const char* line : kAboutLines) text += (text.empty() ? "" : "\r\n") + hs::Gbk(line);
  auto answer = QMessageBox::question(nullptr, QString::fromUtf16(u"关于"),
                                      QString::fromStdU16String(hs::gbk_to_utf16(text)),
                                      QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  hs::Gbk forum = hs::setting(ctx, "服务", "论坛", kForumDefault);
  QDesktopServices::openUrl(QUrl(QString::fromStdString(hs::gbk_to_utf8(forum))));
}

hs::ExportHooks production_hooks() {
  hs::ExportHooks hooks;
  hooks.route = hs::route_event;
  hooks.about_box = about_box;
  hooks.open_window = hs::open_control_window;
  hooks.start_console = hs::start_console;
  hooks.synthesize = [](hs::Context& ctx, const hs::Gbk& text) {
    return hs::synthesize_speech(ctx, text);
  };
  hooks.to_silk = [](hs::Context& ctx, const hs::Gbk& path) {
    return hs::transcode_to_silk(ctx, path);
  };
  return hooks;
}

// When the host quits its application loop (shut-down), the window closes without asking.
void close_window_at_quit(hs::Context& ctx) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QObject::connect(app, &QCoreApplication::aboutToQuit, app, [&ctx] {
    hs::guarded(ctx.host, [&] {
      hs::close_control_window(ctx);
      hs::stop_console(ctx);
    });
  });
}

hs::Exports& exports() {
  static hs::ProductionContext production(hs::own_run_dir());
  static hs::Exports instance(production.context(), production_hooks());
  static const bool quit_hook = (close_window_at_quit(production.context()), true);
  (void)quit_hook;
  return instance;
}

// Builds the exports; when even that fails, reports to standard error.
hs::Exports* exports_or_null() noexcept {
  try {
    return &exports();
  } catch (...) {
    hs::report_current_exception(nullptr);
    return nullptr;
  }
}

}  // namespace

const char* info(void) {
  hs::Exports* e = exports_or_null();
  return e ? e->info() : "";
}

void set(void) {
  if (hs::Exports* e = exports_or_null()) e->set();
}

void about(void) {
  if (hs::Exports* e = exports_or_null()) e->about();
}

int32_t end(void) {
  hs::Exports* e = exports_or_null();
  return e ? e->end() : 0;
}

int32_t EventFun(const char* robot, int32_t type, int32_t subtype, const char* source,
                 const char* actor, const char* target, const char* message, const char* extra,
                 int32_t reserved) {
  hs::Exports* e = exports_or_null();
  hs::note_console_event();
  return e ? e->event_fun(robot, type, subtype, source, actor, target, message, extra, reserved)
           : 0;
}

const char* voice_synthesize(const char* text) {
  hs::Exports* e = exports_or_null();
  return e ? e->synthesize(text) : "";
}

const uint8_t* voice_to_silk(const char* pcm_path) {
  hs::Exports* e = exports_or_null();
  return e ? e->to_silk(pcm_path) : nullptr;
}
