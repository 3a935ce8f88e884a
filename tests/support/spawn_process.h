// Test helper: starts programs as the plug-in does, with posix_spawn and an argument
// vector (no shell), and waits for them.
#pragma once
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "frame/seams.h"

extern char** environ;

namespace hs::test {

class SpawnProcess : public Process {
 public:
  int start(const std::string& program, const std::vector<std::string>& args, bool wait) override {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void exit_host(int) override {}
};

}  // namespace hs::test
