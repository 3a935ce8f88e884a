#include "fakes.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include <cstdlib>
#include "frame/config.h"
#include "frame/error_report.h"

namespace hs::test {

std::ostream& operator<<(std::ostream& os, const Call& c) {
  os << c.api << "(";
  for (size_t i = 0; i < c.args.size(); ++i) os << (i ? ", " : "") << '"' << c.args[i] << '"';
  return os << ")";
}

static std::vector<Call> filter(const std::vector<Call>& calls, const std::string& api) {
  std::vector<Call> out;
  for (const auto& c : calls)
    if (c.api == api) out.push_back(c);
  return out;
}

// A host call recorded under its name in the host's table; the count of its arguments
// must be the table's (a byte block is recorded as its size).
void FakeHost::record(host::HostFunctionId id, std::vector<std::string> args) {
  const host::HostFunction& f = host::host_function(id);
  if (unbound.count(f.name)) throw BindError("在Message.DLL中找不到函数" + std::string(f.name));
  if (args.size() != f.args.size())
    throw std::logic_error("wrong count of arguments for " + std::string(f.name));
  calls.push_back({std::string(f.name), std::move(args)});
}

int32_t FakeHost::get_version() {
  record(host::HostFunctionId::GetVersion, {});
  return version;
}
void FakeHost::output(const Gbk& text) { record(host::HostFunctionId::OutPut, {text}); }
void FakeHost::send_msg(const Gbk& robot, int32_t type, int32_t subtype, const Gbk& group,
                        const Gbk& account, const Gbk& content) {
  record(host::HostFunctionId::SendMsg,
         {robot, std::to_string(type), std::to_string(subtype), group, account, content});
}
void FakeHost::send_object_msg(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                               const Gbk& xml, int32_t subtype) {
  record(host::HostFunctionId::SendObjectMsg,
         {robot, std::to_string(type), group, account, xml, std::to_string(subtype)});
}
void FakeHost::send_music(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                          const Gbk& brief, const Gbk& first, const Gbk& cover, const Gbk& audio,
                          const Gbk& title, const Gbk& singer, const Gbk& source_name,
                          const Gbk& source_icon) {
  record(host::HostFunctionId::SendMusic,
         {robot, std::to_string(type), group, account, brief, first, cover, audio, title, singer,
          source_name, source_icon});
}
Gbk FakeHost::get_name_card(const Gbk& robot, const Gbk& group, const Gbk& account) {
  record(host::HostFunctionId::GetNameCard, {robot, group, account});
  auto it = namecards.find(group + "/" + account);
  return it == namecards.end() ? Gbk() : it->second;
}
Gbk FakeHost::guid_get_pic_link(const Gbk& image_code) {
  record(host::HostFunctionId::GuidGetPicLink, {image_code});
  auto it = piclinks.find(image_code);
  return it == piclinks.end() ? Gbk() : it->second;
}
Gbk FakeHost::upload_voice(const Gbk& robot, const std::vector<uint8_t>& silk) {
  record(host::HostFunctionId::UploadVoice, {robot, std::to_string(silk.size())});
  uploaded.push_back(silk);
  return voicecode;
}
Gbk FakeHost::get_group_member_a(const Gbk& robot, const Gbk& group) {
  record(host::HostFunctionId::GetGroupMemberA, {robot, group});
  auto it = members.find(group);
  return it == members.end() ? Gbk() : it->second;
}
int32_t FakeHost::kick(const Gbk& robot, const Gbk& group, const Gbk& account) {
  record(host::HostFunctionId::Kick, {robot, group, account});
  auto it = kicks.find(group + "/" + account);
  return it == kicks.end() ? 1 : it->second;
}
void FakeHost::quit_group(const Gbk& robot, const Gbk& group) {
  record(host::HostFunctionId::QuitGroup, {robot, group});
}
std::vector<Call> FakeHost::of(const std::string& api) const { return filter(calls, api); }

uint32_t FakeRandom::below(uint32_t n) {
  if (ints.empty() || n == 0) return 0;
  uint32_t v = ints.front();
  ints.pop_front();
  return v % n;
}
double FakeRandom::unit() {
  if (units.empty()) return 0.0;
  double v = units.front();
  units.pop_front();
  return v;
}

void FakeView::add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                           const Gbk& content) {
  calls.push_back({"log", {time, kind, source, content}});
}
void FakeView::set_announcement(const Gbk& text) { calls.push_back({"announcement", {text}}); }
void FakeView::set_reconnect_enabled(bool enabled) {
  calls.push_back({"reconnect", {enabled ? "1" : "0"}});
}
void FakeView::load_settings() { calls.push_back({"load_settings", {}}); }
void FakeView::show_grant_list(const std::vector<std::vector<Gbk>>& rows) {
  Call c{"grant_list", {}};
  for (const auto& r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + r[i];
    c.args.push_back(line);
  }
  calls.push_back(c);
}
void FakeView::show_info_box(const Gbk& text) { calls.push_back({"info_box", {text}}); }
void FakeView::select_reply_mode(int index) {
  calls.push_back({"select_reply_mode", {std::to_string(index)}});
}
std::vector<Call> FakeView::of(const std::string& api) const { return filter(calls, api); }

int FakeProcess::start(const std::string& program, const std::vector<std::string>& args,
                       bool wait) {
  Call c{"start", {program}};
  for (const auto& a : args) c.args.push_back(a);
  c.args.push_back(wait ? "wait" : "nowait");
  calls.push_back(c);
  return result;
}
void FakeProcess::exit_host(int status) {
  calls.push_back({"exit_host", {std::to_string(status)}});
}

TempRunDir::TempRunDir() {
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path() /
              ("hs-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / u8"幻枢");
  path_ = base;
}
TempRunDir::~TempRunDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
std::filesystem::path TempRunDir::data() const { return path_ / u8"幻枢"; }

TestContext::TestContext(ReplacedSeams replaced)
    : ctx(dir.path(),
          {replaced.host ? *replaced.host : host, clock, replaced.pump ? *replaced.pump : pump,
           replaced.random ? *replaced.random : random, replaced.view ? *replaced.view : view,
           replaced.process ? *replaced.process : process, ini, files}) {}

void TestContext::set(GbkView relative, GbkView section, GbkView key, GbkView value) {
  if (!write_ini(ctx, relative, section, key, value))
    ADD_FAILURE() << "could not write " << relative;
}

}  // namespace hs::test
