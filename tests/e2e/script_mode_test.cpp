// The real host and plug-in in script mode: the export table, the version gate and
// the data directory, events with null, missing and huge texts, lines the host does
// not understand, a missing host library, and the end of input.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>

#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

const std::string kDescriptor = utf8(u8"Talvex幻枢[HuanShu] - MyPCQQ版 Ver1.0.5 - Test2.0.1.1");
const std::string kRefusal = utf8(u8"该插件无法在当前框架版本中运行");

Json export_line(const std::string& name, Json result) {
  Json line = Json::object();
  line["export"] = name;
  line["result"] = std::move(result);
  return line;
}

// The closing line of an exchange; null when nothing came (a host that did not answer).
Json last(const std::vector<Json>& lines) { return lines.empty() ? Json() : lines.back(); }

TEST(ExportTable, HoldsExactlyTheSevenExports) {
  const std::string library = (fs::path(HS_RUN_DIR) / u8"幻枢.xx.dll").string();
  test::ChildProcess nm({.args = {"nm", "-D", "--defined-only", library}, .search_path = true});
  const auto status = nm.wait_exit(std::chrono::seconds(30));
  nm.kill_now(SIGKILL);  // (ended already) its output read to the end
  ASSERT_TRUE(status && status->exited && status->code == 0);
  std::set<std::string> names;
  for (const auto& line : nm.lines()) names.insert(line.substr(line.rfind(' ') + 1));
  // The literals are GBK bytes: D3 EF D2 F4 BA CF B3 C9 and D7 AA C2 EB 5F 73 69 6C 6B.
  const std::set<std::string> expected = {"info",     "set",      "about",    "end",
                                          "EventFun", "语音合成", "转码_silk"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(std::string("语音合成"), "\xD3\xEF\xD2\xF4\xBA\xCF\xB3\xC9");
  EXPECT_EQ(std::string("转码_silk"), "\xD7\xAA\xC2\xEB\x5F\x73\x69\x6C\x6B");
}

TEST(VersionGate, RefusesUpToTheGateAndStartsAboveIt) {
  struct Case {
    int32_t version;
    std::string result;
    bool data_dir_made;
  };
  const Case kCases[] = {
      {1447304062, kRefusal, false},
      {1447304063, kDescriptor, true},
      {INT32_MIN, kRefusal, false},
      {INT32_MAX, kDescriptor, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    ScriptHost host({.data_dir = false});
    host.start();
    host.send({{"host", {{"version", c.version}}}});
    EXPECT_EQ(host.call("info"), (std::vector<Json>{api_line("Api_GetVersion", Json::array()),
                                                    export_line("info", c.result)}));
    EXPECT_EQ(fs::is_directory(host.data_dir()), c.data_dir_made);
    // A second start-up answers the same.
    EXPECT_EQ(last(host.call("info")), export_line("info", c.result));
  }
}

TEST(VersionGate, DefaultHostVersionPassesAndKeepsAnExistingDataDirectory) {
  ScriptHost host;
  host.write_file(u8"幻枢/keep.txt", "kept");
  host.start();
  EXPECT_EQ(last(host.call("info")), export_line("info", kDescriptor));
  EXPECT_TRUE(fs::is_regular_file(host.data_dir() / "keep.txt"));
}

TEST(VersionGate, AutoStartOpensTheWindowWhichConnectsTheLink) {
  ScriptHost host;
  host.write_file(u8"幻枢/config.ini",
                  "[杂项]\r\n自启=1\r\n[服务]\r\n服务器=127.0.0.1\r\n端口=1\r\n");
  host.start();
  EXPECT_EQ(last(host.call("info")), export_line("info", kDescriptor));
  // The window's creation connects the link; its attempt shows as an activity log row.
  auto row = host.run_until_log([](const LogRow& r) { return r[3] == utf8(u8"连接服务器失败！"); });
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)[1], utf8(u8"提示"));
}

TEST(Events, NullAndMissingTextsBehaveAsEmptyTexts) {
  const char* kTexts[] = {"robot", "source", "actor", "target", "message", "extra"};
  Json empty = {{"type", 2}, {"subtype", 0}, {"reserved", 0}};
  Json null = empty;
  for (const char* name : kTexts) {
    empty[name] = "";
    null[name] = nullptr;
  }
  const Json missing = {{"type", 2}};

  ScriptHost host;
  host.start();
  host.call("info");
  const std::vector<Json> with_empty = host.event(empty);
  ASSERT_FALSE(with_empty.empty());
  EXPECT_TRUE(with_empty.back().contains("result"));
  EXPECT_EQ(host.event(null), with_empty);
  EXPECT_EQ(host.event(missing), with_empty);
  EXPECT_EQ(host.event({{"type", 1}}), host.event({{"type", 1}, {"message", nullptr}}));
}

TEST(Events, HugeMessageIsAnsweredAndTheHostGoesOn) {
  std::string message;
  for (int i = 0; i < (1 << 20) / 6; ++i) message += utf8(u8"签到");  // 1 MB of UTF-8 text
  ScriptHost host;
  host.start();
  host.call("info");
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    auto lines = host.event({{"robot", "10001"},
                             {"type", type},
                             {"source", "123456"},
                             {"actor", "654321"},
                             {"message", message}});
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().contains("result"));
  }
  EXPECT_EQ(host.call("end"), std::vector<Json>{export_line("end", 0)});
}

TEST(Lines, NotUnderstoodLinesGetAnErrorAndTheHostGoesOn) {
  const char* kLines[] = {
      "not json",
      "[1, 2]",
      "{}",
      R"({"bogus": 1})",
      R"({"call": "about"})",
      R"({"call": "unknown"})",
      R"({"call": 5})",
      R"({"call": "info", "extra": 1})",
      R"({"event": "x"})",
      R"({"event": {"type": "two"}})",
      R"({"event": {"type": 4294967296}})",
      R"({"event": {"message": 5}})",
      R"({"event": {"colour": "red"}})",
      R"({"wait": -1})",
      R"({"wait": "soon"})",
      R"({"host": {"version": "new"}})",
      R"({"host": {"unknown": 1}})",
      R"({"host": {"kick": {"1/2": "yes"}}})",
      R"({"host": {}, "wait": 1})",
  };
  ScriptHost host;
  host.start();
  for (const char* line : kLines) {
    SCOPED_TRACE(line);
    host.send_raw(line);
    auto answer = host.next();
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->is_object() && answer->size() == 1 && answer->contains("error"))
        << answer->dump();
    EXPECT_TRUE((*answer)["error"].is_string() && !(*answer)["error"].get<std::string>().empty());
  }
  // A rejected host line changed nothing: the version is still the default.
  EXPECT_EQ(last(host.call("info")), export_line("info", kDescriptor));
  EXPECT_EQ(host.call("end"), std::vector<Json>{export_line("end", 0)});
}

TEST(Lines, VoiceExportsAnswerWithoutData) {
  ScriptHost host;
  host.start();
  host.call("info");
  const std::string silk = utf8(u8"转码_silk");
  EXPECT_EQ(host.exchange({{"call", silk}, {"path", (host.run_dir() / "missing.pcm").string()}}),
            std::vector<Json>{export_line(silk, nullptr)});
  EXPECT_EQ(host.exchange({{"call", silk}, {"path", nullptr}}),
            std::vector<Json>{export_line(silk, nullptr)});
}

TEST(Lines, VoiceExportsMakePcmAndSilkInTheRuntimeFolder) {
  ScriptHost host;
  host.start();
  host.call("info");
  const std::string voice = utf8(u8"语音合成"), silk = utf8(u8"转码_silk");
  auto spoken = host.exchange({{"call", voice}, {"text", utf8(u8"你好世界")}});
  ASSERT_EQ(spoken.size(), 1u);
  ASSERT_TRUE(spoken[0]["result"].is_string());
  const std::string pcm = spoken[0]["result"];
  EXPECT_EQ(fs::path(pcm).parent_path(), host.data_dir() / "Runtime");
  EXPECT_EQ(fs::path(pcm).extension(), ".pcm");
  ASSERT_GT(fs::file_size(pcm), 0u);
  auto encoded = host.exchange({{"call", silk}, {"path", pcm}}, 60s);
  ASSERT_EQ(encoded.size(), 1u);
  const Json& block = encoded[0]["result"];
  ASSERT_TRUE(block.is_object()) << encoded[0].dump();
  EXPECT_GT(block["bytes"].get<int>(), 0);
  EXPECT_TRUE(block["head"].get<std::string>().starts_with("02232153494c4b"));  // "\x02#!SILK"
}

TEST(HostLibrary, MissingLibraryIsReportedAndTheHostGoesOn) {
  ScriptHost host({.host_library = false});
  host.start();
  // Api_GetVersion cannot be bound: the call is abandoned with the neutral result.
  EXPECT_EQ(host.call("info"), std::vector<Json>{export_line("info", "")});
  const std::string prefix = utf8(u8"插件引起了一个函数绑定类型异常.异常信息:");
  auto report = host.wait_for_stderr([&](const std::string& line) {
    Json j = Json::parse(line, nullptr, false);
    return !j.is_discarded() && j.is_object() && j.contains("report") &&
           j["report"].get<std::string>().starts_with(prefix);
  });
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(report->find("Message.DLL"), std::string::npos);
  EXPECT_EQ(host.call("end"), std::vector<Json>{export_line("end", 0)});
}

TEST(Session, EndOfInputEndsTheHostWithStatusZero) {
  ScriptHost host;
  host.start();
  host.call("info");
  host.call("set");
  host.send({{"wait", 50}});
  host.close_input();
  EXPECT_EQ(host.next(), std::nullopt);  // no {"exit"} line: the plug-in did not end the process
  EXPECT_EQ(host.wait_exit(), 0);
}

// SIGTERM in a long wait and SIGINT while the host waits for input both end it as the
// end of input does.
TEST(Session, SignalsEndTheHostAsTheEndOfInputDoes) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ScriptHost host;
    host.start();
    host.call("info");
    host.call("set");
    if (sig == SIGTERM) host.send({{"wait", 600000}});
    ::kill(host.pid(), sig);
    EXPECT_EQ(host.wait_exit(5s), 0);
    EXPECT_EQ(host.next(), std::nullopt);
  }
}

TEST(Session, PluginEndingTheProcessIsReportedWithItsStatus) {
  ScriptHost host;
  fs::remove(host.run_dir() / u8"幻枢.xx.dll");
  fs::copy_file(HS_EXITING_PLUGIN, host.run_dir() / u8"幻枢.xx.dll");
  host.start();
  EXPECT_EQ(last(host.call("info")), export_line("info", "exiting"));
  host.send({{"call", "set"}});
  EXPECT_EQ(host.next(), Json({{"exit", 3}}));
  EXPECT_EQ(host.next(), std::nullopt);
  EXPECT_EQ(host.wait_exit(), 3);
}

}  // namespace
}  // namespace hs::test
