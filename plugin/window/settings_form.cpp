#include "window/settings_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QWidget>

#include "base/codepage.h"
#include "frame/config.h"

using namespace Qt::Literals::StringLiterals;

namespace hs {
namespace {

constexpr SettingField kRobot{u"编辑框1", "基本配置", "机器人QQ", FieldKind::Line};
constexpr SettingField kMasters{u"编辑框2", "基本配置", "主人QQ", FieldKind::Line};
constexpr SettingField kReplyMode{u"组合框1", "基本配置", "回复方式", FieldKind::Combo};
constexpr SettingField kCardTail{u"编辑框10", "基本配置", "卡片尾巴", FieldKind::Line};
constexpr SettingField kTailIcon{u"编辑框11", "基本配置", "尾巴图标", FieldKind::Line};
constexpr SettingField kAutoDays{u"编辑框3", "授权配置", "自动授权天数", FieldKind::Line};
constexpr SettingField kHoursBefore{u"编辑框4", "授权配置", "授权到期前", FieldKind::Line};
constexpr SettingField kExpiryAction{u"组合框2", "授权配置", "授权到期将", FieldKind::Combo};
constexpr SettingField kEntryNotice{u"编辑框5", "授权配置", "机器人进群提示", FieldKind::Multi};
constexpr SettingField kReminder{u"编辑框6", "授权配置", "授权欲到期提示", FieldKind::Multi};
constexpr SettingField kExpiryNotice{u"编辑框7", "授权配置", "授权到期提示", FieldKind::Multi};
constexpr SettingField kGrantMaster{u"编辑框8", "授权配置", "主人", FieldKind::Line};
constexpr SettingField kFreeGrants{u"编辑框9", "授权配置", "免费授权次数", FieldKind::Line};
constexpr SettingField kAcceptInvite{u"单选框1",       "授权配置", "被邀请进群",
                                     FieldKind::Radio, "同意",     "拒绝"};
constexpr SettingField kNotify{u"选择框1", "授权配置", "通知", FieldKind::Check, "真", "假"};

constexpr const SettingField* kLoadOrder[] = {
    &kRobot,        &kMasters,     &kReplyMode,    &kCardTail,     &kTailIcon,
    &kAutoDays,     &kHoursBefore, &kExpiryAction, &kEntryNotice,  &kReminder,
    &kExpiryNotice, &kGrantMaster, &kFreeGrants,   &kAcceptInvite, &kNotify,
};
constexpr const SettingField* kBasicSave[] = {&kRobot, &kMasters, &kReplyMode, &kCardTail,
                                              &kTailIcon};
constexpr const SettingField* kGrantSave[] = {
    &kAutoDays,     &kHoursBefore, &kExpiryAction, &kGrantMaster, &kFreeGrants,
    &kAcceptInvite, &kNotify,      &kEntryNotice,  &kReminder,    &kExpiryNotice,
};

QString name_of(const SettingField& f) {
  return QString::fromUtf16(f.control.data(), f.control.size());
}

void set_combo_text(QComboBox* box, const QString& text) {
  int index = box->findText(text);
  if (index >= 0) box->setCurrentIndex(index);
  box->setEditText(text);
}

void load_field(Context& ctx, QWidget* root, const SettingField& f) {
  Gbk value = setting(ctx, f.section, f.key);
  QString name = name_of(f);
  switch (f.kind) {
    case FieldKind::Line:
      if (auto* w = root->findChild<QLineEdit*>(name)) w->setText(to_qt(value));
      break;
    case FieldKind::Combo:
      if (auto* w = root->findChild<QComboBox*>(name)) set_combo_text(w, to_qt(value));
      break;
    case FieldKind::Multi:
      if (auto* w = root->findChild<QPlainTextEdit*>(name))
        w->setPlainText(stored_to_multiline(value));
      break;
    case FieldKind::Radio:
      if (auto* w = root->findChild<QRadioButton*>(name)) w->setChecked(value == f.on_word);
      break;
    case FieldKind::Check:
      if (auto* w = root->findChild<QCheckBox*>(name)) w->setChecked(value == f.on_word);
      break;
  }
}

// The value a control holds, as it is stored; empty when the control is missing.
Gbk field_value(QWidget* root, const SettingField& f) {
  QString name = name_of(f);
  switch (f.kind) {
    case FieldKind::Line:
      if (auto* w = root->findChild<QLineEdit*>(name)) return from_qt(w->text());
      break;
    case FieldKind::Combo:
      if (auto* w = root->findChild<QComboBox*>(name)) return from_qt(w->currentText());
      break;
    case FieldKind::Multi:
      if (auto* w = root->findChild<QPlainTextEdit*>(name))
        return multiline_to_stored(w->toPlainText());
      break;
    case FieldKind::Radio:
      if (auto* w = root->findChild<QRadioButton*>(name))
        return w->isChecked() ? f.on_word : f.off_word;
      break;
    case FieldKind::Check:
      if (auto* w = root->findChild<QCheckBox*>(name))
        return w->isChecked() ? f.on_word : f.off_word;
      break;
  }
  return {};
}

}  // namespace

std::span<const SettingField* const> loaded_fields() { return kLoadOrder; }
std::span<const SettingField* const> basic_save_fields() { return kBasicSave; }
std::span<const SettingField* const> grant_save_fields() { return kGrantSave; }

void load_fields(Context& ctx, QWidget* root, std::span<const SettingField* const> fields) {
  for (const SettingField* f : fields) load_field(ctx, root, *f);
}

bool save_fields(Context& ctx, QWidget* root, std::span<const SettingField* const> fields) {
  // Stops at the first field that cannot be saved: the disk refuses the rest too.
  for (const SettingField* f : fields)
    if (!set_setting(ctx, f->section, f->key, field_value(root, *f))) return false;
  return true;
}

QString to_qt(GbkView gbk) {
  std::u16string u = gbk_to_utf16(gbk);
  return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

Gbk from_qt(const QString& text) {
  return utf16_to_gbk(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                          static_cast<size_t>(text.size())));
}

QString stored_to_multiline(GbkView stored) {
  QString text = to_qt(stored);
  text.replace(u"\\n"_s, u"\n"_s);
  return text;
}

Gbk multiline_to_stored(const QString& text) {
  QString t = text;
  t.replace(u"\r\n"_s, u"\n"_s);
  t.replace(u"\n"_s, u"\\n"_s);
  return from_qt(t);
}

QString crlf_to_qt(GbkView gbk) {
  QString text = to_qt(gbk);
  text.replace(u"\r\n"_s, u"\n"_s);
  return text;
}

QString crlf_caption(std::u16string_view text) {
  QString t = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  t.replace(u"\r\n"_s, u"\n"_s);
  return t;
}

}  // namespace hs
