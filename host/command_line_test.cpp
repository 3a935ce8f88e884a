#include "command_line.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "console/console_password.h"
#include "fakes.h"
#include "interactive/interactive_mode.h"

namespace hs::host {
namespace {

namespace fs = std::filesystem;

CommandLine read(std::vector<std::string> words) {
  words.insert(words.begin(), "Core.exe");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  return read_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, KnownOptionsValuesAndInformation) {
  struct Case {
    std::vector<std::string> words;
    Info info;
    std::string error;
  };
  const Case kCases[] = {
      {{}, Info::None, ""},
      {{"--help"}, Info::Help, ""},
      {{"--script", "--version"}, Info::Version, ""},
      {{"--list-settings"}, Info::ListSettings, ""},
      {{"--list-commands", "--help"}, Info::ListCommands, ""},
      {{"--say", "--help"}, Info::None, ""},  // a value, not the option
      {{"--onebot", "ws://127.0.0.1:1/", "--onebot-no-token"}, Info::None, ""},
      {{"-platform", "offscreen", "--private"}, Info::None, ""},  // Qt's own are left to Qt
      {{"--bogus"}, Info::None, "unknown option --bogus (Core.exe --help lists them)"},
      {{"--group"}, Info::None, "--group needs G"},
      {{"--help", "--onebot"}, Info::Help, "--onebot needs URL"},
  };
  for (const auto& c : kCases) {
    const CommandLine r = read(c.words);
    EXPECT_EQ(r.error, c.error) << c.words.size();
    if (c.error.empty()) {
      EXPECT_EQ(r.info, c.info) << c.words.size();
    }
  }
}

TEST(CommandLine, HelpHasOneLinePerOptionAndTheInteractiveOnesAreTaken) {
  const std::string help = help_text();
  for (const OptionDoc& o : option_table()) {
    const std::string name = "  " + std::string(o.name) + (!o.value.empty() ? " " : "");
    EXPECT_NE(help.find(name), std::string::npos) << o.name;
    if (o.section != "interactive") continue;
    std::vector<std::string> words{"Core.exe", std::string(o.name)};
    if (!o.value.empty()) words.push_back(o.name == "--group" ? "20002" : "10002");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    InteractiveOptions options;
    std::string why;
    EXPECT_TRUE(parse_interactive_options(static_cast<int>(argv.size()), argv.data(), options, why))
        << why;
  }
}

TEST(CommandLine, PrivateChatFromTheCommandLine) {
  for (std::vector<std::string> words : {std::vector<std::string>{"Core.exe", "--private"},
                                         std::vector<std::string>{"Core.exe", "--group", "私聊"}}) {
    for (auto& w : words)
      w = w == "私聊" ? std::string(reinterpret_cast<const char*>(u8"私聊")) : w;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    InteractiveOptions options;
    std::string why;
    ASSERT_TRUE(parse_interactive_options(static_cast<int>(argv.size()), argv.data(), options, why))
        << why;
    EXPECT_EQ(options.group, reinterpret_cast<const char*>(u8"私聊"));
  }
}

struct RunResult {
  int status;
  std::string out;
};
RunResult run_core(const std::string& option) {
  test::ChildProcess core({.args = {HS_CORE_EXE, option}, .err = test::ChildLaunch::Output::Null});
  const auto status = core.wait_exit(std::chrono::seconds(30));
  core.kill_now(SIGKILL);  // (ended already) its output read to the end
  return {status && status->exited ? status->code : -1, core.output()};
}

std::string committed(const char* name) {
  std::ifstream in(fs::path(HS_SOURCE_DIR) / "docs" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The committed references are what the host prints: regenerate them with
// Core.exe --list-settings > docs/settings.md (and --list-commands > docs/commands.md).
TEST(CommandLine, CommittedReferencesAreWhatTheHostPrints) {
  const RunResult settings = run_core("--list-settings");
  EXPECT_EQ(settings.status, 0);
  EXPECT_EQ(settings.out, committed("settings.md")) << "docs/settings.md is out of date";
  const RunResult commands = run_core("--list-commands");
  EXPECT_EQ(commands.status, 0);
  EXPECT_EQ(commands.out, committed("commands.md")) << "docs/commands.md is out of date";
}

// The operator's tool sets the console's password through the real host: only its hash
// lands in the run directory's config.ini, beside the settings already there.
TEST(CommandLine, SetConsolePasswordStoresOnlyTheHash) {
  test::TempRunDir run;
  fs::create_symlink(HS_CORE_EXE, run.path() / "Core.exe");
  const fs::path config = run.data() / "config.ini";
  std::ofstream(config, std::ios::binary) << "[\xBB\xF9\xB1\xBE\xC5\xE4\xD6\xC3]\r\nx=1\r\n";
  struct Case {
    std::string input;
    int status;
  };
  const Case kCases[] = {{"", 2}, {"\n", 2}, {"first secret\n", 0}, {"second secret\r\n", 0}};
  for (const Case& c : kCases) {
    test::ChildProcess core({.args = {(run.path() / "Core.exe").string(), "--set-console-password"},
                             .dir = run.path(),
                             .input = true,
                             .err = test::ChildLaunch::Output::Null});
    core.write(c.input);
    core.close_input();
    const auto status = core.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status && status->exited) << c.input;
    EXPECT_EQ(status->code, c.status) << c.input;
  }
  std::ifstream in(config, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(text.starts_with("[\xBB\xF9\xB1\xBE\xC5\xE4\xD6\xC3]\r\nx=1\r\n")) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  const size_t at = text.find("控制台口令=");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string hash = text.substr(at + std::strlen("控制台口令="),
                                       text.find("\r\n", at) - at - std::strlen("控制台口令="));
  EXPECT_TRUE(console_password_matches("second secret", hash));
  EXPECT_FALSE(console_password_matches("first secret", hash));
}

TEST(CommandLine, HelpVersionAndAWrongOptionFromTheRealHost) {
  const RunResult help = run_core("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_text());
  const RunResult version = run_core("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            std::string("Core.exe ") + HS_HOST_VERSION_TEXT + "\n" +
                reinterpret_cast<const char*>(
                    u8"幻枢.xx.dll Talvex幻枢[HuanShu] - MyPCQQ版 Ver1.0.5 - Test2.0.1.1\n"));
  EXPECT_EQ(run_core("--bogus").status, 2);
}

}  // namespace
}  // namespace hs::host
