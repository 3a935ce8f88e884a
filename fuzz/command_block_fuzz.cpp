// The router and the whole command block over arbitrary host events: any event type,
// sender, group text and message, against data files and web pages that come from the
// input too. Properties: every event gets one of the host's result codes; nothing is
// written outside the run directory; each event ends in bounded time (libFuzzer's
// time-out), mention runs and meme answers included.
//
// Input: the web page every request returns, NUL; the bytes of 菜单.ini, NUL; then
// events, each a type byte, a sender byte, a group byte and the message up to a NUL.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/router.h"
#include "connection/link.h"
#include "fakes.h"
#include "frame/config.h"
#include "fuzz_support.h"
#include "web/web_client.h"
#include "web/web_lookups.h"

using hs::Gbk;
using hs::GbkView;

namespace {

// Every request answers the page, after the event that made it (as the loop would).
class PageWeb : public hs::AsyncWeb {
 public:
  std::string page;
  void start(const hs::WebRequest&, const hs::WebLimits&,
             std::function<void(std::string)> done) override {
    pending.push_back(std::move(done));
  }
  // Answers every request made so far, and those these answers make in turn.
  void answer_all() {
    while (!pending.empty()) {
      auto done = std::move(pending.front());
      pending.erase(pending.begin());
      done(page);
    }
  }
  std::vector<std::function<void(std::string)>> pending;
};

class CountingLink : public hs::Link {
 public:
  size_t sent = 0;
  void send_command(const Gbk&, const Gbk&, const Gbk&, const Gbk&) override { ++sent; }
};

constexpr int32_t kTypes[] = {2, 2, 2, 2, 1, 1, 4, 2003, 12001, 80001, 1001, 0, -1};
constexpr const char* kSenders[] = {"111", "111", "333", "80000000", "999", "", "11"};
constexpr const char* kGroups[] = {"5000",    "5000",       "5000",       "6000", "",
                                   "../5000", "5000/../..", "../../5000", "50 00"};
constexpr const char* kReplyModes[] = {"文本回复", "卡片回复", "语音回复"};

// Every run directory of TestContext lies in this folder, so anything written beside
// one shows up here.
const std::filesystem::path& sandbox() {
  static const std::filesystem::path dir = [] {
    const char* shm = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    auto d = std::filesystem::path(shm) / ("hs-fuzz-block-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    ::setenv("TMPDIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sandbox();
  hs::fuzz::Input in(data, size);
  {
    hs::test::TestContext tc;
    PageWeb web;
    hs::WebLookups lookups(web);
    CountingLink link;
    hs::fuzz::InputRandom random(GbkView(reinterpret_cast<const char*>(data), size));
    tc.ctx.lookups = &lookups;
    tc.ctx.link = &link;
    tc.ctx.random = &random;
    tc.ctx.connected = true;
    web.page = std::string(in.piece());
    const GbkView menus = in.piece();
    std::ofstream(tc.dir.data() / u8"菜单.ini", std::ios::binary)
        .write(menus.data(), static_cast<std::streamsize>(menus.size()));
    tc.set(hs::kConfigIni, "基本配置", "机器人QQ", "10001");
    tc.set(hs::kConfigIni, "基本配置", "主人QQ", "111|222");
    tc.set(hs::kConfigIni, "基本配置", "回复方式", kReplyModes[size % 3]);
    tc.set(hs::kConfigIni, "授权配置", "主人", "999");
    tc.set(hs::kGrantsIni, "5000", "开关", "开");
    tc.host.members["5000"] = web.page;

    for (int events = 0; !in.empty() && events < 16; ++events) {
      hs::Event ev;
      ev.robot = "10001";
      ev.type = kTypes[in.byte() % std::size(kTypes)];
      ev.actor = kSenders[in.byte() % std::size(kSenders)];
      ev.source = kGroups[in.byte() % std::size(kGroups)];
      ev.message = Gbk(in.piece());
      const int32_t result = hs::route_event(tc.ctx, ev);
      HS_FUZZ_CHECK(result == 1 || result == 2 || result == 10 || result == 20,
                    "no result code of the host");
      web.answer_all();
      HS_FUZZ_CHECK(lookups.in_flight() == 0, "a lookup outlived its answers");
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(sandbox()))
    HS_FUZZ_CHECK(entry.path().filename().string().starts_with("hs-test-"),
                  "a file written outside the run directory");
  return 0;
}
