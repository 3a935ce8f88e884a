// Small helpers the web-backed commands share: requests to co_await (through the
// web lookups; none wired: nothing comes back), random picks through the context's
// random source, and the two query encodings.
// Needs: Context (web lookups, random source).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "frame/context.h"
#include "web/web_client.h"
#include "web/web_lookups.h"

namespace hs {

WebBody web_fetch(Context& ctx, GbkView url, int method = kWebGet, GbkView post = "");
WebBody web_plain_get(Context& ctx, GbkView url);

// Uniform in [0, n); 0 when n is 0 or no random source is wired.
uint32_t random_below(Context& ctx, uint32_t n);
// One entry of a "|"-separated list, uniform over its positions; "" for an empty list.
Gbk random_entry(Context& ctx, GbkView list);

// Every byte of the text as it is (GBK, no conversion) written "%XX".
std::string percent_bytes(GbkView text);

// The text with every occurrence of `word` removed (character-aware).
Gbk remove_word(GbkView text, GbkView word);

}  // namespace hs
