// Messages between a OneBot v11 implementation and the host's codes. Incoming: a
// message (segment array, one segment, or CQ-code string) becomes the plug-in's GBK
// text, mentions as "[@" + qq + "]", images as "{GUID}.jpg" (the GUID remembered with
// the image's link or file), text with whatever would read as a code neutralised. Outgoing: a
// content becomes segments (mention codes to at, "\\n" to line breaks, "[http…]" and known image
// codes to images, a voice code to a record with the SILK data). Also: the text-and-pictures form
// of a refused card, the music share segment, and the member list text the plug-in's member pattern
// reads. Needs: the GBK conversions of the frame, Qt Core (MD5, base64).
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/gbk.h"

namespace hs::host::onebot {

using Json = nlohmann::json;

// The images and voices the host has given codes to, each kind bounded (the oldest
// code is forgotten first).
class MediaCodes {
 public:
  static constexpr size_t kMaxReference = 4096;  // longest image link or file name kept

  explicit MediaCodes(size_t max_images = 4096, size_t max_voices = 16,
                      size_t max_image_bytes = 4 << 20);
  // Keeps the image codes in `file` too (one "code<TAB>link" line each), so that codes the
  // plug-in stored (the meme library) still find their pictures after a restart: reads
  // what it holds now, appends every new code, and rewrites it when it has grown to
  // twice the bound in lines or bytes (in one step: a rewrite that fails leaves the old file).
  void keep_in(Files& files, const std::filesystem::path& file);
  // "{GUID}.jpg" for an image; the same file name (or, without one, link) always gives
  // the same code, remembered with the link (or, without one, the file name). "" when
  // neither is usable (empty, too long, or holding a line break or tab).
  std::string image_code(const std::string& file, const std::string& link);
  // The link (or file name) of an image code, "" when unknown.
  std::string image_link(std::string_view code) const;
  // "[Voi={GUID}]" for SILK data.
  std::string voice_code(const std::vector<uint8_t>& silk);
  // The SILK data of a voice code; null when unknown.
  const std::vector<uint8_t>* voice(std::string_view code) const;

 private:
  template <typename V>
  struct Bounded {
    std::map<std::string, V, std::less<>> items;
    std::deque<std::string> order;
    size_t bytes = 0;
    void put(const std::string& key, V value, size_t max, size_t max_bytes = SIZE_MAX);
  };
  void append_line(const std::string& code, const std::string& link);

  size_t max_images_, max_voices_, max_image_bytes_;
  Files* files_ = nullptr;
  std::filesystem::path file_;
  size_t file_lines_ = 0;
  size_t file_bytes_ = 0;
  Bounded<std::string> images_;
  Bounded<std::vector<uint8_t>> voices_;
};

// A CQ-code string as segments: "[CQ:type,key=value,…]" codes and the text between
// them, with the &amp; &#91; &#93; &#44; escapes undone. A "[CQ:" without "]" is text.
Json parse_cq_string(std::string_view utf8);

// Text a member typed, with every opening of a code the plug-in or the host reads
// ("[@", "[http", "[Voi=" and the "}" of "}.jpg", letters in any case, and a "<" that
// could open a tag of a card: one not before a space, a digit, "=" or the end) turned
// into its full-width form ("［", "｝", "＜"): still
// readable, never a mention, image, voice or card. A zero byte, which would end the
// text there, becomes "␀" ("?" in GBK).
std::string neutralise_codes(std::string_view utf8);
// The same over a whole message: the bytes [begin, end) of each span in `real` (in
// order, apart) are codes of real segments, kept as they are; every other byte was
// typed, and is read with whatever follows it, real codes included.
struct Span {
  size_t begin = 0, end = 0;
};
std::string neutralise_typed(std::string_view utf8, const std::vector<Span>& real);

// An incoming message as the plug-in sees it.
struct Incoming {
  Gbk text;
  std::map<std::string, int> left_out;  // segments without a code, by type
  int too_long = 0;                     // images whose link and file were too long
};
// The segments are joined first and the typed text neutralised over the whole, so no
// sequence of segments spells a code; only real segments give codes. A leading reply segment is
// dropped, and with it an at of `self_id` right after it (and that at's space).
Incoming incoming_message(const Json& message, MediaCodes& media, const std::string& self_id = "");
// The text alone.
Gbk incoming_text(const Json& message, MediaCodes& media);

// An outgoing content (GBK) as a segment array; empty when nothing is left to send.
Json outgoing_segments(GbkView content, const MediaCodes& media);

// A card the implementation refused, as text and pictures: its titles and summaries
// one per line, its picture covers as images, its link (url of <msg>) last.
Json card_fallback(GbkView xml);

// The music share as a custom music segment, and as text and a cover for a refusal.
struct Music {
  Gbk title, singer, audio, cover, link;
};
Json music_segment(const Music& music);
Json music_fallback(const Music& music);

// The member list text: {"ec":0,"mems":[{"card":…,"last_speak_time":…,"join_time":…,
// "nick":…,"role":…,"uin":…},…]} on one line, GBK; role 0 owner, 1 admin, 2 member.
// last_speak_time and join_time count from the host's epoch: last_sent_time and
// join_time + `epoch_shift` (0 for a member who never spoke, or an unknown joining),
// held within ten digits. Members without a numeric user_id are left out.
Gbk member_list_text(const Json& members, int64_t epoch_shift);

// A decimal account or group number of 1 to 18 digits, from a JSON number or text;
// "" when it is neither.
std::string id_text(const Json& value);

}  // namespace hs::host::onebot
