// The game-service program at the shell: encipher and decipher subcommands, options.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "fakes.h"
#include "game_service_process.h"
#include "link/cipher.h"
#include "link_client.h"

namespace hs {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the program with `args` (an argument vector, no shell), `input` on its
// standard input, and collects its standard output.
Outcome run_service(const std::string& args, const std::string& input) {
  std::vector<std::string> words;
  for (size_t at = 0; at < args.size();) {
    size_t sp = args.find(' ', at);
    if (sp == std::string::npos) sp = args.size();
    if (sp > at) words.push_back(args.substr(at, sp - at));
    at = sp + 1;
  }
  test::TempRunDir dir;
  const auto in_path = dir.path() / "in";
  std::ofstream(in_path, std::ios::binary) << input;

  Outcome r;
  words.insert(words.begin(), HS_GAME_SERVICE);
  test::ChildProcess child(
      {.args = words, .input_file = in_path, .err = test::ChildLaunch::Output::Null});
  const auto status = child.wait_exit(std::chrono::seconds(30));
  child.kill_now(SIGKILL);  // (ended already) its output read to the end
  r.out = child.output();
  r.status = status && status->exited ? status->code : -1;
  return r;
}

TEST(GameServiceCli, EncipherThenDecipher) {
  const Gbk kTexts[] = {"", "签到|10001|20002", std::string(300, 'x'), "send|1|2|a\\nb\r\n"};
  for (const auto& text : kTexts) {
    const Outcome e = run_service("encipher --key HuanShuLinkKey16", text);
    EXPECT_EQ(e.status, 0);
    ASSERT_EQ(e.out.size(), 2 * text.size() + 20 + 1);
    EXPECT_EQ(e.out.back(), '\n');
    EXPECT_EQ(link_decipher(e.out.substr(0, e.out.size() - 1), "HuanShuLinkKey16"), text);

    const Outcome d = run_service("decipher --key HuanShuLinkKey16", "  \n" + e.out + " \t\n");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, text);
  }
}

TEST(GameServiceCli, DecipherWritesNothingWhenTheCheckFails) {
  class Fixed : public Random {
   public:
    uint32_t below(uint32_t) override { return 7; }
    double unit() override { return 0; }
  } random;
  const std::string m = link_encipher("签到|10001|20002", "HuanShuLinkKey16", random);
  struct Case {
    const char* name;
    std::string args, input;
  };
  const Case kCases[] = {
      {"another key", "decipher --key AnotherLinkKey16", m},
      {"damaged", "decipher --key HuanShuLinkKey16", "0" + m.substr(1)},
      {"not hexadecimal", "decipher --key HuanShuLinkKey16", "hello"},
      {"empty", "decipher --key HuanShuLinkKey16", ""},
  };
  for (const auto& c : kCases) {
    const Outcome d = run_service(c.args, c.input);
    EXPECT_EQ(d.status, 0) << c.name;
    EXPECT_EQ(d.out, "") << c.name;
  }
  EXPECT_EQ(run_service("decipher --key HuanShuLinkKey16", m).out, "签到|10001|20002");
}

// The service does not start on a rules file it cannot use or a database it cannot open.
TEST(GameServiceCli, BadRulesOrDatabaseStopTheStart) {
  test::TempRunDir dir;
  const std::string bad = (dir.path() / "bad-rules.ini").string();
  std::ofstream(bad) << "[economy]\nsign_in_reward=many\n";
  const std::string db = (dir.path() / "game.db").string();
  const std::string kArgs[] = {
      "--port 0 --no-console --db " + db + " --rules " + bad,
      "--port 0 --no-console --db " + db + " --rules " + (dir.path() / "missing.ini").string(),
      "--port 0 --no-console --db " + (dir.path() / "no" / "such" / "dir.db").string() +
          " --rules " HS_GAME_RULES,
  };
  for (const auto& a : kArgs) {
    const Outcome o = run_service(a, "");
    EXPECT_EQ(o.status, 1) << a;
    EXPECT_EQ(o.out, "") << a;
  }
}

TEST(GameServiceCli, HelpNamesEveryOption) {
  const Outcome h = run_service("--help", "");
  EXPECT_EQ(h.status, 0);
  for (const char* option : {"--port N", "--key KEY", "HS_LINK_KEY", "--db PATH",
                             "--push TYPE|TEXT", "--no-console", "encipher", "decipher"})
    EXPECT_NE(h.out.find(option), std::string::npos) << option;
}

// docs/game.md shows the usage as --help prints it: the block after "### Running".
TEST(GameServiceCli, DocumentedUsageIsTheHelp) {
  std::ifstream in(std::string(HS_SOURCE_DIR) + "/docs/game.md", std::ios::binary);
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string head = "### Running\n```\n";
  const size_t begin = doc.find(head);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = doc.find("```\n", begin + head.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(doc.substr(begin + head.size(), end - begin - head.size()),
            run_service("--help", "").out)
      << "docs/game.md: paste game-service --help into the block after ### Running";
}

TEST(GameServiceCli, BadOptionsAreRefused) {
  const char* kArgs[] = {"--port 70000",
                         "--port abc",
                         "--bogus",
                         "--push 其他|x",
                         "--key",
                         "--clock-offset 86400 --port 0 --no-console",
                         "--clock-offset x --test-clock"};
  for (const char* a : kArgs) EXPECT_EQ(run_service(a, "").status, 2) << a;
}

// The game's clock moved by a day, allowed by the test flag: a member signed in today
// signs in again "tomorrow".
TEST(GameServiceCli, ClockOffsetMovesTheGameDay) {
  test::TempRunDir dir;
  const auto db = dir.path() / "game.db";
  int run = 0;  // each run's robot in a group of its own: not taken for the same message twice
  const auto sign_in = [&](std::vector<std::string> args, const char* member = "10001") {
    test::GameServiceProcess service(db, 0, std::move(args));
    test::LinkClient c(service.port());
    c.send(std::string("签到|") + member + "|" + std::to_string(20002 + run++));
    return c.receive(10000).value_or("<none>");
  };
  EXPECT_NE(sign_in({}).find("签到成功"), Gbk::npos);
  EXPECT_NE(sign_in({}).find("今天已经签到过了"), Gbk::npos);
  EXPECT_NE(sign_in({"--clock-offset", "86400", "--test-clock"}).find("签到成功"), Gbk::npos);
  // Yesterday, then today.
  EXPECT_NE(sign_in({"--test-clock", "--clock-offset", "-86400"}, "10002").find("签到成功"),
            Gbk::npos);
  EXPECT_NE(sign_in({}, "10002").find("签到成功"), Gbk::npos);
}

}  // namespace
}  // namespace hs

namespace hs {
namespace {

TEST(ServiceCli, KeyFromTheEnvironmentUnlessGivenOnTheCommandLine) {
  const Gbk key = "EnvironmentKey16";
  setenv("HS_LINK_KEY", key.c_str(), 1);
  const Outcome by_env = run_service("encipher", "签到|1|2");
  unsetenv("HS_LINK_KEY");
  EXPECT_EQ(link_decipher(by_env.out.substr(0, by_env.out.find('\n')), key), "签到|1|2");
  setenv("HS_LINK_KEY", key.c_str(), 1);
  const Outcome by_option = run_service("encipher --key HuanShuLinkKey16", "签到|1|2");
  unsetenv("HS_LINK_KEY");
  EXPECT_EQ(link_decipher(by_option.out.substr(0, by_option.out.find('\n')), "HuanShuLinkKey16"),
            "签到|1|2");
}

}  // namespace
}  // namespace hs
