// The amount notice's money text: a decimal amount written as a Chinese capital
// money amount in the financial form (壹佰贰拾叁元整, 壹拾元伍角, 伍分).
// Needs: nothing.
#pragma once
#include <optional>

#include "base/gbk.h"

namespace hs {

// `text` is a decimal number: optional blanks, an optional sign, digits with an
// optional fraction ("123", "10.5", ".05", "7."), optional blanks. It is rounded half
// away from zero to the cent. Anything else, or an amount of 10^16 or more after
// rounding, is no amount and gives nothing.
std::optional<Gbk> capital_amount(GbkView text);

}  // namespace hs
