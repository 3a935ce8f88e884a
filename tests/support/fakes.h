// Fakes of the seams for unit tests. Each records what was called, in order, so a
// test can compare whole calls (every argument).
#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fake_files.h"
#include "frame/context.h"
#include "frame/host.h"
#include "frame/seams.h"
#include "host/library/host_functions.h"

namespace hs::test {

// One recorded call: the function name and every argument as text.
struct Call {
  std::string api;
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c);

class FakeHost : public Host {
 public:
  std::vector<Call> calls;
  int32_t version = 1447304063;
  std::map<std::string, Gbk> namecards;  // "group/account" -> card
  std::map<Gbk, Gbk> piclinks;           // image code -> link
  std::map<Gbk, Gbk> members;            // group -> member list text
  std::map<std::string, int32_t> kicks;  // "group/account" -> result (default 1)
  Gbk voicecode = "[Voi={VOICE}]";
  std::vector<std::vector<uint8_t>> uploaded;
  // Functions the host's library lacks: calling one throws the binding's error.
  std::set<std::string, std::less<>> unbound;

  int32_t get_version() override;
  void output(const Gbk& text) override;
  void send_msg(const Gbk& robot, int32_t type, int32_t subtype, const Gbk& group,
                const Gbk& account, const Gbk& content) override;
  void send_object_msg(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                       const Gbk& xml, int32_t subtype) override;
  void send_music(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                  const Gbk& brief, const Gbk& first, const Gbk& cover, const Gbk& audio,
                  const Gbk& title, const Gbk& singer, const Gbk& source_name,
                  const Gbk& source_icon) override;
  Gbk get_name_card(const Gbk& robot, const Gbk& group, const Gbk& account) override;
  Gbk guid_get_pic_link(const Gbk& image_code) override;
  Gbk upload_voice(const Gbk& robot, const std::vector<uint8_t>& silk) override;
  Gbk get_group_member_a(const Gbk& robot, const Gbk& group) override;
  int32_t kick(const Gbk& robot, const Gbk& group, const Gbk& account) override;
  void quit_group(const Gbk& robot, const Gbk& group) override;

  // Calls of one function only.
  std::vector<Call> of(const std::string& api) const;

 private:
  void record(host::HostFunctionId id, std::vector<std::string> args);
};

class FakeClock : public Clock {
 public:
  DateTime t{2018, 3, 5, 14, 7, 9};
  DateTime now() override { return t; }
};

class FakePump : public Pump {
 public:
  std::vector<int> waits;  // every wait_ms, in order
  int pending = 0;         // process_pending calls
  // Called at every wait and process_pending, e.g. to interleave events.
  std::function<void()> on_pump;
  void process_pending() override {
    ++pending;
    if (on_pump) on_pump();
  }
  void wait_ms(int ms) override {
    waits.push_back(ms);
    if (on_pump) on_pump();
  }
};

// Hands out queued values; below(n) returns the next queued value modulo n, 0 when empty.
class FakeRandom : public Random {
 public:
  std::deque<uint32_t> ints;
  std::deque<double> units;
  uint32_t below(uint32_t n) override;
  double unit() override;
};

class FakeView : public ControlView {
 public:
  std::vector<Call> calls;
  bool exists = true;
  void add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                   const Gbk& content) override;
  void set_announcement(const Gbk& text) override;
  void set_reconnect_enabled(bool enabled) override;
  void load_settings() override;
  void show_grant_list(const std::vector<std::vector<Gbk>>& rows) override;
  void show_info_box(const Gbk& text) override;
  void select_reply_mode(int index) override;
  bool window_exists() const override { return exists; }
  std::vector<Call> of(const std::string& api) const;
};

class FakeProcess : public Process {
 public:
  std::vector<Call> calls;
  int result = 0;
  int start(const std::string& program, const std::vector<std::string>& args, bool wait) override;
  void exit_host(int status) override;
};

// A fresh temporary run directory with an empty data directory "幻枢", removed at the end.
class TempRunDir {
 public:
  TempRunDir();
  ~TempRunDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data() const;  // path()/"幻枢"
 private:
  std::filesystem::path path_;
};

// A Context wired to all the fakes above over a fresh run directory.
// Seams a test puts in place of the fakes of a TestContext (null: the fake).
struct ReplacedSeams {
  Host* host = nullptr;
  Pump* pump = nullptr;
  Random* random = nullptr;
  ControlView* view = nullptr;
  Process* process = nullptr;
};

struct TestContext {
  TempRunDir dir;
  FakeHost host;
  FakeClock clock;
  FakePump pump;
  FakeRandom random;
  FakeView view;
  FakeProcess process;
  FakeFiles files;
  IniStore ini{files};
  Context ctx;
  explicit TestContext(ReplacedSeams replaced = {});
  // Writes config.ini (or another data file) section/key = value.
  void set(GbkView relative, GbkView section, GbkView key, GbkView value);
};

}  // namespace hs::test
