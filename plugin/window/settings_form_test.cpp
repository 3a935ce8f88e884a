#include "window/settings_form.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace hs {
namespace {

TEST(SettingsForm, StoredLineBreaksAndEditBoxLinesConvertBothWays) {
  struct Case {
    const char* stored;
    QString shown;
  };
  const Case kCases[] = {
      {"", u""_s},
      {"一行", u"一行"_s},
      {"第一行\\n第二行\\n第三行", u"第一行\n第二行\n第三行"_s},
      {"\\n\\n", u"\n\n"_s},
      {"结尾\\n", u"结尾\n"_s},
      // GBK 0x81 0x5C is one character: its trail byte is no backslash.
      {"\x81\x5Cn", QString(QChar(0x4E57)) + u"n"_s},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(stored_to_multiline(c.stored), c.shown) << c.stored;
    EXPECT_EQ(multiline_to_stored(c.shown), c.stored) << c.stored;
  }
  // A pasted CR LF is one line break.
  EXPECT_EQ(multiline_to_stored(u"甲\r\n乙"_s), "甲\\n乙");
  EXPECT_EQ(crlf_to_qt("甲\r\n乙"), u"甲\n乙"_s);
}

TEST(SettingsForm, EveryFieldIsLoadedAndSavedByExactlyOnePage) {
  auto basic = basic_save_fields();
  auto grants = grant_save_fields();
  ASSERT_EQ(loaded_fields().size(), basic.size() + grants.size());
  for (const SettingField* f : loaded_fields()) {
    int saved = 0;
    for (const SettingField* b : basic) saved += b == f;
    for (const SettingField* g : grants) saved += g == f;
    EXPECT_EQ(saved, 1) << f->key;
  }
}

}  // namespace
}  // namespace hs
