#include "interactive/interactive_chat.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "library/host_functions.h"

using nlohmann::json;

namespace hs::host {

namespace {

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return "";
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

void append_utf8(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the XML entities; an unknown or unterminated one stays as it is.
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
        if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                   std::string::npos) {
          append_utf8(out, std::stoul(digits, nullptr, hex ? 16 : 10));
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
  if (tag.empty() || !(std::isalpha(static_cast<unsigned char>(tag[0])) || tag[0] == '/' || tag[0] == '?'))
    return "";
  size_t n = 0;
  while (n < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[n])) || tag[n] == '/' || tag[n] == '?'))
    ++n;
  return std::string(tag.substr(0, n));
}

void add_text(std::vector<ChatPiece>& out, std::string_view raw, const std::string& color = "") {
  std::string text = trim(decode_entities(raw));
  if (!text.empty()) out.push_back({ChatPiece::Text, std::move(text), color});
}

// The arguments of one call line, read by their names in the host's table (a missing or
// mistyped one reads as empty / 0).
struct LineArgs {
  const HostFunction& function;
  const json& args;
  const json* at(std::string_view name) const {
    const auto i = argument_index(function, name);
    return i && *i < args.size() ? &args[*i] : nullptr;
  }
  std::string text(std::string_view name) const {
    const json* v = at(name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }
  int number(std::string_view name) const {
    const json* v = at(name);
    return v && v->is_number_integer() ? v->get<int>() : 0;
  }
};

ChatEntry notice(std::string text) {
  ChatEntry e;
  e.from = ChatEntry::Host;
  e.kind = "notice";
  e.pieces = {{ChatPiece::Text, std::move(text), ""}};
  return e;
}

}  // namespace

std::vector<std::string> message_lines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      lines.emplace_back();
      ++i;
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.emplace_back();
      ++i;
    } else if (text[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

std::vector<ChatPiece> parse_card(std::string_view xml) {
  // The body: what lies between the <msg ...> tag and </msg> (the whole text without them).
  std::string_view body = xml;
  if (const size_t msg = xml.find("<msg"); msg != std::string_view::npos) {
    const size_t open_end = xml.find('>', msg);
    body = open_end == std::string_view::npos ? std::string_view() : xml.substr(open_end + 1);
  }
  if (const size_t close = body.rfind("</msg>"); close != std::string_view::npos) body = body.substr(0, close);

  std::vector<ChatPiece> out;
  size_t pos = 0;
  std::string loose;  // text outside any summary, up to the next item
  auto flush_loose = [&] {
    add_text(out, loose);
    loose.clear();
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
    if (name == "summary") {
      flush_loose();
      const size_t end = body.find("</summary>", pos);
      const std::string_view text = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      add_text(out, text, attribute(tag, "color").value_or(""));
      pos = end == std::string_view::npos ? body.size() : end + 10;
    } else if (name == "picture") {
      flush_loose();
      if (auto cover = attribute(tag, "cover")) out.push_back({ChatPiece::Picture, *cover, ""});
    } else if (name == "item" || name == "/item") {
      flush_loose();
    }
  }
  flush_loose();
  return out;
}

std::string Roster::name_of(std::string_view account) const {
  for (const auto& m : members_)
    if (m.account == account) return m.name;
  return std::string(account);
}

void Roster::spoke(const std::string& group, const std::string& account, int64_t when) {
  last_spoke_[{group, account}] = when;
}

std::string Roster::member_list(const std::string& group) const {
  json mems = json::array();
  for (const auto& m : members_) {
    auto it = last_spoke_.find({group, m.account});
    json row = json::object();
    row["last_speak_time"] = it == last_spoke_.end() ? 0 : it->second;
    row["nick"] = m.name;
    // uin last: the plug-in's member pattern reads it just before the closing brace.
    row["uin"] = m.account.find_first_not_of("0123456789") == std::string::npos && !m.account.empty()
                     ? json(std::stoll(m.account))
                     : json(m.account);
    mems.push_back(std::move(row));
  }
  // nlohmann's objects keep their keys sorted: last_speak_time, nick, uin.
  return json{{"mems", mems}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ChatTranslator::with_mentions(std::string text) const {
  for (size_t at = text.find("[@"); at != std::string::npos; at = text.find("[@", at + 1)) {
    const size_t end = text.find(']', at + 2);
    if (end == std::string::npos) break;
    const std::string account = text.substr(at + 2, end - at - 2);
    if (account.empty() || account.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string mention = "@" + roster_.name_of(account);
    text.replace(at, end - at + 1, mention);
    at += mention.size() - 1;
  }
  return text;
}

std::optional<ChatEntry> ChatTranslator::translate(const json& line) const {
  if (!line.is_object() || !line.contains("api") || !line["api"].is_string()) return std::nullopt;
  const auto id = find_host_function(line["api"].get<std::string>());
  if (!id) return std::nullopt;
  const json args = line.contains("args") && line["args"].is_array() ? line["args"] : json::array();
  const LineArgs arg{host_function(*id), args};
  ChatEntry e;
  e.from = ChatEntry::Robot;
  if (*id == HostFunctionId::SendMsg) {
    e.type = arg.number("type");
    e.group = arg.text("group");
    e.account = arg.text("account");
    const std::string content = arg.text("content");
    if (auto voice = voices_.find(content); voice != voices_.end()) {
      e.kind = "voice";
      e.pieces = {{ChatPiece::Text, u8(u8"语音消息（") + std::to_string(voice->second.bytes) + u8(u8" 字节 SILK）"), ""},
                  {ChatPiece::Link, voice->second.path, ""}};
      return e;
    }
    e.kind = "text";
    for (auto& l : message_lines(with_mentions(content))) e.pieces.push_back({ChatPiece::Text, std::move(l), ""});
    return e;
  }
  if (*id == HostFunctionId::SendObjectMsg) {
    e.type = arg.number("type");
    e.group = arg.text("group");
    e.account = arg.text("account");
    e.kind = "card";
    e.pieces = parse_card(arg.text("xml"));
    return e;
  }
  if (*id == HostFunctionId::SendMusic) {
    e.type = arg.number("type");
    e.group = arg.text("group");
    e.account = arg.text("account");
    e.kind = "music";
    const std::string title = arg.text("title"), singer = arg.text("singer");
    e.pieces.push_back({ChatPiece::Text, singer.empty() ? title : title + " - " + singer, ""});
    if (const std::string brief = arg.text("brief"); !brief.empty()) e.pieces.push_back({ChatPiece::Text, brief, ""});
    if (const std::string cover = arg.text("cover"); !cover.empty()) e.pieces.push_back({ChatPiece::Picture, cover, ""});
    if (const std::string audio = arg.text("audio"); !audio.empty()) e.pieces.push_back({ChatPiece::Link, audio, ""});
    if (const std::string source = arg.text("source_name"); !source.empty())
      e.pieces.push_back({ChatPiece::Text, u8(u8"来源：") + source, ""});
    return e;
  }
  if (*id == HostFunctionId::Kick) {
    e = notice(u8(u8"踢出群成员 ") + arg.text("account"));
    e.group = arg.text("group");
    return e;
  }
  if (*id == HostFunctionId::QuitGroup) {
    e = notice(u8(u8"机器人退出了本群"));
    e.group = arg.text("group");
    return e;
  }
  if (*id == HostFunctionId::OutPut) return notice(u8(u8"插件输出：") + arg.text("text"));
  return std::nullopt;
}

ChatEntry member_entry(int type, const std::string& group, const std::string& account, const std::string& text) {
  ChatEntry e;
  e.from = ChatEntry::Member;
  e.kind = "text";
  e.type = type;
  e.group = group;
  e.account = account;
  for (auto& l : message_lines(text)) e.pieces.push_back({ChatPiece::Text, std::move(l), ""});
  return e;
}

json transcript_line(const ChatEntry& entry) {
  static const char* const kFrom[] = {"member", "robot", "host"};
  json lines = json::array(), pictures = json::array(), links = json::array();
  for (const auto& p : entry.pieces) {
    if (p.kind == ChatPiece::Text) lines.push_back(p.text);
    if (p.kind == ChatPiece::Picture) pictures.push_back(p.text);
    if (p.kind == ChatPiece::Link) links.push_back(p.text);
  }
  json chat = json::object();
  chat["from"] = kFrom[entry.from];
  chat["kind"] = entry.kind;
  chat["type"] = entry.type;
  chat["group"] = entry.group;
  chat["account"] = entry.account;
  chat["lines"] = std::move(lines);
  chat["pictures"] = std::move(pictures);
  chat["links"] = std::move(links);
  return json{{"chat", std::move(chat)}};
}

}  // namespace hs::host
