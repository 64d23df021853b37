// The tools' persistent settings: values under the per-user key "Software\ZEL Softworks\<section>"
// of the settings store, with the win.ini section of the same name as the source of defaults.
#pragma once

#include <cstddef>
#include <cstdint>

// The section every caller uses; also the caption of the shell's error box.
constexpr const char* SETTINGS_SECTION = "ZEL Video Tools";

// Formats the key path of a section into a 512-byte buffer; false when it does not fit.
bool SettingsKeyPath(const char* section, char path[512]);

// A 32-bit value stored with exactly 4 bytes, else the win.ini integer, else the default.
int32_t SettingsGetInt(const char* section, const char* name, int32_t defaultValue);
// Fills buffer with the win.ini text or the default (cut to bufferSize), then with the stored string
// (per-user key, else the machine-wide one) when it fits with its terminating zero; returns true
// when the value came from the store.
bool SettingsGetString(const char* section, const char* name, const char* defaultText, char* buffer,
                       uint32_t bufferSize);
// Stores text as a string value in the per-user key, and in win.ini too when alsoWinIni is set;
// returns true when the stored value was written.
bool SettingsSetString(const char* section, const char* name, const char* text, bool alsoWinIni);
