#include "reply/card.h"

#include <map>

#include "base/text.h"
#include "frame/config.h"

namespace hs {
namespace {

constexpr const char* kHttp[] = {"[http"};
constexpr const char* kHttpThenHttps[] = {"[http://", "[https://"};

// The colours as they are stored: each entry followed by "|".
constexpr const char* kColourList =
    "#FF1493|#DC143C|#C71585|#4B0082|#8A2BE2|#0000FF|#2E8B57|#FFA500|#FF0000|#006400|#00BFFF|"
    "#FF1493|#DC143C|#C71585|#4B0082|#8A2BE2|#0000FF|#2E8B57|#FFA500|#FF0000|#006400|#00BFFF|";

constexpr GbkView kHead =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
    "<msg flag='2' serviceID='1'  brief='幻枢' templateID='1'  action='plugin' >";
// The text that closes the card; the tail settings are put in for its placeholders.
constexpr GbkView kClosing = "</msg>";
constexpr GbkView kCrLf = "\r\n";
constexpr GbkView kHostBreak = "\\n";
constexpr size_t kPieceChars = 32;

Gbk picture_item(const CardKind& kind, GbkView link) {
  Gbk item = "<item layout=\"";
  item += kind.picture_layout;
  item += "\"><picture cover=\"";
  item += link;
  item += "\" /></item>";
  return item;
}

Gbk summary_item(const CardKind& kind, GbkView colour, GbkView piece) {
  Gbk item = "<item  layout=\"0\">\r\n<summary color=\"";
  item += colour;
  item += "\" size=\"";
  item += kind.summary_size;
  item += "\">";
  item += piece;
  item += "</summary></item>\r\n";
  return item;
}

// Each "[http...]" (or the kind's other markers) becomes a picture item. Every real
// replacement removes a "]", so the loop ends; a marker without "]" stays as text.
void replace_picture_links(const CardKind& kind, Gbk& content) {
  for (GbkView marker : kind.link_markers) {
    while (contains_text(content, marker)) {
      Gbk link = Gbk(marker.substr(1)) + text_between(content, marker, "]");
      Gbk code = "[" + link + "]";
      if (!contains_text(content, code)) break;
      content = replace_all(content, code, picture_item(kind, link));
      content += kCrLf;
    }
  }
}

// One left-to-right pass over the codes `open` ... `close` of the content (found at
// character starts): each distinct code is looked up once and every occurrence becomes
// its replacement. The replacements are the host's outside text and are never searched
// again, so a card name or link that holds codes cannot make the text grow without end.
// Returns the number of distinct codes.
template <typename Lookup>
size_t replace_codes(Gbk& content, GbkView open, GbkView close, Lookup lookup) {
  std::map<Gbk, Gbk> done;
  Gbk out;
  size_t at = 0;
  for (size_t code; (code = find_text(content, open, at)) != GbkView::npos;) {
    const size_t end = find_text(content, close, code + open.size());
    if (end == GbkView::npos) break;
    const Gbk whole = content.substr(code, end + close.size() - code);
    auto [it, fresh] = done.try_emplace(whole);
    if (fresh)
      it->second = lookup(
          whole, GbkView(whole).substr(open.size(), whole.size() - open.size() - close.size()));
    out.append(content, at, code - at);
    out += it->second;
    at = end + close.size();
  }
  out.append(content, at);
  content = std::move(out);
  return done.size();
}

// Each image code "{id}.jpg" becomes a picture item of the link the host gives for it.
void replace_image_codes(Context& ctx, const CardKind& kind, Gbk& content) {
  const size_t codes = replace_codes(content, "{", "}.jpg", [&](const Gbk& code, GbkView) {
    return picture_item(kind, ctx.host.guid_get_pic_link(code));
  });
  for (size_t i = 0; i < codes; ++i) content += kCrLf;
}

// Each mention code "[@account]" becomes the member's card name.
void replace_mentions(Context& ctx, const Gbk& group, Gbk& content) {
  replace_codes(content, "[@", "]", [&](const Gbk&, GbkView account) {
    return ctx.host.get_name_card(ctx.robot, group, Gbk(account));
  });
}

Gbk draw_colour(Context& ctx) {
  const auto& colours = card_colours();
  uint32_t n = static_cast<uint32_t>(colours.size());
  uint32_t i = ctx.random.below(n);
  return colours[i < n ? i : 0];
}

// The lines of the content at each "\\n" found at a character start (the same
// character rule as every other step); an empty remainder after the last is no line.
std::vector<Gbk> host_lines(GbkView text) {
  std::vector<Gbk> lines;
  size_t start = 0;
  for (size_t hit; (hit = find_text(text, kHostBreak, start)) != GbkView::npos;
       start = hit + kHostBreak.size())
    lines.emplace_back(text.substr(start, hit - start));
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// The summary and picture items of the lines, in order.
Gbk card_body(Context& ctx, const CardKind& kind, const Gbk& content) {
  Gbk body;
  for (const Gbk& line : host_lines(replace_all(content, kCrLf, kHostBreak))) {
    if (line.empty()) continue;
    if (line.starts_with("<item")) {
      body += line;
      continue;
    }
    // Pieces of 32 characters, stepped through in place (as split_chars counts them).
    for (size_t first = 0; first < line.size();) {
      size_t end = first;
      for (size_t n = 0; n < kPieceChars && end < line.size(); ++n) end += char_length(line, end);
      body += summary_item(kind, draw_colour(ctx), GbkView(line).substr(first, end - first));
      first = end;
    }
  }
  return body;
}

}  // namespace

const CardKind kStandardCard{kHttp, "4", true, true, "25"};
const CardKind kMenuCard{kHttp, "5", true, true, "25"};
const CardKind kPictureCard{kHttpThenHttps, "0", true, false, "35"};
const CardKind kServiceCard{kHttp, "5", false, false, "25"};

const std::vector<Gbk>& card_colours() {
  static const std::vector<Gbk> colours = split(kColourList, "|");
  return colours;
}

Gbk build_card(Context& ctx, const CardKind& kind, const Gbk& group, GbkView content) {
  const Gbk tail = setting(ctx, "基本配置", "卡片尾巴");
  const Gbk icon = setting(ctx, "基本配置", "尾巴图标");
  const Gbk closing = substitute_placeholders(kClosing, {{"【尾巴】", tail}, {"【图标】", icon}});

  Gbk text(content);
  replace_picture_links(kind, text);
  if (kind.image_codes) replace_image_codes(ctx, kind, text);
  text = tidy_line_breaks(text);
  if (kind.mentions) replace_mentions(ctx, group, text);

  Gbk xml(kHead);
  xml += replace_all(card_body(ctx, kind, text), "&", "&amp;");
  xml += closing;
  return xml;
}

}  // namespace hs
