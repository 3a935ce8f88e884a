// The XML cards of the card replies: each line of an answer becomes a summary item
// with a random colour (long lines cut into pieces of 32 characters), picture links
// and image codes become picture items, mention codes become card names.
// The four builders differ only in the data of their CardKind.
// Needs: Context (host for picture links and card names, random source for the
// colours, config.ini for the card tail settings, the robot account).
#pragma once
#include <span>
#include <vector>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

struct CardKind {
  std::span<const char* const> link_markers;  // "[http", ... tried in this order
  const char* picture_layout;                 // "4", "5" or "0"
  bool image_codes;                           // "{...}.jpg" become picture items
  bool mentions;                              // "[@account]" become card names
  const char* summary_size;                   // "25" or "35"
};

extern const CardKind kStandardCard;  // reply in the configured mode
extern const CardKind kMenuCard;      // reply as text or card
extern const CardKind kPictureCard;   // reply as text or picture card
extern const CardKind kServiceCard;   // reply from the service

// The 22 colours of the summary items, split from their stored form.
const std::vector<Gbk>& card_colours();

// The whole XML text of a card of `kind` for `content`; `group` is the group whose
// members' card names replace the mention codes.
Gbk build_card(Context& ctx, const CardKind& kind, const Gbk& group, GbkView content);

}  // namespace hs
