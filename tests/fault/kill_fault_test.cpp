// The host killed (SIGKILL) at seeded random moments while it writes grants (the
// authorization master's private "授权N*1", two writes: switch and end), switches
// ("幻枢插件关" by a master, so that each grant's switch write is a real one) and
// whitelists ("加白名单N" and "去白名单N" by a master) at full rate, and a second process killed
// likewise while it writes the menu file through the same store. After every kill each file must
// read whole and hold exactly the state after some number of completed writes: the acknowledged
// ones, perhaps one more, never a torn or mixed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <thread>

#include "base/date_time.h"
#include "base/ini_file.h"
#include "child_process.h"
#include "ini_writer.h"
#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 20;
constexpr int kEventsPerRound = 150;
constexpr uint32_t kSeed = 20240611;
constexpr const char* kGroups[] = {"70001", "70002", "70003", "70004"};
constexpr const char* kWhitelistGroup = "5000";

// What the host's files hold after a number of completed events.
struct HostState {
  int grants[4] = {0, 0, 0, 0};  // days added to each group
  bool switched_on[4] = {false, false, false, false};
  std::vector<std::string> whitelist;  // entries in order
  bool operator==(const HostState&) const = default;
};

// Events in turns of three: a day granted to a group, a whitelist entry added (every
// fourth time the oldest one removed instead), another group switched off.
enum class Kind { kGrant, kWhitelist, kSwitchOff };
struct Event {
  Kind kind;
  int group;           // for a grant or a switch
  bool remove;         // for a whitelist event
  std::string number;  // the whitelist entry
};

class Script {
 public:
  const Event& event(int e) {
    while (static_cast<int>(events_.size()) <= e) extend();
    return events_[e];
  }
  const HostState& state(int k) {
    while (static_cast<int>(states_.size()) <= k) extend();
    return states_[k];
  }

 private:
  void extend() {
    const int e = static_cast<int>(events_.size());
    HostState next = states_.back();
    Event ev{};
    if (e % 3 == 0) {
      ev.kind = Kind::kGrant;
      ev.group = (e / 3) % 4;
      ++next.grants[ev.group];
      next.switched_on[ev.group] = true;
    } else if (e % 3 == 2) {
      ev.kind = Kind::kSwitchOff;
      ev.group = (e / 3 + 2) % 4;
      next.switched_on[ev.group] = false;
    } else {
      ev.kind = Kind::kWhitelist;
      const int w = e / 3;
      ev.remove = w % 4 == 3;
      if (ev.remove) {
        ev.number = next.whitelist.front();
        next.whitelist.erase(next.whitelist.begin());
      } else {
        ev.number = std::to_string(300000 + w);
        next.whitelist.push_back(ev.number);
      }
    }
    events_.push_back(ev);
    states_.push_back(next);
  }
  std::vector<Event> events_;
  std::vector<HostState> states_{HostState{}};
};

Gbk expiry_after(int days) {
  return date_time_to_text(add_days(DateTime{2030, 1, 1, 0, 0, 0}, days));
}

Gbk whitelist_value(const std::vector<std::string>& entries) {
  Gbk v;
  for (const auto& e : entries) v += e + "*";
  return v;
}

const Gbk kConfig =
    "[基本配置]\r\n机器人QQ=10000\r\n主人QQ=111\r\n回复方式=文本回复\r\n"
    "[授权配置]\r\n主人=999\r\n"
    "[5000]\r\n白名单=\r\n";

Gbk seeded_grants() {
  Gbk text;
  for (const char* g : kGroups) text += "[" + Gbk(g) + "]\r\n开关=关\r\n授权到期=2030年1月1日\r\n";
  return text;
}

class KillFault : public ::testing::Test {
 protected:
  KillFault() : host(ScriptHostOptions{}) {
    host.write_file(u8"幻枢/config.ini", kConfig);
    host.write_file(u8"幻枢/群授权.ini", seeded_grants());
    fs::remove(menu_file());
  }

  fs::path config_file() const { return host.data_dir() / "config.ini"; }
  fs::path grants_file() const { return host.data_dir() / u8"群授权.ini"; }
  fs::path menu_file() const { return host.data_dir() / u8"菜单.ini"; }

  Json event_line(const Event& ev) const {
    if (ev.kind == Kind::kSwitchOff)
      return {{"event",
               {{"type", 2},
                {"source", kGroups[ev.group]},
                {"actor", "111"},
                {"message", utf8(u8"幻枢插件关")}}}};
    if (ev.kind == Kind::kGrant)
      return {{"event",
               {{"type", 1},
                {"source", "999"},
                {"actor", "999"},
                {"message", utf8(u8"授权") + kGroups[ev.group] + "*1"}}}};
    return {{"event",
             {{"type", 1},
              {"source", kWhitelistGroup},
              {"actor", "111"},
              {"message", utf8(ev.remove ? u8"去白名单" : u8"加白名单") + ev.number}}}};
  }

  // Whether the host's two files hold exactly `s` (the switch of `also_on` may be on
  // already: the grant that was cut between its two writes).
  bool host_files_hold(const HostState& s, int also_on = -1) {
    PosixFiles ini_files;
    IniStore ini{ini_files};  // fresh: nothing cached
    std::vector<Gbk> groups(std::begin(kGroups), std::end(kGroups));
    if (ini.sections(grants_file()) != groups) return false;
    for (int g = 0; g < 4; ++g) {
      const Gbk on = s.switched_on[g] || g == also_on ? "开" : "关";
      if (ini.keys(grants_file(), kGroups[g]) != std::vector<Gbk>{"开关", "授权到期"}) return false;
      if (ini.read(grants_file(), kGroups[g], "开关") != on) return false;
      if (ini.read(grants_file(), kGroups[g], "授权到期") != expiry_after(s.grants[g]))
        return false;
    }
    if (ini.sections(config_file()) != std::vector<Gbk>{"基本配置", "授权配置", "5000"})
      return false;
    if (ini.read(config_file(), "基本配置", "机器人QQ") != "10000" ||
        ini.read(config_file(), "基本配置", "主人QQ") != "111" ||
        ini.read(config_file(), "基本配置", "回复方式") != "文本回复" ||
        ini.read(config_file(), "授权配置", "主人") != "999")
      return false;
    return ini.read(config_file(), kWhitelistGroup, "白名单") == whitelist_value(s.whitelist);
  }

  // The number of completed events the files show, given `acked` results (the event
  // after them may have completed or been cut); -1 for a file in no such state.
  int completed_events(int acked) {
    for (int k : {acked, acked + 1})
      if (host_files_hold(script.state(k))) return k;
    const Event& cut = script.event(acked);
    if (cut.kind == Kind::kGrant && host_files_hold(script.state(acked), cut.group))
      return acked;  // redone next round
    return -1;
  }

  // The menu file holds the writes before `n`: each section the value of its latest one.
  bool menu_file_holds(long n) {
    PosixFiles ini_files;
    IniStore ini{ini_files};
    std::vector<Gbk> sections;
    for (long j = 0; j < kIniWriterSections; ++j) sections.push_back(ini_writer_section(j));
    if (ini.sections(menu_file()) != sections) return false;
    for (long j = 0; j < kIniWriterSections; ++j) {
      const long latest = j + (n - 1 - j) / kIniWriterSections * kIniWriterSections;
      if (ini.read(menu_file(), ini_writer_section(j), "返回") != ini_writer_value(latest))
        return false;
    }
    return true;
  }

  std::vector<std::string> writer_args(long first, long count) const {
    return {HS_INI_WRITER, menu_file().string(), std::to_string(first), std::to_string(count)};
  }

  ScriptHost host;
  Script script;
};

int results_in(const std::vector<Json>& lines) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [](const Json& l) { return l.contains("result"); }));
}

TEST_F(KillFault, EveryFileIsTheOldOrTheNewOneAfterEachKill) {
  {  // every menu section written once before the kills start
    ChildProcess first(writer_args(0, kIniWriterSections));
    ASSERT_TRUE(first.wait_lines(kIniWriterSections, kHostTimeout));
  }
  ASSERT_TRUE(menu_file_holds(kIniWriterSections));

  std::mt19937 random(kSeed);
  int done = 0;                         // events completed on disk
  long menu_done = kIniWriterSections;  // menu writes completed on disk
  int kills = 0, checks = 0, torn = 0, cut_grants = 0, extra_writes = 0, late_kills = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChildProcess writer(writer_args(menu_done, 1'000'000));
    host.start();
    ASSERT_EQ(host.call("info").size(), 2u);
    for (int i = 0; i < kEventsPerRound; ++i) host.send(event_line(script.event(done + i)));

    // The host: killed a random while after a random number of answered events.
    const int trigger = std::uniform_int_distribution<int>(1, kEventsPerRound * 2 / 3)(random);
    const auto delay =
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
    std::vector<Json> lines;
    while (results_in(lines) < trigger) {
      auto line = host.next();
      ASSERT_TRUE(line) << "the host stopped answering after " << results_in(lines);
      lines.push_back(*line);
    }
    std::this_thread::sleep_for(delay);  // the kill's moment, not a wait for anything
    host.kill_now(SIGKILL);
    ++kills;
    while (auto line = host.next(std::chrono::milliseconds(0))) lines.push_back(*line);
    const int acked = results_in(lines);
    late_kills += acked == kEventsPerRound;  // a loaded machine let the host finish the round

    const int k = completed_events(done + acked);
    ++checks;
    if (k < 0) ++torn;
    ASSERT_GE(k, 0) << "host files in no state of " << done + acked << " or one more events";
    if (k == done + acked + 1) ++extra_writes;
    if (k == done + acked && !host_files_hold(script.state(k))) ++cut_grants;
    // A grant cut between its two writes is redone in the next round: same end state.
    done = k;

    // The menu writer: killed likewise.
    const size_t menu_trigger = std::uniform_int_distribution<size_t>(1, 40)(random);
    const auto menu_delay =
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
    ASSERT_TRUE(writer.wait_lines(menu_trigger, kHostTimeout));
    std::this_thread::sleep_for(menu_delay);
    writer.kill_now(SIGKILL);
    ++kills;
    const auto acks = static_cast<long>(writer.lines().size());
    ++checks;
    if (menu_file_holds(menu_done + acks)) {
      menu_done += acks;
    } else if (menu_file_holds(menu_done + acks + 1)) {
      menu_done += acks + 1;
      ++extra_writes;
    } else {
      ++torn;
      FAIL() << "menu file in no state of " << menu_done + acks << " or one more writes";
    }
  }
  // Leftover temporary files of writes cut before their rename.
  int leftovers = 0;
  for (const auto& entry : fs::directory_iterator(host.data_dir()))
    if (entry.path().filename().string().starts_with(".")) ++leftovers;
  std::cout << "kills " << kills << ", file checks " << checks << ", torn " << torn
            << ", host events completed " << done << ", menu writes completed " << menu_done
            << ", writes done but not acknowledged " << extra_writes
            << ", grants cut between their two writes " << cut_grants
            << ", kills after the round's last event " << late_kills << ", temporary files left "
            << leftovers << "\n";
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(kills, 2 * kRounds);
  EXPECT_LT(late_kills, kRounds / 2);  // most kills came while the host was writing
}

}  // namespace
}  // namespace hs::test
