/*
 * Keeps a registry of keys and typed values in one text file per root, and reads and writes
 * settings in a win.ini beside the per-user store. Nothing is cached: a query reads and parses the
 * whole file again, and a change goes through ParseStore, an edit of the Store in memory,
 * FormatStore and WriteWholeFile. An open key therefore holds just its root and path, and sees
 * what other handles have written. The win.ini functions work on lines instead of a parsed store,
 * so that comments, order and unknown entries survive a change. Key, value, section and entry
 * names are compared without regard to ASCII case.
 */
#include "host/registry/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// File locations and whole-file IO

namespace {

// Folds only A to Z, independent of the locale; bytes from 0x80 up, such as those of UTF-8
// letters, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// A variable set to an empty text counts as unset, so callers go on to their next choice.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Folder of the per-user store and win.ini, without a trailing "/"; empty when no home is known.
std::string UserFolder() {
  if (const char* dir = NonEmptyEnv("ZEL_CONFIG_DIR")) return dir;
  const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over, as it would make the folder depend on the working
  // directory.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/zel-video";
  const char* home = NonEmptyEnv("HOME");
  if (!home) {
    // Without HOME the password database entry of the real user id is asked.
    const passwd* entry = getpwuid(getuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir) return {};
    home = entry->pw_dir;
  }
  return std::string(home) + "/.config/zel-video";
}

std::string MachineFolder() {
  // The override moves both stores but keeps them apart: the user store is in the folder itself,
  // the machine store in its "machine" subfolder.
  if (const char* dir = NonEmptyEnv("ZEL_CONFIG_DIR")) return std::string(dir) + "/machine";
  return "/etc/zel-video";
}

std::string StoreFile(RegistryRoot root) {
  std::string folder = root == REGISTRY_MACHINE ? MachineFolder() : UserFolder();
  // An unknown folder stays an empty path instead of turning into "/registry"; reading it then
  // gives no bytes and writing it fails.
  return folder.empty() ? folder : folder + "/registry";
}

std::string ProfileFile() {
  std::string folder = UserFolder();
  return folder.empty() ? folder : folder + "/win.ini";
}

// The whole file; empty when it is missing or unreadable.
std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  if (path.empty()) return bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  char chunk[8192];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

// Creates each missing level from the top down: "/a/b" makes "/a", then "/a/b". The search starts
// at 1 to skip a leading "/", and runs to size() inclusive so that the last level is made too.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = 1; slash <= folder.size(); ++slash) {
    if (slash < folder.size() && folder[slash] != '/') continue;
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  // EEXIST is also reported when a plain file has the name, so the end result is checked to be a
  // folder.
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Replaces the file by bytes: a temporary file beside it, flushed, then renamed over it.
bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (path.empty()) return false;
  std::string folder = path.substr(0, path.rfind('/'));
  if (!MakeFolders(folder)) return false;
  // The temporary file must be in the same folder, since rename replaces a file in one step only
  // within a file system. mkstemp overwrites the six X with a unique suffix.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal before it moved any byte is repeated; ok is still true here.
    if (wrote < 0 && errno == EINTR) continue;
    // Partial writes advance done and go round again; a result of 0 counts as failure, which keeps
    // the loop from spinning.
    ok = wrote > 0;
    if (ok) done += static_cast<size_t>(wrote);
  }
  // The data is flushed before the rename, so that after a crash the name does not stand for a
  // file whose content never reached the disk.
  ok = ok && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  // close stands on the left so that it runs even after an earlier failure; its own error also
  // prevents the rename.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// The views point into the caller's bytes, which must outlive them unchanged. A final newline adds
// no empty line: "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the blank one between.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// Blanks here are all bytes up to the space, thus tabs and other control bytes too.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Store file: one key per "[path]" line, then one value per line:
//   "name"="text"          a string value (the stored bytes are the text and a terminating zero)
//   "name"=dword:0000002a  a 4-byte value of type 4
//   "name"=hex(T):01,02    any other type or size
// Quoted texts escape \\ \" \n \r \t and other control bytes as \xHH, so any bytes round-trip.

struct StoreValue {
  std::string name;
  uint32_t type;
  // The raw data as callers see it, including the terminating zero of a string; the text form
  // exists only in the file.
  std::string bytes;
};

struct StoreKey {
  std::string path;
  // Kept in file order, with names unique apart from case as long as additions go through
  // FindValue first.
  std::vector<StoreValue> values;
};

using Store = std::vector<StoreKey>;

void AppendQuoted(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Made unsigned because a plain char may be negative from 0x80 up, which would pass the test
    // for control bytes and escape UTF-8 text.
    unsigned char b = static_cast<unsigned char>(c);
    switch (b) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\x";
          out += hex[b >> 4];
          out += hex[b & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at the front of line into out and removes it from line; false when malformed.
bool TakeQuoted(std::string_view& line, std::string& out) {
  // On success line keeps what follows the closing quote: "a"="b" leaves ="b" for the caller. On
  // failure line is unchanged, but out may hold part of the text.
  if (line.empty() || line[0] != '"') return false;
  out.clear();
  for (size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      line.remove_prefix(i + 1);
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // Both hex digits must be present, at i + 1 and i + 2; the loop's own ++i then steps past
        // the second one.
        if (i + 2 >= line.size()) return false;
        int high = HexDigit(line[i + 1]), low = HexDigit(line[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool ParseUnsigned(std::string_view text, int base, uint32_t* value) {
  // Ten digits are enough for 4294967295, and even ten hex digits stay below 2^40, so the 64-bit
  // result cannot overflow before the range check.
  if (text.empty() || text.size() > 10) return false;
  uint64_t result = 0;
  for (char c : text) {
    int digit = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    result = result * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  if (result > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(result);
  return true;
}

// Reads one line in any of the three forms and requires the form to fill the line to its end. On
// false, value may be partly filled and must be dropped.
bool ParseValueLine(std::string_view line, StoreValue* value) {
  if (!TakeQuoted(line, value->name) || line.empty() || line[0] != '=') return false;
  line.remove_prefix(1);
  if (!line.empty() && line[0] == '"') {
    if (!TakeQuoted(line, value->bytes) || !line.empty()) return false;
    value->type = REGISTRY_STRING;
    // Puts back the terminating zero that FormatStore leaves out of the quoted form.
    value->bytes += '\0';
    return true;
  }
  if (line.substr(0, 6) == "dword:") {
    uint32_t word;
    // 14 is the six characters of "dword:" and exactly eight digits.
    if (line.size() != 14 || !ParseUnsigned(line.substr(6), 16, &word)) return false;
    value->type = REGISTRY_DWORD;
    value->bytes.assign(4, '\0');
    // Lowest byte first on any processor: dword:0000002a becomes 2a 00 00 00.
    for (int i = 0; i < 4; ++i) value->bytes[i] = static_cast<char>(word >> (8 * i));
    return true;
  }
  if (line.substr(0, 4) != "hex(") return false;
  size_t close = line.find("):");
  if (close == std::string_view::npos || !ParseUnsigned(line.substr(4, close - 4), 10, &value->type)) return false;
  std::string_view hex = line.substr(close + 2);
  value->bytes.clear();
  // Each step covers two digits and a comma: "01,02" is read at i = 0 and i = 3.
  for (size_t i = 0; i < hex.size(); i += 3) {
    if (i + 2 > hex.size() || HexDigit(hex[i]) < 0 || HexDigit(hex[i + 1]) < 0) return false;
    if (i + 2 < hex.size() && hex[i + 2] != ',') return false;
    value->bytes += static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
  }
  // A trailing comma is refused here, since the loop accepts it as a separator. Nothing after the
  // colon is a valid value of no bytes.
  return hex.empty() || hex.back() != ',';
}

// The pointer goes into the store's vector and is good only until a key is added.
StoreKey* FindKey(Store& store, std::string_view path) {
  for (StoreKey& key : store)
    if (EqualsNoCase(key.path, path)) return &key;
  return nullptr;
}

StoreValue* FindValue(StoreKey& key, std::string_view name) {
  for (StoreValue& value : key.values)
    if (EqualsNoCase(value.name, name)) return &value;
  return nullptr;
}

// Lines that do not parse, and values before the first key, are passed over.
Store ParseStore(std::string_view bytes) {
  Store store;
  StoreKey* current = nullptr;
  for (std::string_view line : SplitLines(bytes)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string path(line.substr(1, line.size() - 2));
      current = FindKey(store, path);
      // Adding a key may move all the others, so current is set to the new element in the same
      // step. A header that occurs again continues the key it first opened.
      if (!current) current = &store.emplace_back(StoreKey{path, {}});
      continue;
    }
    StoreValue value;
    if (!current || !ParseValueLine(line, &value)) continue;
    // Of several lines with one name the last wins, at the place of the first.
    if (StoreValue* old = FindValue(*current, value.name))
      *old = std::move(value);
    else
      current->values.push_back(std::move(value));
  }
  return store;
}

// Writes just what the Store holds, so file lines that ParseStore passed over are gone after the
// next change. Each value gets the form that ParseValueLine turns back into the same type and
// bytes.
std::string FormatStore(const Store& store) {
  std::string out;
  for (const StoreKey& key : store) {
    out += '[' + key.path + "]\n";
    for (const StoreValue& value : key.values) {
      AppendQuoted(out, value.name);
      out += '=';
      const std::string& bytes = value.bytes;
      // The quoted form implies exactly one zero, at the end. A string without it, or with another
      // zero inside, goes out as hex so that no byte is lost or added.
      bool plainString = value.type == REGISTRY_STRING && !bytes.empty() && bytes.find('\0') == bytes.size() - 1;
      if (plainString) {
        AppendQuoted(out, std::string_view(bytes).substr(0, bytes.size() - 1));
      } else if (value.type == REGISTRY_DWORD && bytes.size() == 4) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) word |= uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", word);
        out += text;
      } else {
        out += "hex(" + std::to_string(value.type) + "):";
        for (size_t i = 0; i < bytes.size(); ++i) {
          char text[4];
          // The comma goes before each byte but the first, so the list does not end in one, which
          // the parser would refuse.
          std::snprintf(text, sizeof text, i ? ",%02x" : "%02x", static_cast<unsigned char>(bytes[i]));
          out += text;
        }
      }
      out += '\n';
    }
  }
  return out;
}

// Paths are written between brackets without escapes, so a control byte such as a newline would
// break the header line. A "]" inside is fine, because ParseStore strips only the outer pair.
bool ValidKeyPath(const char* path) {
  if (!path || !*path) return false;
  for (const char* p = path; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys and values

struct RegistryKey {
  // The handle names a key and holds none of its data, so it stays usable when the file is
  // rewritten.
  RegistryRoot root;
  std::string path;
};

namespace {

// The value of an open key as the store holds it now; false when key or value has gone.
bool LoadValue(const RegistryKey* key, const char* name, StoreValue* out) {
  if (!key || !name) return false;
  Store store = ParseStore(ReadWholeFile(StoreFile(key->root)));
  StoreKey* record = FindKey(store, key->path);
  StoreValue* value = record ? FindValue(*record, name) : nullptr;
  if (!value) return false;
  *out = *value;
  return true;
}

}  // namespace

// Gives null for an invalid path as well as for a key that is not in the store. The caller owns
// the handle and ends it with RegistryCloseKey.
RegistryKey* RegistryOpenKey(RegistryRoot root, const char* path, uint32_t /*flags*/) {
  if (!ValidKeyPath(path)) return nullptr;
  Store store = ParseStore(ReadWholeFile(StoreFile(root)));
  if (!FindKey(store, path)) return nullptr;
  return new RegistryKey{root, path};
}

RegistryKey* RegistryCreateKey(RegistryRoot root, const char* path, uint32_t /*flags*/) {
  if (!ValidKeyPath(path)) return nullptr;
  std::string file = StoreFile(root);
  Store store = ParseStore(ReadWholeFile(file));
  // An existing key is opened without touching the file; a new one is saved at once, and no handle
  // is given if that fails.
  if (!FindKey(store, path)) {
    store.push_back(StoreKey{path, {}});
    if (!WriteWholeFile(file, FormatStore(store))) return nullptr;
  }
  return new RegistryKey{root, path};
}

void RegistryCloseKey(RegistryKey* key) { delete key; }

// Tells type and size without copying data, so that a caller can size the buffer for
// RegistryReadValue. Either output may be null.
bool RegistryQueryValue(const RegistryKey* key, const char* name, uint32_t* type, uint32_t* size) {
  StoreValue value;
  if (!LoadValue(key, name, &value) || value.bytes.size() > UINT32_MAX) return false;
  if (type) *type = value.type;
  if (size) *size = static_cast<uint32_t>(value.bytes.size());
  return true;
}

// On entry *size is the room in data, on success the number of bytes copied. If the value does not
// fit, the call fails and leaves type, data and *size as they were.
bool RegistryReadValue(const RegistryKey* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  StoreValue value;
  if (!size || !LoadValue(key, name, &value) || value.bytes.size() > *size) return false;
  if (type) *type = value.type;
  // An empty value skips the copy, so data is not touched then.
  if (!value.bytes.empty()) std::memcpy(data, value.bytes.data(), value.bytes.size());
  *size = static_cast<uint32_t>(value.bytes.size());
  return true;
}

bool RegistrySetValue(RegistryKey* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (!key || !name || (size && !data)) return false;
  std::string file = StoreFile(key->root);
  Store store = ParseStore(ReadWholeFile(file));
  StoreKey* record = FindKey(store, key->path);
  // The key may have gone from the file since it was opened; setting a value then adds it again.
  if (!record) record = &store.emplace_back(StoreKey{key->path, {}});
  std::string bytes(static_cast<const char*>(data), size);
  if (StoreValue* value = FindValue(*record, name)) {
    value->type = type;
    value->bytes = std::move(bytes);
  } else {
    record->values.push_back(StoreValue{name, type, std::move(bytes)});
  }
  return WriteWholeFile(file, FormatStore(store));
}

bool RegistrySetString(RegistryKey* key, const char* name, const char* text) {
  if (!text) return false;
  // The terminating zero is counted and stored, which also lets the value take the readable quoted
  // form in the file.
  size_t size = std::strlen(text) + 1;
  if (size > UINT32_MAX) return false;
  return RegistrySetValue(key, name, REGISTRY_STRING, text, static_cast<uint32_t>(size));
}

bool RegistrySetDword(RegistryKey* key, const char* name, uint32_t value) {
  // Spelled out lowest byte first, the order FormatStore expects: 42 is stored as 2a 00 00 00 and
  // written as dword:0000002a.
  unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return RegistrySetValue(key, name, REGISTRY_DWORD, bytes, 4);
}

// ---------------------------------------------------------------------------------------------
// win.ini

namespace {

// The section header's name, or nothing when the line is not a header.
bool SectionName(std::string_view line, std::string_view* name) {
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[') return false;
  // Text after the first "]" is ignored, so "[ Fonts ] x" names the section "Fonts".
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = TrimBlanks(line.substr(1, close - 1));
  return true;
}

// Splits "name = value"; false for lines without "=".
bool EntryParts(std::string_view line, std::string_view* name, std::string_view* value) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  *name = TrimBlanks(line.substr(0, equals));
  *value = TrimBlanks(line.substr(equals + 1));
  return true;
}

// The first matching entry wins. A section that appears more than once is searched in each of its
// places, as every header sets inSection anew.
bool FindProfileValue(const char* section, const char* name, std::string* out) {
  if (!section || !name) return false;
  std::string bytes = ReadWholeFile(ProfileFile());
  bool inSection = false;
  for (std::string_view line : SplitLines(bytes)) {
    std::string_view header, key, value;
    if (SectionName(line, &header)) {
      inSection = EqualsNoCase(header, section);
    } else if (inSection && EntryParts(line, &key, &value) && EqualsNoCase(key, name)) {
      // One pair of equal quotes around the value is taken off, which lets it keep blanks at its
      // ends. The size test leaves a lone quote alone.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      out->assign(value);
      return true;
    }
  }
  return false;
}

}  // namespace

size_t ProfileGetString(const char* section, const char* name, const char* defaultText, char* buffer, size_t bufferSize) {
  if (!buffer || bufferSize == 0) return 0;
  std::string value;
  if (!FindProfileValue(section, name, &value)) value = defaultText ? defaultText : "";
  // Keeps one byte for the terminating zero: "hello" in a buffer of 4 becomes "hel" and 3 is
  // returned.
  size_t length = std::min(value.size(), bufferSize - 1);
  std::memcpy(buffer, value.data(), length);
  buffer[length] = 0;
  return length;
}

int32_t ProfileGetInt(const char* section, const char* name, int32_t defaultValue) {
  std::string value;
  if (!FindProfileValue(section, name, &value)) return defaultValue;
  // Reading value[0] is allowed even when value is empty, where it is the terminating zero; the
  // next line then returns the default.
  size_t i = value[0] == '-' || value[0] == '+' ? 1 : 0;
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return defaultValue;
  int64_t magnitude = 0;
  // Reading stops at the first other character, so "12px" gives 12.
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (value[i] - '0');
    // The limit lets 2147483648 through because its negative is the lowest int32_t; without a
    // minus sign it is turned down below. Checking at each digit also keeps magnitude from
    // overflowing.
    if (magnitude > int64_t(INT32_MAX) + 1) return defaultValue;
  }
  int64_t result = value[0] == '-' ? -magnitude : magnitude;
  return result > INT32_MAX ? defaultValue : static_cast<int32_t>(result);
}

bool ProfileSetString(const char* section, const char* name, const char* text) {
  // Refuses characters that would change how the line is read back: line breaks anywhere, "]" in a
  // section and "=" in a name.
  if (!section || !name || !text || std::strpbrk(text, "\r\n") || std::strpbrk(section, "\r\n]") ||
      std::strpbrk(name, "\r\n="))
    return false;
  std::string file = ProfileFile();
  std::string bytes = ReadWholeFile(file);
  // The lines are views into bytes, so bytes must stay unchanged until out is complete.
  std::vector<std::string_view> lines = SplitLines(bytes);
  std::string entry = std::string(name) + "=" + text;
  // Replace the entry in its section, or add it after the section's last entry, or add the section.
  size_t replace = SIZE_MAX, insertAfter = SIZE_MAX;
  bool inSection = false;
  for (size_t i = 0; i < lines.size() && replace == SIZE_MAX; ++i) {
    std::string_view header, key, value;
    if (SectionName(lines[i], &header)) {
      inSection = EqualsNoCase(header, section);
      // Starts at the header itself, so that an empty section gets its entry directly below it.
      if (inSection) insertAfter = i;
    } else if (inSection) {
      if (EntryParts(lines[i], &key, &value) && EqualsNoCase(key, name)) replace = i;
      // Blank lines do not move the place, so a new entry joins the others above the gap before
      // the next section: with "[a]", "x=1", "" and "[b]", it goes after "x=1".
      if (!TrimBlanks(lines[i]).empty()) insertAfter = i;
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out.append(i == replace ? std::string_view(entry) : lines[i]);
    out += '\n';
    // When an entry was replaced nothing is inserted, although insertAfter is set too.
    if (i == insertAfter && replace == SIZE_MAX) out += entry + '\n';
  }
  // Still SIZE_MAX only if no header matched; a replaced entry has always passed its header first.
  // The section then goes at the end of the file.
  if (insertAfter == SIZE_MAX) out += "[" + std::string(section) + "]\n" + entry + "\n";
  return WriteWholeFile(file, out);
}
