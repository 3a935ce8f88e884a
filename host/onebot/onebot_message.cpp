#include "onebot/onebot_message.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <sstream>

#include "base/codepage.h"
#include "library/card_reader.h"

namespace hs::host::onebot {

namespace {

constexpr std::string_view kVoicePrefix = "[Voi=";
constexpr int64_t kMaxSpeakTime = 9999999999;  // ten digits: what the member pattern takes
// OneBot's member roles by the host's role code.
constexpr std::string_view kRoleNames[] = {"owner", "admin", "member"};

bool all_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "{8-4-4-4-12}" of the MD5 of `bytes`, upper-case hexadecimal.
std::string guid_of(std::string_view bytes) {
  const QByteArray hex =
      QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                               QCryptographicHash::Md5)
          .toHex()
          .toUpper();
  const std::string h = hex.toStdString();
  return "{" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
         h.substr(16, 4) + "-" + h.substr(20, 12) + "}";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string cq_unescape(std::string s) {
  s = replace_all(std::move(s), "&#91;", "[");
  s = replace_all(std::move(s), "&#93;", "]");
  s = replace_all(std::move(s), "&#44;", ",");
  return replace_all(std::move(s), "&amp;", "&");
}

std::string text_field(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

// Segments in the making: adjacent texts are joined.
class Segments {
 public:
  void text(std::string_view t) {
    if (t.empty()) return;
    if (!out_.empty() && out_.back()["type"] == "text")
      out_.back()["data"]["text"] = out_.back()["data"]["text"].get<std::string>() + std::string(t);
    else
      out_.push_back({{"type", "text"}, {"data", {{"text", std::string(t)}}}});
  }
  void add(const char* type, Json data) {
    out_.push_back({{"type", type}, {"data", std::move(data)}});
  }
  Json take() { return std::move(out_); }

 private:
  Json out_ = Json::array();
};

// The first "]" at or after `from` within `limit` bytes of the start, or npos: codes are
// short, so a long content with many stray markers is still read in linear time.
size_t closing_bracket(std::string_view s, size_t from, size_t limit) {
  const size_t at = s.substr(0, limit).find(']', from);
  return at;
}

constexpr size_t kMentionLimit = 24;  // "[@" + 18 digits + "]"
constexpr size_t kLinkLimit = 4096;   // "[" + link + "]"
constexpr size_t kCodeLimit = 64;     // "{GUID}.jpg", "[Voi={GUID}]"

bool is_link(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// The bytes an item of a bounded map holds.
size_t size_of(const std::string& s) { return s.size(); }
size_t size_of(const std::vector<uint8_t>& v) { return v.size(); }

// A link or file name the host may remember: short, and one line without tabs.
bool usable_reference(std::string_view s) {
  return !s.empty() && s.size() <= MediaCodes::kMaxReference &&
         s.find_first_of("\t\r\n") == std::string_view::npos;
}

// Whether a "<" followed by `rest` could open an XML tag, a comment or a declaration:
// anything but a space, a digit, "=" or the end. A "<" before another counts: the
// other's full-width form "＜" is a letter XML names may start with.
bool opens_tag(std::string_view rest) {
  if (rest.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(rest[0]);
  return !(std::isspace(c) || std::isdigit(c) || c == '=');
}

bool starts_with_caseless(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::string id_text(const Json& value) {
  std::string s;
  if (value.is_number_unsigned())
    s = std::to_string(value.get<uint64_t>());
  else if (value.is_number_integer())
    s = value.get<int64_t>() < 0 ? "" : std::to_string(value.get<int64_t>());
  else if (value.is_string())
    s = value.get<std::string>();
  return all_digits(s) && s.size() <= 18 ? s : "";
}

MediaCodes::MediaCodes(size_t max_images, size_t max_voices, size_t max_image_bytes)
    : max_images_(std::max<size_t>(1, max_images)),
      max_voices_(std::max<size_t>(1, max_voices)),
      max_image_bytes_(std::max<size_t>(kMaxReference, max_image_bytes)) {}

template <typename V>
void MediaCodes::Bounded<V>::put(const std::string& key, V value, size_t max, size_t max_bytes) {
  const size_t added = key.size() + size_of(value);
  auto it = items.find(key);
  if (it != items.end()) {
    bytes = bytes - key.size() - size_of(it->second) + added;
    it->second = std::move(value);
  } else {
    items.emplace(key, std::move(value));
    order.push_back(key);
    bytes += added;
  }
  while (order.size() > 1 && (order.size() > max || bytes > max_bytes)) {
    auto old = items.find(order.front());
    bytes -= old->first.size() + size_of(old->second);
    items.erase(old);
    order.pop_front();
  }
}

void MediaCodes::keep_in(Files& files, const std::filesystem::path& file) {
  files_ = &files;
  file_ = file;
  file_lines_ = 0;
  file_bytes_ = 0;
  std::string text;
  if (!files.read(file, text)) text.clear();  // a missing file holds no codes yet
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ++file_lines_;
    file_bytes_ += line.size() + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string code = line.substr(0, tab), link = line.substr(tab + 1);
    if (code.size() == 42 && code.starts_with("{") && code.ends_with("}.jpg") &&
        usable_reference(link))
      images_.put(code, link, max_images_, max_image_bytes_);
  }
}

void MediaCodes::append_line(const std::string& code, const std::string& link) {
  if (file_.empty()) return;
  file_bytes_ += code.size() + link.size() + 2;
  if (++file_lines_ > 2 * max_images_ || file_bytes_ > 2 * max_image_bytes_) {
    // Rewritten whole with the codes still known, in one step: a rewrite that could
    // not be written whole (a full disk) leaves the old file.
    std::string all;
    for (const std::string& c : images_.order) all += c + '\t' + images_.items.at(c) + '\n';
    if (!files_->replace(file_, all)) return;
    file_lines_ = images_.order.size();
    file_bytes_ = images_.bytes + images_.order.size() * 2;
    return;
  }
  // A line that could not be added is cut back; the code stays known for this run.
  if (!files_->append(file_, code + '\t' + link + '\n')) {
    --file_lines_;
    file_bytes_ -= code.size() + link.size() + 2;
  }
}

std::string MediaCodes::image_code(const std::string& file, const std::string& link) {
  const bool file_ok = usable_reference(file), link_ok = is_link(link) && usable_reference(link);
  if (!file_ok && !link_ok) return {};
  const std::string code = guid_of(file_ok ? file : link) + ".jpg";
  const std::string& known = link_ok ? link : file;
  // A reference holds no line break or tab, so the kept file stays one code a line.
  if (image_link(code) != known) {
    images_.put(code, known, max_images_, max_image_bytes_);
    append_line(code, known);
  }
  return code;
}

std::string MediaCodes::image_link(std::string_view code) const {
  auto it = images_.items.find(code);
  return it == images_.items.end() ? std::string() : it->second;
}

std::string MediaCodes::voice_code(const std::vector<uint8_t>& silk) {
  const std::string code =
      std::string(kVoicePrefix) +
      guid_of(std::string_view(reinterpret_cast<const char*>(silk.data()), silk.size())) + "]";
  voices_.put(code, silk, max_voices_);
  return code;
}

const std::vector<uint8_t>* MediaCodes::voice(std::string_view code) const {
  auto it = voices_.items.find(code);
  return it == voices_.items.end() ? nullptr : &it->second;
}

Json parse_cq_string(std::string_view s) {
  Json out = Json::array();
  std::string text;
  auto flush = [&] {
    if (text.empty()) return;
    out.push_back({{"type", "text"}, {"data", {{"text", cq_unescape(std::move(text))}}}});
    text.clear();
  };
  size_t i = 0;
  while (i < s.size()) {
    const size_t open = s.find("[CQ:", i);
    const size_t close = open == std::string_view::npos ? open : s.find(']', open);
    if (close == std::string_view::npos) {
      text += s.substr(i);
      break;
    }
    text += s.substr(i, open - i);
    flush();
    const std::string_view body = s.substr(open + 4, close - open - 4);
    const size_t comma = body.find(',');
    Json data = Json::object();
    for (size_t p = comma; p != std::string_view::npos;) {
      const size_t next = body.find(',', p + 1);
      const std::string_view pair = body.substr(
          p + 1, next == std::string_view::npos ? std::string_view::npos : next - p - 1);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos)
        data[std::string(pair.substr(0, eq))] = cq_unescape(std::string(pair.substr(eq + 1)));
      p = next;
    }
    out.push_back({{"type", std::string(body.substr(0, comma))}, {"data", std::move(data)}});
    i = close + 1;
  }
  flush();
  return out;
}

std::string neutralise_codes(std::string_view s) { return neutralise_typed(s, {}); }

std::string neutralise_typed(std::string_view s, const std::vector<Span>& real) {
  // What follows a "[" that the plug-in or the host reads as a code; the "}" of "}.jpg"
  // ends an image code.
  static constexpr std::string_view kAfterBracket[] = {"@", "http", "voi="};
  std::string out;
  out.reserve(s.size());
  auto code = real.begin();
  for (size_t i = 0; i < s.size(); ++i) {
    while (code != real.end() && code->end <= i) ++code;
    if (code != real.end() && code->begin <= i) {
      // A real code stays whole; what a member typed before it is read with it.
      out.append(s.substr(code->begin, code->end - code->begin));
      i = code->end - 1;
      continue;
    }
    const std::string_view rest = s.substr(i + 1);
    if (s[i] == '[' &&
        std::any_of(std::begin(kAfterBracket), std::end(kAfterBracket),
                    [&](std::string_view p) { return starts_with_caseless(rest, p); }))
      out += "\xEF\xBC\xBB";  // ［
    else if (s[i] == '}' && starts_with_caseless(rest, ".jpg"))
      out += "\xEF\xBD\x9D";  // ｝
    else if (s[i] == '<' && opens_tag(rest))
      out += "\xEF\xBC\x9C";  // ＜: a card is XML, and a line "<item" is taken into it whole
    else if (s[i] == '\0')
      out += "\xE2\x90\x80";  // ␀: a zero byte would end the text there
    else
      out += s[i];
  }
  return out;
}

Incoming incoming_message(const Json& message, MediaCodes& media, const std::string& self_id) {
  Incoming in;
  Json segments;
  if (message.is_string())
    segments = parse_cq_string(message.get_ref<const std::string&>());
  else if (message.is_array())
    segments = message;
  else if (message.is_object())
    segments = Json::array({message});
  else
    return in;
  // The text as the plug-in will read it, the real codes marked: a code typed across
  // segments (text, left-out segments, text again) is seen and neutralised whole.
  std::string utf8;
  std::vector<Span> real;
  auto add_code = [&](const std::string& code) {
    real.push_back({utf8.size(), utf8.size() + code.size()});
    utf8 += code;
  };
  bool after_reply = false, drop_space = false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Json& seg = segments[i];
    if (!seg.is_object()) continue;
    auto type = seg.find("type");
    auto data = seg.find("data");
    if (type == seg.end() || !type->is_string() || data == seg.end() || !data->is_object())
      continue;
    const std::string& t = type->get_ref<const std::string&>();
    const bool just_after_reply = after_reply;
    after_reply = false;
    if (t == "text") {
      std::string typed = text_field(*data, "text");
      if (drop_space && typed.starts_with(' ')) typed.erase(0, 1);
      utf8 += typed;
    } else if (t == "at") {
      const std::string qq = text_field(*data, "qq");
      if (just_after_reply && !self_id.empty() && qq == self_id) {
        drop_space = true;  // the implementation's at of the replied robot, and its space
        continue;
      }
      if (qq == "all" || (all_digits(qq) && qq.size() <= 18)) add_code("[@" + qq + "]");
    } else if (t == "image") {
      const std::string file = text_field(*data, "file"), url = text_field(*data, "url");
      const std::string code = media.image_code(file, url);
      if (!code.empty())
        add_code(code);
      else if (!file.empty() || !url.empty())
        ++in.too_long;
    } else if (t == "reply" && utf8.empty() && i == 0) {
      after_reply = true;  // the message replied to is no part of the text
    } else {
      ++in.left_out[t.substr(0, 32)];
    }
    drop_space = false;
  }
  in.text = utf8_to_gbk(neutralise_typed(utf8, real));
  return in;
}

Gbk incoming_text(const Json& message, MediaCodes& media) {
  return incoming_message(message, media).text;
}

Json outgoing_segments(GbkView content, const MediaCodes& media) {
  const std::string s = gbk_to_utf8(content);
  Segments out;
  std::string text;
  auto flush = [&] {
    out.text(text);
    text.clear();
  };
  size_t i = 0;
  while (i < s.size()) {
    const std::string_view rest = std::string_view(s).substr(i);
    if (rest.starts_with("\\n")) {
      text += '\n';
      i += 2;
      continue;
    }
    if (rest.starts_with("\r\n")) {
      text += '\n';
      i += 2;
      continue;
    }
    if (rest.starts_with("[@")) {
      const size_t close = closing_bracket(rest, 2, kMentionLimit);
      const std::string_view qq = close == std::string_view::npos ? "" : rest.substr(2, close - 2);
      if (qq == "all" || (all_digits(qq) && qq.size() <= 18)) {
        flush();
        out.add("at", {{"qq", std::string(qq)}});
        i += close + 1;
        continue;
      }
    }
    if (rest.starts_with("[http")) {
      const size_t close = closing_bracket(rest, 1, kLinkLimit);
      const std::string_view link =
          close == std::string_view::npos ? "" : rest.substr(1, close - 1);
      if (is_link(link) && link.find_first_of(" \t\r\n[") == std::string_view::npos) {
        flush();
        out.add("image", {{"file", std::string(link)}});
        i += close + 1;
        continue;
      }
    }
    if (rest.starts_with(kVoicePrefix)) {
      const size_t close = closing_bracket(rest, 1, kCodeLimit);
      const std::vector<uint8_t>* silk =
          close == std::string_view::npos ? nullptr : media.voice(rest.substr(0, close + 1));
      if (silk) {
        flush();
        const QByteArray b64 =
            QByteArray(reinterpret_cast<const char*>(silk->data()), qsizetype(silk->size()))
                .toBase64();
        out.add("record", {{"file", "base64://" + b64.toStdString()}});
        i += close + 1;
        continue;
      }
    }
    if (rest.starts_with("{")) {
      const size_t end = rest.substr(0, kCodeLimit).find("}.jpg");
      const std::string link =
          end == std::string_view::npos ? "" : media.image_link(rest.substr(0, end + 5));
      if (!link.empty()) {
        flush();
        out.add("image", {{"file", link}});
        i += end + 5;
        continue;
      }
    }
    text += s[i++];
  }
  flush();
  return out.take();
}

Json card_fallback(GbkView xml_gbk) {
  const Card card = read_card(gbk_to_utf8(xml_gbk));
  Segments out;
  bool line_open = false;
  auto line = [&](const std::string& t) {
    if (t.empty()) return;
    if (line_open) out.text("\n");
    out.text(t);
    line_open = true;
  };
  for (const CardPiece& piece : card.pieces) {
    if (piece.kind == CardPiece::Title || piece.kind == CardPiece::Summary) {
      if (!piece.closed) break;  // a card cut short: what follows is not read
      line(piece.text);
    } else if (piece.kind == CardPiece::Picture && is_link(piece.text)) {
      if (line_open) out.text("\n");
      out.add("image", {{"file", piece.text}});
      line_open = false;
    }
  }
  if (is_link(card.link)) line(card.link);
  return out.take();
}

Json music_segment(const Music& m) {
  const std::string audio = gbk_to_utf8(m.audio);
  const std::string link = m.link.empty() ? audio : gbk_to_utf8(m.link);
  return Json::array({{{"type", "music"},
                       {"data",
                        {{"type", "custom"},
                         {"url", link},
                         {"audio", audio},
                         {"title", gbk_to_utf8(m.title)},
                         {"content", gbk_to_utf8(m.singer)},
                         {"image", gbk_to_utf8(m.cover)}}}}});
}

Json music_fallback(const Music& m) {
  Segments out;
  std::string text = gbk_to_utf8(m.title);
  for (const Gbk& more : {m.singer, m.audio})
    if (!more.empty()) text += (text.empty() ? "" : "\n") + gbk_to_utf8(more);
  out.text(text);
  const std::string cover = gbk_to_utf8(m.cover);
  if (is_link(cover)) {
    if (!text.empty()) out.text("\n");
    out.add("image", {{"file", cover}});
  }
  return out.take();
}

Gbk member_list_text(const Json& members, int64_t epoch_shift) {
  using Ordered = nlohmann::ordered_json;
  Ordered mems = Ordered::array();
  if (members.is_array()) {
    for (const Json& m : members) {
      if (!m.is_object()) continue;
      const std::string uin = id_text(m.value("user_id", Json()));
      if (uin.empty()) continue;
      auto int_of = [&](const char* key) -> int64_t {
        auto it = m.find(key);
        return it != m.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
      };
      auto str_of = [&](const char* key) { return text_field(m, key); };
      // Times in the host's epoch, 0 where the implementation does not know them.
      auto host_time = [&](const char* key) {
        const int64_t t = int_of(key);
        return t <= 0 ? 0 : std::clamp<int64_t>(t + epoch_shift, 0, kMaxSpeakTime);
      };
      const std::string role = str_of("role");
      Ordered item = Ordered::object();
      item["card"] =
          neutralise_codes(str_of("card"));  // members chose these: they may reach answers
      // Before "uin": the member pattern reads them in this order, and reads the role
      // and the joining from between the two.
      item["last_speak_time"] = host_time("last_sent_time");
      item["join_time"] = host_time("join_time");
      item["nick"] = neutralise_codes(str_of("nickname"));
      // A role the implementation does not name is left out: the plug-in then knows none.
      const auto code = std::find(std::begin(kRoleNames), std::end(kRoleNames), role);
      if (code != std::end(kRoleNames)) item["role"] = code - std::begin(kRoleNames);
      item["uin"] = std::stoll(uin);
      mems.push_back(std::move(item));
    }
  }
  Ordered list = Ordered::object();
  list["ec"] = 0;
  list["mems"] = std::move(mems);
  return utf8_to_gbk(list.dump(-1, ' ', false, Ordered::error_handler_t::replace));
}

}  // namespace hs::host::onebot
