// The chat model of the interactive mode: what the chat view shows of the host functions
// the plug-in calls. Each call line, as Message.DLL prints it, becomes a chat entry: a text
// message with its host line breaks as lines, a card as its summary lines and picture
// covers, a music share, a voice message as its saved SILK file, or a notice (kick, leave,
// output); queries (version, name card, picture link, member list) show nothing. Also the
// demo roster (groups, members, names, last words) that answers the host's queries, and
// the transcript line of every entry.
// Needs: nlohmann::json; every text here is UTF-8.
#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hs::host {

struct ChatPiece {
  enum Kind { Text, Picture, Link };
  Kind kind = Text;
  std::string text;   // the line, the picture's link, or the link
  std::string color;  // a card line's colour ("#FF1493"), else empty
  bool operator==(const ChatPiece&) const = default;
};

struct ChatEntry {
  enum From { Member, Robot, Host };
  From from = Robot;
  std::string kind;            // "text", "card", "music", "voice", "notice"
  int type = 2;                // 1 private, 2 group
  std::string group, account;  // the conversation; the sender (member) or addressee (robot)
  std::vector<ChatPiece> pieces;
  bool operator==(const ChatEntry&) const = default;
};

// The lines of a message text: split at the host line break "\\n" and at real line
// breaks; the text "a\\nb" gives {"a", "b"}. An empty text gives one empty line.
std::vector<std::string> message_lines(std::string_view text);

// The pieces of a card's XML: each <summary> as a text line with its colour, each
// <picture cover="..."> as a picture, loose text between items as text lines, in order.
// Tolerant: the cards pass "<" in texts through unescaped, and a broken card still shows
// what can be read; entities (&amp; &lt; &gt; &quot; &apos; &#N;) are decoded.
std::vector<ChatPiece> parse_card(std::string_view xml);

// The demo's people: groups and members with their names, and when each member last
// spoke in a group (seconds since 1970), for the host's name card and member list answers.
class Roster {
 public:
  struct Person {
    std::string account, name;
  };
  Roster(std::vector<Person> groups, std::vector<Person> members)
      : groups_(std::move(groups)), members_(std::move(members)) {}
  const std::vector<Person>& groups() const { return groups_; }
  const std::vector<Person>& members() const { return members_; }
  // The member's name; the account itself when the member is not in the roster.
  std::string name_of(std::string_view account) const;
  void spoke(const std::string& group, const std::string& account, int64_t when);
  // The host's member list text of a group: every roster member with the time of its
  // last words there (0: never), as {"mems":[{"last_speak_time":T,"nick":"...","uin":N},...]}.
  std::string member_list(const std::string& group) const;

 private:
  std::vector<Person> groups_, members_;
  std::map<std::pair<std::string, std::string>, int64_t> last_spoke_;
};

// A voice file the host saved for an uploaded SILK block.
struct VoiceFile {
  std::string path;
  int64_t bytes = 0;
};

// Turns the plug-in's host calls into chat entries.
class ChatTranslator {
 public:
  explicit ChatTranslator(const Roster& roster) : roster_(roster) {}
  // Registers the message code that Api_UploadVoice answered for a saved file, so that
  // the message sent with that code shows as the voice.
  void add_voice(const std::string& code, VoiceFile file) { voices_[code] = std::move(file); }
  // The entry of one call line ({"api": name, "args": [...]}); nullopt for queries and
  // for lines that are not calls.
  std::optional<ChatEntry> translate(const nlohmann::json& line) const;

 private:
  // Mention codes "[@N]" become "@" + the member's name.
  std::string with_mentions(std::string text) const;
  const Roster& roster_;
  std::map<std::string, VoiceFile> voices_;
};

// A member's own message as the chat shows it.
ChatEntry member_entry(int type, const std::string& group, const std::string& account,
                       const std::string& text);

// {"chat": {"from": "member"|"robot"|"host", "kind": ..., "type": ..., "group": ...,
//  "account": ..., "lines": [texts], "pictures": [links], "links": [links]}}
nlohmann::json transcript_line(const ChatEntry& entry);

}  // namespace hs::host
