// The OneBot mode's command line, the upgrade request's token check and the epoch of
// the host's last-speak times.
#include "onebot/onebot_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "onebot/onebot_link.h"

namespace hs::host::onebot {
namespace {

TEST(OneBotMode, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool onebot;
    std::string error;  // "" when valid
    std::string url, host;
    int port = -1, timeout = 10000, retry = 1000, ping = 15000;
    bool no_token = false;
  };
  const Case kCases[] = {
      {{}, false, "", "", "127.0.0.1", -1, 10000, 1000},
      {{"--script"}, false, "", "", "127.0.0.1", -1, 10000, 1000},
      {{"--onebot", "ws://h:6700/"}, true, "", "ws://h:6700/", "127.0.0.1", -1, 10000, 1000},
      {{"--onebot-listen", "8080", "--onebot-timeout", "300", "--onebot-retry", "50"},
       true,
       "",
       "",
       "127.0.0.1",
       8080,
       300,
       50},
      {{"--onebot-listen", "0.0.0.0:0"}, true, "", "", "0.0.0.0", 0, 10000, 1000},
      {{"--onebot", "http://h/"}, true, "--onebot needs a ws:// or wss:// address", "", ""},
      {{"--onebot"}, true, "--onebot needs a value", "", ""},
      {{"--onebot-listen", "70000"}, true, "--onebot-listen needs [HOST:]PORT", "", ""},
      {{"--onebot-timeout", "0", "--onebot", "ws://h/"},
       true,
       "--onebot-timeout needs milliseconds (1 to 600000)",
       "",
       ""},
      {{"--onebot-retry", "x", "--onebot", "ws://h/"},
       true,
       "--onebot-retry needs milliseconds (1 to 600000)",
       "",
       ""},
      {{"--onebot-other", "1"}, true, "unknown option --onebot-other", "", ""},
      {{"--onebot", "ws://h/", "--onebot-listen", "1"},
       true,
       "give one of --onebot URL and --onebot-listen [HOST:]PORT",
       "",
       ""},
      {{"--onebot-timeout", "5"},
       true,
       "give one of --onebot URL and --onebot-listen [HOST:]PORT",
       "",
       ""},
      {{"--onebot-listen", "9", "--onebot-no-token", "--onebot-ping", "100"},
       true,
       "",
       "",
       "127.0.0.1",
       9,
       10000,
       1000,
       100,
       true},
      {{"--onebot-ping", "5", "--onebot", "ws://h/"},
       true,
       "--onebot-ping needs milliseconds (10 to 600000)",
       "",
       ""},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> words{"Core.exe"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    std::string error;
    const auto options = parse_mode_options(static_cast<int>(argv.size()), argv.data(), error);
    SCOPED_TRACE(words.size() > 1 ? words[1] : "");
    EXPECT_EQ(options.has_value(), c.onebot);
    EXPECT_EQ(error, c.error);
    if (!options || !c.error.empty()) continue;
    EXPECT_EQ(options->url, c.url);
    EXPECT_EQ(options->listen_host, c.host);
    EXPECT_EQ(options->listen_port, c.port);
    EXPECT_EQ(options->timeout_ms, c.timeout);
    EXPECT_EQ(options->retry_ms, c.retry);
    EXPECT_EQ(options->ping_ms, c.ping);
    EXPECT_EQ(options->no_token, c.no_token);
  }
}

TEST(OneBotMode, TokenOnTheUpgradeRequest) {
  struct Case {
    std::string head, token;
    bool accepted;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n";
  const Case kCases[] = {
      {get + "Authorization: Bearer abc\r\n", "abc", true},
      {get + "authorization:   token abc  \r\n", "abc", true},
      {"GET /?access_token=a%2Bc HTTP/1.1\r\nHost: x\r\n", "a+c", true},
      {get + "Authorization: Bearer abd\r\n", "abc", false},
      {get + "Authorization: Bearer ab\r\n", "abc", false},
      {get + "Authorization: Bearer abcd\r\n", "abc", false},
      {get + "Authorization: Basic abc\r\n", "abc", false},
      {get, "abc", false},
      {"garbage", "abc", false},
      {get, "", true},  // none asked for
  };
  for (const auto& c : kCases) EXPECT_EQ(token_accepted(c.head, c.token), c.accepted) << c.head;
}

// White space around the token is trimmed; any other character a header cannot carry is
// named by its code and place, never shown.
TEST(OneBotMode, TokenIsTrimmedAndCharactersNoHeaderCarriesAreNamed) {
  struct Case {
    std::string raw, token;
    bool trimmed;
    std::string fault;
  };
  const Case kCases[] = {
      {"abc", "abc", false, ""},
      {"abc\r", "abc", true, ""},  // an env file saved with CR LF
      {" \tabc \n", "abc", true, ""},
      {"a\tb", "a\tb", false, ""},
      {"ab\x01" "c", "ab\x01" "c", false, "U+0001 at position 3"},
      {" a\nb", "a\nb", true, "U+000A at position 2"},
      {"ab\x7f", "ab\x7f", false, "U+007F at position 3"},
      {"   ", "", true, ""},
      {"", "", false, ""},
  };
  for (const auto& c : kCases) {
    const CheckedToken checked = check_token(c.raw);
    EXPECT_EQ(checked.token, c.token) << c.raw;
    EXPECT_EQ(checked.trimmed, c.trimmed) << c.raw;
    EXPECT_EQ(checked.fault, c.fault) << c.raw;
  }
}

TEST(OneBotMode, UrlsAreShownWithoutTheirSecrets) {
  EXPECT_EQ(shown_url(QUrl("ws://user:pw@h:1/p?access_token=x#f")), "ws://h:1/p");
}

TEST(OneBotMode, LastSpeakTimesCountFromSixInTheMorningLocalTime) {
  const char* saved = std::getenv("TZ");
  const std::string old = saved ? saved : "";
  struct Case {
    const char* tz;
    int64_t shift;
  };
  const Case kCases[] = {{"UTC", -21600}, {"Asia/Shanghai", 7200}, {"America/New_York", -39600}};
  for (const auto& c : kCases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(speak_epoch_shift(), c.shift) << c.tz;
  }
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace hs::host::onebot
