// Core.exe: reads its command line (command_line.h: --help, --version and the lists
// answer at once), creates the application (offscreen without a display), checks the
// encoding of the data files, loads 幻枢.xx.dll from its run directory and runs the
// mode asked for: --script drives the plug-in by JSON lines, --onebot serves an account
// through OneBot v11; otherwise the interactive demo opens its windows.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "base/codepage.h"
#include "command_line.h"
#include "frame/config.h"
#include "frame/data_encoding.h"
#include "interactive/interactive_mode.h"
#include "library/plugin_api.h"
#include "onebot/onebot_mode.h"
#include "script/script_mode.h"

namespace {

bool g_session_done = false;

// The plug-in ended the host process: say so, then leave without running the
// remaining clean-up of a loop that is still in the middle of a handler.
void on_process_exit(int status, void*) {
  if (g_session_done) return;
  hs::host::write_line(nlohmann::json{{"exit", status}});
  std::fflush(nullptr);
  _exit(status);
}

// The data files are made GBK before the host or the plug-in reads or appends to them;
// what was done goes to standard error as the plug-in's log rows do.
void check_data_files() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  const hs::Gbk time = hs::time_text(hs::DateTime{0, 0, 0, tm.tm_hour, tm.tm_min, tm.tm_sec});
  hs::PosixFiles files;
  for (const hs::Gbk& row : hs::normalize_data_files(files, hs::host::program_dir()))
    std::fprintf(stderr, "%s\n",
                 nlohmann::json{{"log",
                                 {hs::gbk_to_utf8(time), hs::gbk_to_utf8("提示"),
                                  hs::gbk_to_utf8("本机"), hs::gbk_to_utf8(row)}}}
                     .dump()
                     .c_str());
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const hs::host::CommandLine command_line = hs::host::read_command_line(argc, argv);
  if (!command_line.error.empty()) {
    std::fprintf(stderr, "Core.exe: %s\n%s", command_line.error.c_str(),
                 hs::host::help_text().c_str());
    return 2;
  }
  if (command_line.info == hs::host::Info::SetConsolePassword)
    return hs::host::set_console_password_command(std::cin, hs::host::program_dir());
  if (command_line.info != hs::host::Info::None) {
    std::fputs(
        hs::host::info_text(command_line.info, hs::host::program_dir() / u8"幻枢.xx.dll").c_str(),
        stdout);
    return 0;
  }
  if (command_line.settings) {
    const hs::host::ToolAnswer answer = hs::host::run_settings_tool(
        *command_line.settings, command_line.settings_argument, hs::host::program_dir());
    std::fputs(answer.out.c_str(), stdout);
    std::fputs(answer.err.c_str(), stderr);
    return answer.status;
  }
  const bool script = has_flag(argc, argv, "--script");
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Pictures of the windows are taken off screen, display or not.
  if (has_flag(argc, argv, "--screenshot")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (!script) check_data_files();  // in script mode the plug-in's info does it, in its log

  std::string error;
  auto plugin = hs::host::load_plugin(hs::host::program_dir() / u8"幻枢.xx.dll", error);
  if (!plugin) {
    hs::host::write_line(nlohmann::json{{"error", "cannot load the plug-in: " + error}});
    return 1;
  }
  const auto apply_host =
      hs::host::load_host_settings_entry(hs::host::program_dir() / "Message.DLL");
  on_exit(on_process_exit, nullptr);

  std::string onebot_error;
  const auto onebot = hs::host::onebot::parse_mode_options(argc, argv, onebot_error);
  if (onebot && !onebot_error.empty()) {
    std::fprintf(stderr, "Core.exe: %s\n%s", onebot_error.c_str(),
                 hs::host::onebot::mode_usage().c_str());
    g_session_done = true;
    return 2;
  }

  int status = 0;
  if (script) {
    // Lines read in blocks straight from the descriptor: no stream, no per-character locking.
    status = hs::host::run_script_fd(
        *plugin, apply_host, STDIN_FILENO,
        hs::host::load_host_output_entry(hs::host::program_dir() / "Message.DLL"));
  } else if (onebot) {
    status = hs::host::onebot::run_onebot(*plugin, *onebot);
  } else {
    hs::host::InteractiveOptions options;
    std::string why;
    if (!hs::host::parse_interactive_options(argc, argv, options, why)) {
      std::fprintf(stderr, "Core.exe: %s\n%s", why.c_str(), hs::host::kInteractiveUsage);
      g_session_done = true;
      return 2;
    }
    status = hs::host::run_interactive(*plugin, options);
  }
  g_session_done = true;
  return status;
}
