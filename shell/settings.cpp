/*
 * Layers stored values over win.ini defaults. Both getters fetch the win.ini or default value
 * first and replace it only after a stored value has been read completely, so a failure on the way
 * leaves a usable result. The key path is built anew for each call, and each opened key is closed
 * before returning.
 */
#include "shell/settings.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/registry/registry.h"

bool SettingsKeyPath(const char* section, char path[512]) {
  // snprintf returns the full length even when it cuts the text, so 512 or more means cut. The
  // fixed part takes 23 characters, which leaves 488 for the section.
  int length = std::snprintf(path, 512, "Software\\ZEL Softworks\\%s", section);
  return length > 0 && length < 512;
}

int32_t SettingsGetInt(const char* section, const char* name, int32_t defaultValue) {
  int32_t result = ProfileGetInt(section, name, defaultValue);
  char path[512];
  if (!SettingsKeyPath(section, path)) return result;
  RegistryKey* key = RegistryOpenKey(REGISTRY_USER, path, 0);
  if (!key) return result;
  uint32_t size = 0;
  // The size is asked for first, so a longer value is never read into these 4 bytes. The lowest
  // byte comes first: 2a 00 00 00 gives 42.
  unsigned char bytes[4];
  // Whatever the value's type, 4 bytes are taken as the number.
  if (RegistryQueryValue(key, name, nullptr, &size) && size == 4 && RegistryReadValue(key, name, nullptr, bytes, &size) &&
      size == 4)
    result = static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24);
  RegistryCloseKey(key);
  return result;
}

bool SettingsGetString(const char* section, const char* name, const char* defaultText, char* buffer,
                       uint32_t bufferSize) {
  if (!buffer || bufferSize == 0) return false;
  ProfileGetString(section, name, defaultText, buffer, bufferSize);
  char path[512];
  if (!SettingsKeyPath(section, path)) return false;
  RegistryKey* key = RegistryOpenKey(REGISTRY_USER, path, REGISTRY_VIEW_32);
  // The machine-wide key is tried only when the per-user key cannot be opened, not when that key
  // merely lacks the value.
  if (!key) key = RegistryOpenKey(REGISTRY_MACHINE, path, REGISTRY_VIEW_32);
  if (!key) return false;
  uint32_t size = 0;
  bool read = false;
  if (RegistryQueryValue(key, name, nullptr, &size) && size <= bufferSize) {
    // Read aside first: a value without its terminating zero needs one more byte of room.
    std::vector<char> value(size);
    read = RegistryReadValue(key, name, nullptr, value.data(), &size) &&
           (size == 0 || value[size - 1] == 0 || size < bufferSize);
    if (read) {
      if (size) std::memcpy(buffer, value.data(), size);
      // An empty stored value ends here as "", replacing the default.
      if (size == 0 || value[size - 1] != 0) buffer[size] = 0;
    }
  }
  RegistryCloseKey(key);
  return read;
}

bool SettingsSetString(const char* section, const char* name, const char* text, bool alsoWinIni) {
  // The outcome of this write is not part of the result, and it happens even if the store then
  // fails.
  if (alsoWinIni) ProfileSetString(section, name, text);
  char path[512];
  if (!SettingsKeyPath(section, path)) return false;
  // Creating the key also hides the machine-wide strings of this section from SettingsGetString.
  RegistryKey* key = RegistryCreateKey(REGISTRY_USER, path, REGISTRY_VIEW_32);
  if (!key) return false;
  bool written = RegistrySetString(key, name, text);
  RegistryCloseKey(key);
  return written;
}
