// The one reader of the cards the plug-in sends (Api_SendObjectMsg's XML): the pieces of
// the card's body in order (titles, summaries with their colour, pictures, item bounds and
// loose text between them) and its link (the url of <msg>). Tolerant: the cards pass "<"
// in texts through unescaped, and a card cut short still gives what can be read; entities
// (&amp; &lt; &gt; &quot; &apos; &#N; &#xN;) are decoded. Each mode decides what it shows.
// Needs: nothing; texts come out in the card's own encoding (entities as UTF-8).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace hs::host {

struct CardPiece {
  enum Kind { Title, Summary, Picture, Item, Loose };
  Kind kind = Loose;
  std::string text;    // a title's, summary's or loose text (untrimmed), a picture's cover
  std::string color;   // a summary's colour ("#FF1493"), else empty
  bool closed = true;  // a title or summary whose closing tag was found (else: to the end)
  bool operator==(const CardPiece&) const = default;
};

struct Card {
  std::vector<CardPiece> pieces;
  std::string link;  // the url attribute of <msg>, empty without one
};

// The body is what lies between the <msg ...> tag and </msg> (the whole text without them).
Card read_card(std::string_view xml);

// The XML entities decoded; an unknown or unterminated one stays as it is.
std::string decode_entities(std::string_view text);

}  // namespace hs::host
