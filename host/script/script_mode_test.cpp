// The script protocol over a recording stand-in of the plug-in: how each input line
// becomes an export call (texts GBK, null pointers, defaults) and what is printed.
#include "script/script_mode.h"

#include "library/json_forms.h"

#include <gtest/gtest.h>

#include <optional>

namespace hs::host {
namespace {

using nlohmann::json;

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// What the stand-in exports received; a null pointer is recorded as nullopt.
struct Received {
  std::string name;
  std::vector<std::optional<std::string>> texts;
  std::vector<int32_t> ints;
  bool operator==(const Received&) const = default;
};
std::vector<Received> g_received;

std::optional<std::string> opt(const char* s) {
  return s ? std::optional<std::string>(s) : std::nullopt;
}

const char* fake_info() {
  g_received.push_back({"info", {}, {}});
  return "幻枢";
}
void fake_set() { g_received.push_back({"set", {}, {}}); }
void fake_about() { g_received.push_back({"about", {}, {}}); }
int32_t fake_end() {
  g_received.push_back({"end", {}, {}});
  return 0;
}
int32_t fake_event(const char* robot, int32_t type, int32_t subtype, const char* source,
                   const char* actor, const char* target, const char* message, const char* extra,
                   int32_t reserved) {
  g_received.push_back(
      {"EventFun",
       {opt(robot), opt(source), opt(actor), opt(target), opt(message), opt(extra)},
       {type, subtype, reserved}});
  return 10;
}
const char* fake_synth(const char* text) {
  g_received.push_back({"voice", {opt(text)}, {}});
  return nullptr;
}
const uint8_t kBlock[] = {1, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC};
const uint8_t* fake_silk(const char* path) {
  g_received.push_back({"silk", {opt(path)}, {}});
  return kBlock + 8;
}

class ScriptSessionTest : public ::testing::Test {
 protected:
  ScriptSessionTest() {
    g_received.clear();
    PluginApi api{fake_info, fake_set, fake_about, fake_end, fake_event, fake_synth, fake_silk};
    ScriptSession::Io io;
    io.run_loop = [this](int ms) { waits.push_back(ms); };
    io.apply_host = [this](const json& s) -> std::string {
      settings.push_back(s);
      return s.contains("bad") ? "bad setting" : "";
    };
    io.write = [this](std::string_view line) { out.push_back(json::parse(line)); };
    session.emplace(api, io);
  }
  std::vector<int> waits;
  std::vector<json> settings, out;
  std::optional<ScriptSession> session;
};

TEST_F(ScriptSessionTest, CallsPrintTheirResults) {
  const std::string voice = u8s(u8"语音合成"), silk = u8s(u8"转码_silk");
  session->handle_line(R"({"call": "info"})");
  session->handle_line(R"({"call": "set"})");
  session->handle_line(R"({"call": "end"})");
  session->handle_line(json{{"call", voice}, {"text", u8s(u8"你好")}}.dump());
  session->handle_line(json{{"call", silk}, {"path", nullptr}}.dump());
  session->handle_line(json{{"call", voice}}.dump());
  EXPECT_EQ(out, (std::vector<json>{
                     {{"export", "info"}, {"result", u8s(u8"幻枢")}},
                     {{"export", "set"}, {"result", nullptr}},
                     {{"export", "end"}, {"result", 0}},
                     {{"export", voice}, {"result", nullptr}},
                     {{"export", silk}, {"result", {{"bytes", 3}, {"head", "aabbcc"}}}},
                     {{"export", voice}, {"result", nullptr}},
                 }));
  EXPECT_EQ(g_received, (std::vector<Received>{{"info", {}, {}},
                                               {"set", {}, {}},
                                               {"end", {}, {}},
                                               {"voice", {"你好"}, {}},
                                               {"silk", {std::nullopt}, {}},
                                               {"voice", {""}, {}}}));
}

TEST_F(ScriptSessionTest, EventsPassTextsAsGbkNullAsNullAndMissingAsEmpty) {
  session->handle_line(json{
      {"event",
       {{"robot", "10001"},
        {"type", 2},
        {"subtype", 1},
        {"source", "123456"},
        {"actor", "654321"},
        {"target", "7"},
        {"message", u8s(u8"签到")},
        {"extra", "x"},
        {"reserved", -3}}}}.dump());
  session->handle_line(R"({"event": {"message": null, "type": 1}})");
  EXPECT_EQ(out, (std::vector<json>{{{"result", 10}}, {{"result", 10}}}));
  EXPECT_EQ(g_received,
            (std::vector<Received>{
                {"EventFun", {"10001", "123456", "654321", "7", "签到", "x"}, {2, 1, -3}},
                {"EventFun", {"", "", "", "", std::nullopt, ""}, {1, 0, 0}},
            }));
}

TEST_F(ScriptSessionTest, HostAndWaitLinesPrintNothingUnlessRejected) {
  session->handle_line(R"({"host": {"version": 5}})");
  session->handle_line(R"({"wait": 250})");
  session->handle_line("   ");
  session->handle_line(R"({"host": {"bad": 1}})");
  session->handle_line(R"({"call": "about"})");
  EXPECT_EQ(settings, (std::vector<json>{{{"version", 5}}, {{"bad", 1}}}));
  EXPECT_EQ(waits, std::vector<int>{250});
  EXPECT_EQ(out, (std::vector<json>{{{"error", "bad setting"}},
                                    {{"error", "about is not offered in script mode"}}}));
  EXPECT_TRUE(g_received.empty());  // about is never called
}

TEST_F(ScriptSessionTest, DeeplyNestedLinesAreRefusedBeforeTheyAreParsed) {
  // 64 levels are a line like any other; 65 (or thirty million) are refused at once.
  const auto nested = [](int arrays) {
    return std::string(arrays, '[') + std::string(arrays, ']');
  };
  session->handle_line(R"({"host": {"bad": )" + nested(62) + "}}");
  session->handle_line(R"({"host": {"bad": )" + nested(63) + "}}");
  session->handle_line(
      std::string(30'000'000, '['));  // NOLINT(bugprone-string-constructor): 30 MB on purpose
  EXPECT_EQ(settings, (std::vector<json>{{{"bad", json::parse(nested(62))}}}));
  EXPECT_EQ(out, (std::vector<json>{{{"error", "bad setting"}},
                                    {{"error", "a line nested deeper than 64 levels"}},
                                    {{"error", "a line nested deeper than 64 levels"}}}));
}

TEST(JsonDepth, BracketsInStringsAndEscapesAreNotCounted) {
  struct Case {
    std::string text;
    size_t max;
    bool within;
  };
  const Case kCases[] = {
      {"[[1]]", 2, true},
      {"[[[1]]]", 2, false},
      {R"(["[[[[", {"a": "\"[[["}])", 2, true},
      {R"(["\\", [[1]]])", 2, false},  // an escaped backslash ends the escape
      {"]]]][[", 2, true},             // stray closers never go below zero
      {"", 0, true},
  };
  for (const auto& c : kCases) EXPECT_EQ(json_depth_within(c.text, c.max), c.within) << c.text;
}

}  // namespace
}  // namespace hs::host
