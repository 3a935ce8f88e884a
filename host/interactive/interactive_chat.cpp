#include "interactive/interactive_chat.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "library/card_reader.h"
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

void add_text(std::vector<ChatPiece>& out, std::string_view raw, const std::string& color = "") {
  std::string text = trim(raw);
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
  std::vector<ChatPiece> out;
  std::string loose;  // titles and text outside any summary, up to the next item
  auto flush_loose = [&] {
    add_text(out, loose);
    loose.clear();
  };
  for (const CardPiece& piece : read_card(xml).pieces) {
    switch (piece.kind) {
      case CardPiece::Title:
      case CardPiece::Loose:
        loose += piece.text;
        break;
      case CardPiece::Summary:
        flush_loose();
        add_text(out, piece.text, piece.color);
        break;
      case CardPiece::Picture:
        flush_loose();
        out.push_back({ChatPiece::Picture, piece.text, ""});
        break;
      case CardPiece::Item:
        flush_loose();
        break;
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
    row["uin"] =
        m.account.find_first_not_of("0123456789") == std::string::npos && !m.account.empty()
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
      e.pieces = {
          {ChatPiece::Text,
           u8(u8"语音消息（") + std::to_string(voice->second.bytes) + u8(u8" 字节 SILK）"), ""},
          {ChatPiece::Link, voice->second.path, ""}};
      return e;
    }
    e.kind = "text";
    for (auto& l : message_lines(with_mentions(content)))
      e.pieces.push_back({ChatPiece::Text, std::move(l), ""});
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
    if (const std::string brief = arg.text("brief"); !brief.empty())
      e.pieces.push_back({ChatPiece::Text, brief, ""});
    if (const std::string cover = arg.text("cover"); !cover.empty())
      e.pieces.push_back({ChatPiece::Picture, cover, ""});
    if (const std::string audio = arg.text("audio"); !audio.empty())
      e.pieces.push_back({ChatPiece::Link, audio, ""});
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

ChatEntry member_entry(int type, const std::string& group, const std::string& account,
                       const std::string& text) {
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
