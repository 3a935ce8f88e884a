#include "base/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "fakes.h"

namespace hs {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
constexpr milliseconds kBound{10000};

// Everything from `fd` until its end, read with a bound.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kBound.count())) <= 0) return out + "<timeout>";
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Launch shell(const std::string& script) { return {.program = "/bin/sh", .args = {"-c", script}}; }

TEST(Process, ReportsHowTheChildEnded) {
  struct Case {
    std::string script;
    bool exited;
    int code, signal, shell_code;
  } cases[] = {
      {"exit 0", true, 0, 0, 0},
      {"exit 3", true, 3, 0, 3},
      {"exit 255", true, 255, 0, 255},
      {"kill -TERM $$", false, -1, SIGTERM, 128 + SIGTERM},
      {"kill -KILL $$", false, -1, SIGKILL, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    Child child;
    ASSERT_TRUE(start_process(shell(c.script), child)) << c.script;
    EXPECT_GT(child.pid(), 0);
    const auto status = child.wait_for(kBound);
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(status->exited, c.exited) << c.script;
    EXPECT_EQ(status->code, c.code) << c.script;
    EXPECT_EQ(status->signal, c.signal) << c.script;
    EXPECT_EQ(status->shell_code(), c.shell_code) << c.script;
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.poll_exit()->raw, status->raw);  // kept once reaped
  }
}

TEST(Process, SaysWhyItCouldNotStart) {
  test::TempRunDir dir;
  struct Case {
    const char* name;
    Launch launch;
    std::string step;
    int code;
  } cases[] = {
      {"missing program", {.program = dir.path() / "none"}, "spawn", ENOENT},
      {"bare name without the search", {.program = "true"}, "spawn", ENOENT},
      {"missing folder", {.program = "/bin/true", .dir = dir.path() / "none"}, "spawn", ENOENT},
      {"unreadable input",
       {.program = "/bin/true", .in = Stream::to_file(dir.path() / "none")},
       "open",
       ENOENT},
      {"missing program, ended with the caller",
       {.program = dir.path() / "none", .parent_death_signal = SIGTERM},
       "spawn",
       ENOENT},
      {"no program", {}, "spawn", ENOENT},
  };
  for (auto& c : cases) {
    Child child;
    const ProcessStatus s = start_process(c.launch, child);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().step, c.step) << c.name;
    EXPECT_EQ(s.error().code, c.code) << c.name;
    EXPECT_NE(s.error().text().find(std::strerror(c.code)), std::string::npos) << s.error().text();
    EXPECT_FALSE(child.running()) << c.name;
    EXPECT_EQ(child.input(), -1);
  }
  Child child;
  const ProcessStatus s = start_process({.program = dir.path() / "none"}, child);
  EXPECT_EQ(s.error().text(),
            "spawn " + (dir.path() / "none").string() + ": No such file or directory");
}

TEST(Process, PipesCarryInputAndOutput) {
  for (int death_signal : {0, SIGTERM}) {  // both ways of starting
    Child child;
    ASSERT_TRUE(start_process({.program = "/bin/cat",
                               .in = Stream::pipe(),
                               .out = Stream::pipe(),
                               .parent_death_signal = death_signal},
                              child));
    ASSERT_GE(child.input(), 0);
    ASSERT_GE(child.output(), 0);
    EXPECT_EQ(child.errors(), -1);
    ASSERT_TRUE(write_all(child.input(), "first line\nsecond\n"));
    child.close_input();
    EXPECT_EQ(read_to_end(child.output()), "first line\nsecond\n");
    EXPECT_EQ(child.wait_for(kBound)->code, 0);
  }
}

TEST(Process, StreamsGoWhereTheyAreSent) {
  test::TempRunDir dir;
  const fs::path input = dir.path() / "in.txt", log = dir.path() / "log.txt";
  std::ofstream(input) << "from the file\n";
  std::ofstream(log) << "old\n";
  const std::string both = "cat; echo to-error >&2";
  {  // input from a file, error joins the output pipe
    Child child;
    ASSERT_TRUE(start_process({.program = "/bin/sh",
                               .args = {"-c", both},
                               .in = Stream::to_file(input),
                               .out = Stream::pipe(),
                               .err = Stream::output()},
                              child));
    EXPECT_EQ(read_to_end(child.output()), "from the file\nto-error\n");
    EXPECT_EQ(child.wait().code, 0);
  }
  {  // output truncates a file, error appended to another, input empty
    const fs::path out = dir.path() / "out.txt";
    std::ofstream(out) << "to be replaced";
    Child child;
    ASSERT_TRUE(start_process({.program = "/bin/sh",
                               .args = {"-c", both},
                               .in = Stream::null(),
                               .out = Stream::to_file(out),
                               .err = Stream::to_file(log, true)},
                              child));
    EXPECT_EQ(child.wait_for(kBound)->code, 0);
    EXPECT_EQ(file_text(out), "");
    EXPECT_EQ(file_text(log), "old\nto-error\n");
  }
  {  // a descriptor of the caller; the error stream as a pipe of its own
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Child child;
    ASSERT_TRUE(start_process({.program = "/bin/sh",
                               .args = {"-c", "echo out; echo err >&2"},
                               .out = Stream::descriptor(ends[1]),
                               .err = Stream::pipe()},
                              child));
    ::close(ends[1]);
    EXPECT_EQ(read_to_end(ends[0]), "out\n");
    EXPECT_EQ(read_to_end(child.errors()), "err\n");
    ::close(ends[0]);
    EXPECT_EQ(child.wait_for(kBound)->code, 0);
  }
  {  // errors to the caller's standard output while the child's own goes to a pipe
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_EQ(::dup2(ends[1], STDOUT_FILENO), 0 + STDOUT_FILENO);
    Child child;
    const ProcessStatus s = start_process({.program = "/bin/sh",
                                           .args = {"-c", "echo out; echo err >&2"},
                                           .out = Stream::pipe(),
                                           .err = Stream::descriptor(STDOUT_FILENO)},
                                          child);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(ends[1]);
    ASSERT_TRUE(s);
    EXPECT_EQ(read_to_end(child.output()), "out\n");
    EXPECT_EQ(read_to_end(ends[0]), "err\n");
    ::close(ends[0]);
    EXPECT_EQ(child.wait_for(kBound)->code, 0);
  }
}

TEST(Process, FolderEnvironmentSearchAndSession) {
  test::TempRunDir dir;
  ::setenv("HS_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("HS_PROCESS_TEST_SET", "old", 1);
  ::setenv("HS_PROCESS_TEST_GONE", "gone", 1);
  Child child;
  ASSERT_TRUE(
      start_process({.program = "sh",
                     .args = {"-c",
                              "pwd; echo $HS_PROCESS_TEST_KEEP $HS_PROCESS_TEST_SET "
                              "$HS_PROCESS_TEST_NEW ${HS_PROCESS_TEST_GONE:-unset}; "
                              "ps -o sid= -p $$ 2>/dev/null || cut -d' ' -f6 /proc/$$/stat"},
                     .search_path = true,
                     .dir = dir.path(),
                     .env = {"HS_PROCESS_TEST_SET=new", "HS_PROCESS_TEST_NEW=added"},
                     .unset = {"HS_PROCESS_TEST_GONE"},
                     .out = Stream::pipe(),
                     .new_session = true},
                    child));
  std::istringstream lines(read_to_end(child.output()));
  std::string pwd, vars, session;
  std::getline(lines, pwd);
  std::getline(lines, vars);
  std::getline(lines, session);
  EXPECT_EQ(fs::canonical(pwd), fs::canonical(dir.path()));
  EXPECT_EQ(vars, "kept new added unset");
  EXPECT_EQ(std::stoi(session), child.pid());  // the leader of a session of its own
  EXPECT_EQ(child.wait_for(kBound)->code, 0);
  ::unsetenv("HS_PROCESS_TEST_KEEP");
  ::unsetenv("HS_PROCESS_TEST_SET");
  ::unsetenv("HS_PROCESS_TEST_GONE");
}

TEST(Process, RunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged caller can change its user";
  Child child;
  ASSERT_TRUE(start_process({.program = "/bin/sh",
                             .args = {"-c", "id -u; id -g; id -G"},
                             .out = Stream::pipe(),
                             .user = Launch::User{65534, 65534}},
                            child));
  EXPECT_EQ(read_to_end(child.output()), "65534\n65534\n65534\n");
  EXPECT_EQ(child.wait_for(kBound)->code, 0);

  // Its working folder is entered as that user.
  test::TempRunDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all);
  const ProcessStatus s = start_process(
      {.program = "/bin/true", .dir = dir.path(), .user = Launch::User{65534, 65534}}, child);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, EACCES);
}

TEST(Process, WaitsWithABoundAndEndsTheChild) {
  auto running_cat = [](Child& child) {
    ASSERT_TRUE(
        start_process({.program = "/bin/cat", .in = Stream::pipe(), .out = Stream::null()}, child));
  };
  Child child;
  running_cat(child);
  EXPECT_FALSE(child.wait_for(milliseconds(30)));  // cat waits for its input
  EXPECT_FALSE(child.poll_exit());
  EXPECT_TRUE(child.running());
  const ExitStatus killed = child.kill();
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_FALSE(child.signal(SIGTERM));  // reaped: its pid is no longer ours

  running_cat(child);
  EXPECT_EQ(child.stop(kBound).signal, SIGTERM);

  // A child that ignores SIGTERM is killed after the grace.
  Child ignoring;
  ASSERT_TRUE(start_process({.program = "/bin/sh",
                             .args = {"-c", "trap '' TERM; echo ready; exec cat"},
                             .in = Stream::pipe(),
                             .out = Stream::pipe()},
                            ignoring));
  char ready[6];
  ASSERT_EQ(::read(ignoring.output(), ready, sizeof ready), 6);
  EXPECT_EQ(ignoring.stop(milliseconds(50)).signal, SIGKILL);
}

TEST(Process, WaitsForProcessesThatAreNotChildren) {
  Child child;
  ASSERT_TRUE(start_process({.program = "/bin/cat", .in = Stream::pipe()}, child));
  EXPECT_FALSE(wait_gone(child.pid(), milliseconds(30)));
  ASSERT_TRUE(signal_process(child.pid(), SIGTERM));
  EXPECT_TRUE(wait_gone(child.pid(), kBound));  // ended, not yet reaped
  EXPECT_EQ(child.wait().signal, SIGTERM);
  EXPECT_TRUE(wait_gone(child.pid(), milliseconds(0)));
  EXPECT_FALSE(signal_process(-1, SIGTERM));
}

TEST(Process, ChildEndsWithItsCaller) {
  // A caller of its own starts cat to end with it, reports cat's pid and ends. Cat's
  // input stays open here, so nothing but the signal ends it.
  int report[2], hold[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t caller = ::fork();
  if (caller == 0) {
    Child cat;
    pid_t pid = -1;
    if (start_process({.program = "/bin/cat",
                       .in = Stream::descriptor(hold[0]),
                       .parent_death_signal = SIGTERM},
                      cat))
      pid = cat.pid();
    (void)!::write(report[1], &pid, sizeof pid);
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t cat = -1;
  ASSERT_EQ(::read(report[0], &cat, sizeof cat), static_cast<ssize_t>(sizeof cat));
  ::close(report[0]);
  ASSERT_GT(cat, 0);
  ::waitpid(caller, nullptr, 0);
  EXPECT_TRUE(wait_gone(cat, kBound));
  ::close(hold[0]);
  ::close(hold[1]);
}

}  // namespace
}  // namespace hs
