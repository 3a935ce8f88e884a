#include "base/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "base/codepage.h"
#include "base/codepage_detail.h"

namespace hs {
namespace {

// Bounds on the work one execution may do, so a pathological pattern ends with
// the matches found so far instead of holding the thread.
constexpr uint32_t kMatchLimit = 5'000'000;
constexpr size_t kMaxMatches = 1'000'000;

struct CodeDeleter {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct ContextDeleter {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct DataDeleter {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};

std::unique_ptr<pcre2_code, CodeDeleter> compile(const std::string& utf8_pattern) {
  std::unique_ptr<pcre2_compile_context, ContextDeleter> cctx(
      pcre2_compile_context_create(nullptr));
  if (!cctx) return nullptr;
  pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  const uint32_t options =
      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_CASELESS | PCRE2_MULTILINE | PCRE2_ALT_BSUX;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8_pattern.data()),
                                   utf8_pattern.size(), options, &error, &error_offset, cctx.get());
  if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
  return std::unique_ptr<pcre2_code, CodeDeleter>(code);
}

// Length of the UTF-8 character starting at `pos` (1 for a stray byte).
size_t utf8_char_length(const std::string& s, size_t pos) {
  size_t n = 1;
  while (pos + n < s.size() && (static_cast<unsigned char>(s[pos + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

bool Pattern::prepare(GbkView pattern, GbkView subject) {
  pattern_.assign(pattern);
  subject_.assign(subject);
  matches_.clear();
  groups_ = 0;

  auto code = compile(gbk_to_utf8(pattern));
  if (!code) return false;
  uint32_t capture_count = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);

  std::vector<uint32_t> offsets;  // UTF-8 byte -> GBK byte of the same character
  const std::string utf8 = detail::gbk_to_utf8_mapped(subject_, &offsets);
  auto gbk_at = [&](PCRE2_SIZE utf8_offset) { return static_cast<size_t>(offsets[utf8_offset]); };

  std::unique_ptr<pcre2_match_data, DataDeleter> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> mctx(
      pcre2_match_context_create(nullptr));
  if (!data || !mctx) return false;
  pcre2_set_match_limit(mctx.get(), kMatchLimit);

  PCRE2_SIZE start = 0;
  while (start <= utf8.size() && matches_.size() < kMaxMatches) {
    int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), start,
                         0, data.get(), mctx.get());
    if (rc <= 0) break;  // no match, or an error such as the match limit
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    Match m;
    m.begin = gbk_at(ov[0]);
    m.end = gbk_at(ov[1]);
    m.text = subject_.substr(m.begin, m.end - m.begin);
    for (uint32_t g = 1; g <= capture_count; ++g) {
      if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET) {
        size_t b = gbk_at(ov[2 * g]), e = gbk_at(ov[2 * g + 1]);
        m.groups.push_back(e > b ? subject_.substr(b, e - b) : Gbk());
      } else {
        m.groups.emplace_back();
      }
    }
    matches_.push_back(std::move(m));
    // After an empty match the next attempt starts one character further on.
    if (ov[1] == ov[0]) {
      if (ov[1] >= utf8.size()) break;
      start = ov[1] + utf8_char_length(utf8, ov[1]);
    } else {
      start = ov[1];
    }
  }
  if (!matches_.empty()) groups_ = static_cast<int>(capture_count);
  return !matches_.empty();
}

Gbk Pattern::match_text(int i) const {
  if (i < 1 || i > match_count()) return {};
  return matches_[i - 1].text;
}

Gbk Pattern::sub_match_text(int i, int j) const {
  if (i < 1 || i > match_count()) return {};
  const auto& groups = matches_[i - 1].groups;
  if (j < 1 || j > static_cast<int>(groups.size())) return {};
  return groups[j - 1];
}

int Pattern::sub_match_count() const { return groups_; }

Gbk Pattern::replace(GbkView replacement) const {
  Gbk out;
  size_t copied = 0;
  const int groups = groups_;
  for (const Match& m : matches_) {
    out.append(subject_, copied, m.begin - copied);
    // "$" sequences of the script engine: $$, $&, $`, $', $n and $nn. "$" is below
    // every GBK trail byte, so the scan cannot split a character.
    for (size_t k = 0; k < replacement.size(); ++k) {
      char c = replacement[k];
      if (c != '$' || k + 1 >= replacement.size()) {
        out += c;
        continue;
      }
      char n = replacement[k + 1];
      auto digit = [](char d) { return d >= '0' && d <= '9'; };
      if (n == '$') {
        out += '$';
        ++k;
      } else if (n == '&') {
        out += m.text;
        ++k;
      } else if (n == '`') {
        out.append(subject_, 0, m.begin);
        ++k;
      } else if (n == '\'') {
        out.append(subject_, m.end, Gbk::npos);
        ++k;
      } else if (digit(n)) {
        int one = n - '0';
        int two = (k + 2 < replacement.size() && digit(replacement[k + 2]))
                      ? one * 10 + (replacement[k + 2] - '0')
                      : -1;
        if (two >= 1 && two <= groups) {
          out += m.groups[two - 1];
          k += 2;
        } else if (one >= 1 && one <= groups) {
          out += m.groups[one - 1];
          k += 1;
        } else
          out += c;
      } else {
        out += c;
      }
    }
    copied = m.end;
  }
  out.append(subject_, copied, Gbk::npos);
  return out;
}

}  // namespace hs
