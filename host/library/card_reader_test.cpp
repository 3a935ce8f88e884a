// The card reader both modes show cards with: the pieces in order, the link, a card cut
// short, and entities decoded exactly once.
#include "library/card_reader.h"

#include <gtest/gtest.h>

namespace hs::host {
namespace {

TEST(CardReader, PiecesInOrderWithTheLink) {
  const Card card = read_card(
      "<?xml version='1.0'?><msg url=\"http://y/mv?a=1&amp;b=2\" action=\"web\"><item layout=\"2\">"
      "<picture cover=\"http://y/p.jpg\"/><title>T &amp;lt;</title><summary color='#0000FF'>S 1 < "
      "2</summary>"
      "</item>tail<picture /></msg>after");
  EXPECT_EQ(card.link, "http://y/mv?a=1&b=2");
  EXPECT_EQ(card.pieces, (std::vector<CardPiece>{{CardPiece::Item, "", "", true},
                                                 {CardPiece::Picture, "http://y/p.jpg", "", true},
                                                 {CardPiece::Title, "T &lt;", "", true},
                                                 {CardPiece::Summary, "S 1 < 2", "#0000FF", true},
                                                 {CardPiece::Item, "", "", true},
                                                 {CardPiece::Loose, "tail", "", true},
                                                 {CardPiece::Item, "", "", true}}));
}

TEST(CardReader, CardCutShortAndNoEnvelope) {
  EXPECT_EQ(read_card("<msg><title>a</title><summary>half <b>").pieces,
            (std::vector<CardPiece>{{CardPiece::Title, "a", "", true},
                                    {CardPiece::Summary, "half <b>", "", false}}));
  const Card loose = read_card("a <3 &#65;&#x42;");
  EXPECT_EQ(loose.link, "");
  EXPECT_EQ(loose.pieces, (std::vector<CardPiece>{{CardPiece::Loose, "a <3 AB", "", true}}));
  EXPECT_TRUE(read_card("<msg url='x'").pieces.empty());
}

}  // namespace
}  // namespace hs::host
