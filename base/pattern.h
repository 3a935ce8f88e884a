// The pattern matcher: caseless, multi-line, global, "." not matching a line feed
// (PCRE2 in UTF mode). The GBK subject is matched as UTF-8 and results come back as
// GBK, so no trail byte can match an ASCII class. A rejected pattern gives no matches.
// Needs: nothing.
#pragma once
#include <vector>

#include "base/gbk.h"

namespace hs {

class Pattern {
 public:
  // Runs `pattern` over `subject`; returns whether it matched at least once.
  bool prepare(GbkView pattern, GbkView subject);
  const Gbk& pattern() const { return pattern_; }
  int match_count() const { return static_cast<int>(matches_.size()); }
  // 1-based; absent items give "".
  Gbk match_text(int i) const;
  Gbk sub_match_text(int i, int j) const;
  int sub_match_count() const;
  // The subject with every match replaced ("$1" refers to groups).
  Gbk replace(GbkView replacement) const;

 private:
  Gbk pattern_, subject_;
  struct Match {
    Gbk text;
    std::vector<Gbk> groups;
    size_t begin = 0, end = 0;
  };
  std::vector<Match> matches_;
  int groups_ = 0;
};

}  // namespace hs
