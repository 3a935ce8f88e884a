// A stand-in for the host in the updater's tests: appends "started <args>" to
// core_started.txt beside its own executable; with the argument "stay" it then waits
// until it is ended.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::ofstream(dir / "core_started.txt", std::ios::app) << "started" << args << "\n";
  if (argc > 1 && std::string(argv[1]) == "stay")
    for (;;) pause();
  return 0;
}
