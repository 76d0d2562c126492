// Program settings: service hosts, ids, keys. A plain JSON object in
// $XDG_CONFIG_HOME/olvarvideo/settings.json (default ~/.config/olvarvideo/),
// never scrambled, written with mode 0600. The environment variable
// OLVAR_<KEY in upper case> overrides the file. Keys are lower_snake_case.
#pragma once

#include <cstdint>
#include <string>

// Env override, else the file's value, else def.
std::string GetSetting(const char* key, const char* def = "");
// As GetSetting, read as a decimal integer; def when absent or not a number.
int64_t GetSettingInt(const char* key, int64_t def);
// Stores key in the file (atomically, 0600). False on a bad key or failed write.
bool SetSetting(const char* key, const char* value);
// Path of the settings file.
std::string GetSettingsPath();
