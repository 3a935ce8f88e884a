// The two settings pages of the control window as data: which control shows which
// key of config.ini and how its value is converted, in the order the window loads
// them and in the orders its two "保存" buttons write them. Plus the conversions
// between stored texts (GBK, line breaks as "\\n") and Qt texts.
// Needs: Context (config.ini); the controls, found by object name under a root widget.
#pragma once
#include <span>
#include <string_view>

#include <QString>

#include "base/gbk.h"
#include "frame/context.h"

class QWidget;

namespace hs {

enum class FieldKind {
  Line,   // QLineEdit: the text as it stands
  Combo,  // editable QComboBox: its text (may be a text that is not one of the items)
  Multi,  // QPlainTextEdit: "\\n" shown as line breaks, line breaks stored as "\\n"
  Radio,  // QRadioButton: selected when the value is on_word; saves on_word / off_word
  Check,  // QCheckBox: ticked when the value is on_word; saves on_word / off_word
};

struct SettingField {
  std::u16string_view control;  // object name of the control
  const char* section;          // GBK
  const char* key;              // GBK
  FieldKind kind;
  const char* on_word = "";
  const char* off_word = "";
};

// Load order (every field of both pages).
std::span<const SettingField* const> loaded_fields();
// Write orders of "保存" on page 1 (基本配置) and on page 2 (授权配置).
std::span<const SettingField* const> basic_save_fields();
std::span<const SettingField* const> grant_save_fields();

// Fills the controls under `root` from config.ini.
void load_fields(Context& ctx, QWidget* root, std::span<const SettingField* const> fields);
// Writes the controls' values to config.ini, in the order given, as typed; whether
// every one was saved (it stops at the first that was not).
bool save_fields(Context& ctx, QWidget* root, std::span<const SettingField* const> fields);

// GBK text to Qt text and back; no line-break conversion.
QString to_qt(GbkView gbk);
Gbk from_qt(const QString& text);
// A stored multi-line text (breaks as "\\n") for an edit box, and back. Works on
// characters, so a GBK trail byte 0x5C never counts as a backslash.
QString stored_to_multiline(GbkView stored);
Gbk multiline_to_stored(const QString& text);
// A GBK text with CR LF line breaks (the announcement), for a Qt box.
QString crlf_to_qt(GbkView gbk);
// A caption written with CR LF, for a Qt label.
QString crlf_caption(std::u16string_view text);

}  // namespace hs
