#include "library/card_reader.h"

#include <cctype>
#include <optional>

#include "base/codepage.h"

namespace hs::host {

namespace {

// A numeric entity's code point as UTF-8; none for zero, surrogates and beyond Unicode.
void append_code_point(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  append_utf8(out, static_cast<char32_t>(cp));
}

}  // namespace

std::string decode_entities(std::string_view s) {
  static const std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    if (semi != std::string_view::npos && semi - i <= 10) {
      const std::string_view name = s.substr(i + 1, semi - i - 1);
      bool done = false;
      for (const auto& [entity, ch] : kNamed)
        if (name == entity) {
          out += ch;
          done = true;
        }
      if (!done && name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string digits(name.substr(hex ? 2 : 1));
        if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF"
                                                            : "0123456789") == std::string::npos) {
          append_code_point(out, std::stoul(digits, nullptr, hex ? 16 : 10));
          done = true;
        }
      }
      if (done) {
        i = semi + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

namespace {

// The value of attribute `name` inside a tag's text (either quote), or nullopt.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    size_t p = at + name.size();
    while (p < tag.size() && tag[p] == ' ') ++p;
    if (!starts || p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && tag[p] == ' ') ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
    const size_t end = tag.find(tag[p], p + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return decode_entities(tag.substr(p + 1, end - p - 1));
  }
  return std::nullopt;
}

// The element name a tag begins with; empty when the "<" does not open a tag.
std::string tag_name(std::string_view tag) {
  if (tag.empty() ||
      !(std::isalpha(static_cast<unsigned char>(tag[0])) || tag[0] == '/' || tag[0] == '?'))
    return "";
  size_t n = 0;
  while (n < tag.size() &&
         (std::isalnum(static_cast<unsigned char>(tag[n])) || tag[n] == '/' || tag[n] == '?'))
    ++n;
  return std::string(tag.substr(0, n));
}

// The text of the element whose opening tag ends at `pos` up to its closing tag `closing`,
// and where reading goes on.
CardPiece element(CardPiece::Kind kind, std::string_view body, size_t pos, std::string_view closing,
                  size_t& next) {
  CardPiece piece{kind, "", "", true};
  const size_t end = body.find(closing, pos);
  piece.closed = end != std::string_view::npos;
  piece.text = decode_entities(body.substr(pos, piece.closed ? end - pos : std::string_view::npos));
  next = piece.closed ? end + closing.size() : body.size();
  return piece;
}

}  // namespace

Card read_card(std::string_view xml) {
  Card card;
  std::string_view body = xml;
  if (const size_t msg = xml.find("<msg"); msg != std::string_view::npos) {
    const size_t open_end = xml.find('>', msg);
    if (const auto url = attribute(
            xml.substr(msg, open_end == std::string_view::npos ? open_end : open_end - msg), "url"))
      card.link = *url;
    body = open_end == std::string_view::npos ? std::string_view() : xml.substr(open_end + 1);
  }
  if (const size_t close = body.rfind("</msg>"); close != std::string_view::npos)
    body = body.substr(0, close);

  size_t pos = 0;
  std::string loose;  // raw text outside any element, up to the next piece
  auto add = [&](CardPiece piece) {
    if (!loose.empty()) card.pieces.push_back({CardPiece::Loose, decode_entities(loose), "", true});
    loose.clear();
    card.pieces.push_back(std::move(piece));
  };
  while (pos < body.size()) {
    const size_t lt = body.find('<', pos);
    if (lt == std::string_view::npos) {
      loose += body.substr(pos);
      break;
    }
    loose += body.substr(pos, lt - pos);
    const std::string name = tag_name(body.substr(lt + 1));
    const size_t gt = name.empty() ? std::string_view::npos : body.find('>', lt);
    if (gt == std::string_view::npos) {  // a "<" of the text itself
      loose += '<';
      pos = lt + 1;
      continue;
    }
    const std::string_view tag = body.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    if (name == "summary" || name == "title") {
      const bool summary = name == "summary";
      CardPiece piece = element(summary ? CardPiece::Summary : CardPiece::Title, body, pos,
                                summary ? "</summary>" : "</title>", pos);
      if (summary) piece.color = attribute(tag, "color").value_or("");
      add(std::move(piece));
    } else if (name == "picture") {
      // A picture without a cover shows nothing but still ends the loose text before it.
      if (auto cover = attribute(tag, "cover"))
        add({CardPiece::Picture, *cover, "", true});
      else
        add({CardPiece::Item, "", "", true});
    } else if (name == "item" || name == "/item") {
      add({CardPiece::Item, "", "", true});
    }
  }
  if (!loose.empty()) card.pieces.push_back({CardPiece::Loose, decode_entities(loose), "", true});
  return card;
}

}  // namespace hs::host
