// Persistent settings store: keys of typed values under a per-user and a machine-wide root, plus the
// win.ini profile that holds defaults.
//
// Files (ZEL_CONFIG_DIR, when set and not empty, moves all three for tests):
//   per-user store   $XDG_CONFIG_HOME/zel-video/registry (~/.config when XDG_CONFIG_HOME is unset)
//                    or $ZEL_CONFIG_DIR/registry
//   machine store    /etc/zel-video/registry or $ZEL_CONFIG_DIR/machine/registry
//   profile          win.ini beside the per-user store
//
// Every call reads the file afresh and every change rewrites it through a temporary file and a
// rename, so a reader never sees half a file. A damaged file reads as its valid lines.
#pragma once

#include <cstddef>
#include <cstdint>

enum RegistryRoot : int32_t {
  REGISTRY_USER = 0,
  REGISTRY_MACHINE = 1,
};

// Value types; a value keeps its type number and exact bytes, whatever they are.
enum : uint32_t {
  REGISTRY_STRING = 1,  // text with its terminating zero
  REGISTRY_DWORD = 4,   // 4 bytes, little-endian
};

// Open and create flags. There is one view of the store, so the 32-bit view flag is accepted and
// changes nothing.
enum : uint32_t {
  REGISTRY_VIEW_32 = 0x200,
};

struct RegistryKey;

// Opens an existing key ("Software\ZEL Softworks\..."); null when the key or the store is missing.
RegistryKey* RegistryOpenKey(RegistryRoot root, const char* path, uint32_t flags);
// Opens the key, creating it (and the store file and folder) when missing; null when it cannot be
// written or the path holds control characters.
RegistryKey* RegistryCreateKey(RegistryRoot root, const char* path, uint32_t flags);
void RegistryCloseKey(RegistryKey* key);

// Type and size in bytes of a value; false when the key or the value is missing.
bool RegistryQueryValue(const RegistryKey* key, const char* name, uint32_t* type, uint32_t* size);
// Copies a value into data. *size is the room on entry and the value's size on return; false when
// the value is missing or larger than the room (data is then untouched). type may be null.
bool RegistryReadValue(const RegistryKey* key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Sets a value of any type and size; false when the store cannot be written.
bool RegistrySetValue(RegistryKey* key, const char* name, uint32_t type, const void* data, uint32_t size);
// REGISTRY_STRING: the text and its terminating zero.
bool RegistrySetString(RegistryKey* key, const char* name, const char* text);
// REGISTRY_DWORD: the 4 bytes of value.
bool RegistrySetDword(RegistryKey* key, const char* name, uint32_t value);

// The win.ini profile. Section and name compare without regard to ASCII case; a value is the text
// after "=" with blanks trimmed and one pair of enclosing quotes removed.
// Fills buffer with the value or the default, cut to the buffer size; returns the length written.
size_t ProfileGetString(const char* section, const char* name, const char* defaultText, char* buffer, size_t bufferSize);
// The value's leading signed decimal; the default when the value is missing, has no digits or does
// not fit in 32 bits.
int32_t ProfileGetInt(const char* section, const char* name, int32_t defaultValue);
// Writes name=text into the section; false when the file cannot be written or the text holds a line
// break (a profile line cannot carry one).
bool ProfileSetString(const char* section, const char* name, const char* text);
