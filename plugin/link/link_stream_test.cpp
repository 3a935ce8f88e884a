#include "link/link_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "link/cipher.h"

namespace hs {
namespace {

using Piece = LinkStream::Piece;

const Gbk kKey = "HuanShuLinkKey16";

class Counter : public Random {
 public:
  uint32_t below(uint32_t n) override { return (state_ = state_ * 1103515245u + 12345u) % n; }
  double unit() override { return 0; }

 private:
  uint32_t state_ = 1;
};

}  // namespace

void PrintTo(const LinkStream::Piece& p, std::ostream* os) {
  if (p.valid)
    *os << "message \"" << p.text << "\"";
  else
    *os << "garbage " << p.garbage;
}

namespace {

// Adjacent garbage pieces as one: how garbage split over arrivals is reported varies.
std::vector<Piece> merged(const std::vector<Piece>& in) {
  std::vector<Piece> out;
  for (const auto& p : in) {
    if (!p.valid && !out.empty() && !out.back().valid)
      out.back().garbage += p.garbage;
    else
      out.push_back(p);
  }
  return out;
}

Piece msg(Gbk text) { return Piece{true, std::move(text), 0}; }
Piece junk(size_t n) { return Piece{false, {}, n}; }

std::vector<Piece> feed_all(LinkStream& s, const std::vector<std::string>& parts, int64_t t = 0) {
  std::vector<Piece> out;
  for (const auto& p : parts) {
    auto got = s.feed(p, kKey, t);
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

struct LinkStreamTest : ::testing::Test {
  Counter random;
  std::string enc(GbkView text, GbkView key = kKey) { return link_encipher(text, key, random); }
};

TEST_F(LinkStreamTest, JoinedAndSplitArrivalsGiveEveryMessage) {
  const std::string a = enc("send|20002|10001|你好");
  const std::string b = enc("公告|今天维护");
  const std::string c = enc("x");
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  };
  const Case kCases[] = {
      {"one arrival each", {a, b, c}},
      {"all in one arrival", {a + b + c}},
      {"split inside a message", {a.substr(0, 7), a.substr(7) + b.substr(0, 30), b.substr(30) + c}},
      {"split inside the tail bytes", {a.substr(0, a.size() - 3), a.substr(a.size() - 3) + b + c}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    LinkStream s;
    EXPECT_EQ(feed_all(s, k.parts),
              (std::vector<Piece>{msg("send|20002|10001|你好"), msg("公告|今天维护"), msg("x")}));
    EXPECT_EQ(s.pending(), 0u);
  }
}

TEST_F(LinkStreamTest, ByteByByte) {
  const std::string all = enc("魔尊|出现了") + enc("通知|x") + enc("结婚公告|甲和乙");
  LinkStream s;
  std::vector<std::string> bytes;
  for (char ch : all) bytes.push_back(std::string(1, ch));
  EXPECT_EQ(feed_all(s, bytes),
            (std::vector<Piece>{msg("魔尊|出现了"), msg("通知|x"), msg("结婚公告|甲和乙")}));
}

TEST_F(LinkStreamTest, GarbageBetweenMessagesIsDroppedAlone) {
  const std::string a = enc("send|1|2|甲");
  const std::string b = enc("send|1|2|乙");
  const std::string foreign = enc("send|1|2|under another key", "AnotherLinkKey16");
  struct Case {
    const char* name;
    std::string between;
  };
  const Case kCases[] = {
      {"line break and zero byte", std::string("\r\n\0", 3)},
      {"hexadecimal digits", "0123456789ABCDEFabc"},
      {"odd hexadecimal run", "F"},
      {"a message under another key", foreign},
      {"a truncated message", b.substr(0, b.size() - 2)},
      {"a message missing its head", b.substr(6)},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    LinkStream s;
    EXPECT_EQ(feed_all(s, {a + k.between + b}),
              (std::vector<Piece>{msg("send|1|2|甲"), junk(k.between.size()), msg("send|1|2|乙")}));
    LinkStream split;
    EXPECT_EQ(merged(feed_all(split, {a + k.between.substr(0, 1), k.between.substr(1) + b})),
              (std::vector<Piece>{msg("send|1|2|甲"), junk(k.between.size()), msg("send|1|2|乙")}));
  }
}

TEST_F(LinkStreamTest, MessagesOfEveryLengthAfterHexadecimalGarbage) {
  std::mt19937 gen(4);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string garbage;
  for (int i = 0; i < 3001; ++i) garbage.push_back(kDigits[gen() % 16]);
  std::vector<size_t> lengths;
  for (size_t len = 1; len <= 700; ++len) lengths.push_back(len);  // an empty one is never taken
  lengths.push_back(4000);
  lengths.push_back(LinkStream::Limits{}.max_message_chars / 2 - 10);  // the longest taken
  for (size_t len : lengths) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text.push_back(static_cast<char>(1 + gen() % 255));
    LinkStream s;
    EXPECT_EQ(feed_all(s, {garbage + enc(text)}),
              (std::vector<Piece>{junk(garbage.size()), msg(text)}))
        << len;
  }
}

// Back to back from a clean start, every length up to 1,100 bytes and the longest taken,
// each text of one repeated byte or random: found by the exact test of the block that
// begins where the last message ended (opened for short blocks, from the sums beyond).
TEST_F(LinkStreamTest, MessagesOfEveryLengthBackToBack) {
  std::mt19937 gen(8);
  std::vector<Piece> want;
  std::string all;
  std::vector<size_t> lengths;
  for (size_t len = 1; len <= 1100; ++len) lengths.push_back(len);
  lengths.push_back(LinkStream::Limits{}.max_message_chars / 2 - 10);
  for (size_t len : lengths) {
    Gbk text;
    const char unit = static_cast<char>(1 + gen() % 255);
    for (size_t i = 0; i < len; ++i)
      text.push_back(len % 2 ? unit : static_cast<char>(1 + gen() % 255));
    want.push_back(msg(text));
    all += enc(text);
  }
  LinkStream s;
  std::vector<Piece> got;
  for (size_t at = 0; at < all.size(); at += 3000) {
    auto p = s.feed(std::string_view(all).substr(at, 3000), kKey, 0);
    got.insert(got.end(), p.begin(), p.end());
  }
  EXPECT_EQ(got, want);
}

TEST_F(LinkStreamTest, AMegabyteOfGarbageThenAMessage) {
  std::mt19937 gen(2);
  std::string garbage;
  for (int i = 0; i < 1 << 20; ++i) garbage.push_back(static_cast<char>(gen()));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 1 << 16; ++i) garbage.push_back(kDigits[gen() % 16]);
  LinkStream s;
  std::vector<Piece> got;
  for (size_t at = 0; at < garbage.size(); at += 4096) {
    auto part = s.feed(std::string_view(garbage).substr(at, 4096), kKey, 0);
    got.insert(got.end(), part.begin(), part.end());
  }
  for (const auto& p : got) EXPECT_FALSE(p.valid);
  EXPECT_LE(s.pending(), LinkStream::Limits{}.max_message_chars);

  const std::string m = enc("公告|恢复");
  auto last = s.feed(m, kKey, 0);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), msg("公告|恢复"));
  size_t dropped = 0;
  for (const auto& p : got) dropped += p.garbage;
  for (const auto& p : last) dropped += p.garbage;
  EXPECT_EQ(dropped, garbage.size());
}

TEST_F(LinkStreamTest, AHundredThousandMessagesBackToBack) {
  std::string all;
  const int kCount = 100000;
  for (int i = 0; i < kCount; ++i) all += enc("send|20002|10001|第" + std::to_string(i) + "条");
  LinkStream s;
  int seen = 0;
  bool in_order = true;
  for (size_t at = 0; at < all.size(); at += 65536) {
    for (const auto& p : s.feed(std::string_view(all).substr(at, 65536), kKey, 0)) {
      in_order =
          in_order && p.valid && p.text == "send|20002|10001|第" + std::to_string(seen) + "条";
      ++seen;
    }
  }
  EXPECT_EQ(seen, kCount);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(s.pending(), 0u);

  LinkStream whole;
  EXPECT_EQ(whole.feed(all, kKey, 0).size(), static_cast<size_t>(kCount));
}

TEST_F(LinkStreamTest, AnIncompleteTailWaitsUntilItsTimeRunsOut) {
  const std::string a = enc("send|1|2|迟到");
  LinkStream s({.max_message_chars = 16384, .max_wait_ms = 1000});
  EXPECT_EQ(s.feed(a.substr(0, 10), kKey, 5000), std::vector<Piece>{});
  EXPECT_EQ(s.feed(a.substr(10, 10), kKey, 5900), std::vector<Piece>{});
  EXPECT_EQ(s.feed(a.substr(20), kKey, 6000), (std::vector<Piece>{msg("send|1|2|迟到")}));

  EXPECT_EQ(s.feed(a.substr(0, 10), kKey, 7000), std::vector<Piece>{});
  EXPECT_EQ(s.feed(a, kKey, 8001), (std::vector<Piece>{junk(10), msg("send|1|2|迟到")}));
}

TEST_F(LinkStreamTest, ARunLongerThanTheLimitIsDropped) {
  LinkStream s({.max_message_chars = 200, .max_wait_ms = 1000});
  const std::string fits = enc(std::string(90, 'a'));    // 200 characters
  const std::string longer = enc(std::string(91, 'a'));  // 202 characters
  EXPECT_EQ(s.feed(fits, kKey, 0), (std::vector<Piece>{msg(std::string(90, 'a'))}));
  auto got = s.feed(longer, kKey, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].valid);
  EXPECT_LE(s.pending(), 200u);
  EXPECT_EQ(s.feed(fits, kKey, 0).back(), msg(std::string(90, 'a')));
}

// An empty message's check is the CRC of nothing, 0: any ten bytes "c c c c c^i c ? ? ? c"
// would pass it. Runs of one byte inside a message give such bytes, and taking them as an
// empty message lost the message around them; an empty message carries nothing, so none
// is taken (one before a message is dropped as garbage).
TEST_F(LinkStreamTest, RunsOfOneByteInsideAMessageAreNoEmptyMessage) {
  const Gbk kTexts[] = {std::string(17, 'a') + "!!!!!", std::string(28, 'a') + "!!!!!",
                        std::string(37, '\xFA') + "ggggg",
                        "send|1|2|" + std::string(40, ' ') + "!"};
  for (const Gbk& text : kTexts) {
    SCOPED_TRACE(text);
    LinkStream s;
    EXPECT_EQ(s.feed(enc(text), kKey, 0), (std::vector<Piece>{msg(text)}));
    EXPECT_EQ(s.pending(), 0u);
  }
  const std::string empty = enc("");
  LinkStream s;
  EXPECT_EQ(merged(feed_all(s, {empty, enc("公告|x")})),
            (std::vector<Piece>{junk(empty.size()), msg("公告|x")}));
}

// "0100" repeated passes the cheap checks at every end: such a run spends the budget of
// block lengths to try, and the message after it is still found, as is the garbage.
TEST_F(LinkStreamTest, AMessageAfterACraftedRunIsFound) {
  std::string crafted;
  while (crafted.size() < 65536) crafted += "0100";
  const Gbk kTexts[] = {"send|1|2|x", "查询|10001|20002"};
  for (const Gbk& text : kTexts) {
    LinkStream s;
    std::vector<Piece> got;
    for (size_t at = 0; at < crafted.size(); at += 4096) {
      auto part = s.feed(std::string_view(crafted).substr(at, 4096), kKey, 0);
      got.insert(got.end(), part.begin(), part.end());
    }
    auto last = s.feed(enc(text), kKey, 0);
    got.insert(got.end(), last.begin(), last.end());
    EXPECT_EQ(merged(got), (std::vector<Piece>{junk(crafted.size()), msg(text)})) << text;
  }
}

// Texts that repeat look like a message's end at many places inside; every message is
// still found, at both ends of the link (one stream type serves both).
TEST_F(LinkStreamTest, RepetitiveMessagesArriveWholeAndInOrder) {
  std::string ordinary;
  while (ordinary.size() < 4000) ordinary += "send|20002|10001|今天天气很好，大家一起签到吧。";
  ordinary.resize(4000);
  std::string dashes;
  while (dashes.size() < 1000) dashes += "——";
  std::string ab;
  for (int i = 0; i < 500; ++i) ab += "ab";
  struct Case {
    const char* name;
    Gbk text;
  };
  const Case kCases[] = {{"dashes", dashes}, {"ab", ab}, {"ordinary", ordinary}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    std::string all;
    for (int i = 0; i < 100; ++i) all += enc(k.text);
    LinkStream s;
    size_t whole = 0;
    for (size_t at = 0; at < all.size(); at += 1460)
      for (const auto& p : s.feed(std::string_view(all).substr(at, 1460), kKey, 0))
        whole += p == msg(k.text);
    EXPECT_EQ(whole, 100u);
    EXPECT_EQ(s.pending(), 0u);
  }
}

// Random sequences of real messages, of every kind of text and of lengths up to the
// limit, split at random points: each arrives whole, in order, and nothing else does.
TEST_F(LinkStreamTest, RandomMessagesSplitAtRandomPointsArriveWholeInOrder) {
  std::mt19937 gen(21);
  const size_t longest = LinkStream::Limits{}.max_message_chars / 2 - 10;
  const std::string kUnits[] = {"——", "ab", "a", "\xFF", "0", "查询", "|", "abc", "abcd"};
  auto text_of = [&] {
    const size_t len = gen() % 3 == 0 ? 1 + gen() % longest : 1 + gen() % 300;
    Gbk t;
    switch (gen() % 3) {
      case 0: {  // one unit repeated
        const std::string& unit = kUnits[gen() % std::size(kUnits)];
        while (t.size() < len) t += unit;
        break;
      }
      case 1:  // random bytes (no zero, which ends a text)
        while (t.size() < len) t.push_back(static_cast<char>(1 + gen() % 255));
        break;
      default:  // a pattern of period 2 to 40
        for (size_t period = 2 + gen() % 39; t.size() < len;)
          t.push_back(static_cast<char>('A' + (t.size() % period)));
    }
    t.resize(len);
    return t;
  };
  for (int round = 0; round < 12; ++round) {
    std::vector<Piece> want;
    std::string all;
    for (int i = 0; i < 40; ++i) {
      want.push_back(msg(text_of()));
      all += enc(want.back().text);
    }
    LinkStream s;
    std::vector<Piece> got;
    for (size_t at = 0; at < all.size();) {
      const size_t part = 1 + gen() % (gen() % 4 == 0 ? 40 : 6000);
      auto p = s.feed(std::string_view(all).substr(at, part), kKey, 0);
      got.insert(got.end(), p.begin(), p.end());
      at += part;
    }
    ASSERT_EQ(got, want) << "round " << round;
    EXPECT_EQ(s.pending(), 0u);
  }
}

TEST_F(LinkStreamTest, AWaitingTailIsReadAgainWhenTheKeyChanges) {
  const std::string m = enc("通知|新密钥", "NewLinkKey000016");
  LinkStream s;
  EXPECT_EQ(s.feed(m, kKey, 0), std::vector<Piece>{});
  EXPECT_EQ(s.feed("", "NewLinkKey000016", 0), (std::vector<Piece>{msg("通知|新密钥")}));
}

}  // namespace
}  // namespace hs
