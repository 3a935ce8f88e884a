// Core.exe: creates the application (offscreen without a display), loads 幻枢.xx.dll
// from its own directory, calls info and runs the mode asked for: --script drives the
// plug-in by JSON lines; otherwise the plug-in's window is opened and the loop runs.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interactive_mode.h"
#include "onebot_mode.h"
#include "plugin_api.h"
#include "script_mode.h"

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

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool script = has_flag(argc, argv, "--script");
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Pictures of the windows are taken off screen, display or not.
  if (has_flag(argc, argv, "--screenshot")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  std::string error;
  auto plugin = hs::host::load_plugin(hs::host::program_dir() / u8"幻枢.xx.dll", error);
  if (!plugin) {
    hs::host::write_line(nlohmann::json{{"error", "cannot load the plug-in: " + error}});
    return 1;
  }
  const auto apply_host = hs::host::load_host_settings_entry(hs::host::program_dir() / "Message.DLL");
  on_exit(on_process_exit, nullptr);

  std::string onebot_error;
  const auto onebot = hs::host::onebot::parse_mode_options(argc, argv, onebot_error);
  if (onebot && !onebot_error.empty()) {
    std::fprintf(stderr, "Core.exe: %s\n", onebot_error.c_str());
    g_session_done = true;
    return 2;
  }

  int status = 0;
  if (script) {
    // Lines read in blocks straight from the descriptor: no stream, no per-character locking.
    status = hs::host::run_script_fd(*plugin, apply_host, STDIN_FILENO);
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
