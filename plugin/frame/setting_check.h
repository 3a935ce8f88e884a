// The operator's edits of config.ini checked against the settings catalog: finding the
// entry of a SECTION/KEY (names matched without regard to ASCII case; a <群号> section
// takes a group number) and testing a value against the entry's allowed form, so that
// a value the plug-in would misread is refused with that form named.
// Needs: the settings catalog.
#pragma once
#include <optional>

#include "base/gbk.h"
#include "frame/settings_catalog.h"

namespace hs {

// The config.ini entry for section/key, or null when the catalog has none.
const SettingEntry* find_config_setting(GbkView section, GbkView key);

// Whether the entry's allowed form is one the check knows (each config.ini entry's is).
bool setting_form_known(const SettingEntry& entry);

// nullopt when `value` fits the entry's allowed form (an empty value always fits: the
// setting then takes its default); otherwise the reason, naming the allowed form (GBK).
std::optional<Gbk> setting_value_refusal(const SettingEntry& entry, GbkView value);

}  // namespace hs
