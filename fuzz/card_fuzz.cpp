// The XML card builder over arbitrary answer texts (service answers, menu texts, web
// results), with card names and picture links that the host answers with arbitrary
// texts too. Properties: every card of every kind is the fixed head, items, and the
// closing text; it ends in bounded time (libFuzzer's time-out) whatever the codes hold.
#include <cstdint>
#include <string>

#include "fakes.h"
#include "frame/config.h"
#include "fuzz_support.h"
#include "reply/card.h"

using hs::Gbk;

namespace {

// The host's answers come from the input too: a card name and a picture link may
// themselves hold mention codes, image codes and picture links.
class AnsweringHost : public hs::test::FakeHost {
 public:
  Gbk name, link;
  Gbk get_name_card(const Gbk&, const Gbk&, const Gbk& account) override { return name + account; }
  Gbk guid_get_pic_link(const Gbk& code) override { return link + code.substr(0, 3); }
};

constexpr const hs::CardKind* kKinds[] = {&hs::kStandardCard, &hs::kMenuCard, &hs::kPictureCard,
                                          &hs::kServiceCard};
constexpr std::string_view kHead = "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><msg ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  const uint8_t kind = in.byte();
  AnsweringHost host;
  host.name = Gbk(in.piece());
  host.link = Gbk(in.piece());
  hs::fuzz::InputRandom random(host.name);
  hs::test::TestContext tc{{.host = &host, .random = &random}};
  const Gbk tail(in.piece());
  if (!tail.empty()) tc.set(hs::kConfigIni, "基本配置", "卡片尾巴", tail);
  const Gbk content(in.rest());

  const Gbk xml = hs::build_card(tc.ctx, *kKinds[kind % 4], "5000", content);
  HS_FUZZ_CHECK(xml.starts_with(kHead), "the card lost its head");
  HS_FUZZ_CHECK(xml.ends_with("</msg>"), "the card lost its closing text");
  return 0;
}
