/*
 * Exercises the registry and profile calls end to end through real files in a temporary folder.
 * Each test constructs a TempConfigDir, which points ZEL_CONFIG_DIR at that folder, so the object
 * has to exist before the first store call and outlive the last. Tests either write through the
 * calls and look at the resulting file, or plant a file by hand and read it back through the
 * calls.
 */
#include "host/registry/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/registry/testing/temp_config_dir.h"

namespace {

const char* const keyPath = "Software\\ZEL Softworks\\Test";

// All bytes of a string literal, zeros included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // The explicit length keeps zeros inside the literal, where a plain char pointer would stop at
  // the first one; N - 1 drops the terminator that the language adds.
  return std::string(literal, N - 1);
}

// Opens a key of its own for each read and closes it again. The result has exactly the size
// reported, so a stored text comes back with its terminating zero; failures come back as marker
// texts that tell a missing key from an unreadable value.
std::string ReadString(RegistryRoot root, const char* path, const char* name, uint32_t* type = nullptr) {
  RegistryKey* key = RegistryOpenKey(root, path, 0);
  if (!key) return "<no key>";
  char data[4096];
  uint32_t size = sizeof data;
  bool ok = RegistryReadValue(key, name, type, data, &size);
  RegistryCloseKey(key);
  return ok ? std::string(data, size) : "<no value>";
}

TEST(Registry, ValuesOfAnyBytesRoundTripThroughTheFile) {
  TempConfigDir config;
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  // Starts at 1 because RegistrySetString takes a zero-terminated text, which a zero byte would
  // cut short.
  std::string text;
  for (int b = 1; b < 256; ++b) text += static_cast<char>(b);
  const std::string oddName = "na\"me=\\\n[x]";

  RegistryKey* key = RegistryCreateKey(REGISTRY_USER, keyPath, REGISTRY_VIEW_32);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(RegistrySetString(key, "Text", text.c_str()));
  EXPECT_TRUE(RegistrySetValue(key, "Binary", 3, allBytes.data(), static_cast<uint32_t>(allBytes.size())));
  EXPECT_TRUE(RegistrySetString(key, oddName.c_str(), "a=b\nc"));
  EXPECT_TRUE(RegistrySetValue(key, "Empty", REGISTRY_STRING, nullptr, 0));
  EXPECT_TRUE(RegistrySetDword(key, "Word", 0xDEADBEEF));
  RegistryCloseKey(key);

  uint32_t type = 0;
  EXPECT_EQ(ReadString(REGISTRY_USER, keyPath, "Text", &type), text + '\0');
  EXPECT_EQ(type, REGISTRY_STRING);
  EXPECT_EQ(ReadString(REGISTRY_USER, keyPath, "binary", &type), allBytes);
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(ReadString(REGISTRY_USER, keyPath, oddName.c_str()), std::string("a=b\nc", 6));
  EXPECT_EQ(ReadString(REGISTRY_USER, keyPath, "Empty", &type), "");
  EXPECT_EQ(type, REGISTRY_STRING);
  // Little-endian order puts the lowest byte, EF, first; no byte is zero, so the literal compares
  // as all 4 bytes.
  EXPECT_EQ(ReadString(REGISTRY_USER, keyPath, "Word", &type), "\xEF\xBE\xAD\xDE");
  EXPECT_EQ(type, REGISTRY_DWORD);

  // One line per key and value, whatever the bytes; no temporary file left behind.
  std::string file = config.Read("registry");
  // One key line and five values make 6, so the newlines within the odd name and the values must
  // be escaped in the file.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 6);
  EXPECT_NE(file.find("\"Word\"=dword:deadbeef\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.path), std::filesystem::directory_iterator()), 1);
}

TEST(Registry, KeysOpenOnlyOnceCreatedAndNamesIgnoreCase) {
  TempConfigDir config;
  EXPECT_EQ(RegistryOpenKey(REGISTRY_USER, keyPath, 0), nullptr);
  RegistryKey* created = RegistryCreateKey(REGISTRY_USER, keyPath, 0);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(RegistrySetString(created, "Path", "one"));
  EXPECT_TRUE(RegistrySetString(created, "PATH", "two"));
  RegistryCloseKey(created);

  RegistryKey* key = RegistryOpenKey(REGISTRY_USER, "software\\zel softworks\\TEST", 0);
  ASSERT_NE(key, nullptr);
  uint32_t type = 0, size = 0;
  EXPECT_TRUE(RegistryQueryValue(key, "path", &type, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_FALSE(RegistryQueryValue(key, "Missing", &type, &size));
  RegistryCloseKey(key);
  EXPECT_EQ(RegistryOpenKey(REGISTRY_MACHINE, keyPath, 0), nullptr);
  EXPECT_EQ(RegistryCreateKey(REGISTRY_USER, "bad\npath", 0), nullptr);
}

TEST(Registry, ReadIntoTooLittleRoomFailsAndLeavesTheBuffer) {
  TempConfigDir config;
  RegistryKey* key = RegistryCreateKey(REGISTRY_USER, keyPath, 0);
  ASSERT_TRUE(RegistrySetString(key, "Name", "abcdef"));
  char data[8] = "xxxxxxx";
  // The value takes 7 bytes with its terminator, so 6 is one too few; the x filling would show
  // even a partial copy.
  uint32_t size = 6;
  EXPECT_FALSE(RegistryReadValue(key, "Name", nullptr, data, &size));
  EXPECT_STREQ(data, "xxxxxxx");
  size = 7;
  EXPECT_TRUE(RegistryReadValue(key, "Name", nullptr, data, &size));
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(data, "abcdef");
  RegistryCloseKey(key);
}

TEST(Registry, DamagedStoreReadsAsItsValidLines) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<const char*, std::string>> readable;  // value name, bytes
    std::vector<const char*> unreadable;
  };
  const std::string key = std::string("[") + keyPath + "]\n";
  // In the first case each unreadable line breaks a different rule: Lost stands before any key, B
  // has no hex digits, C lacks its closing quote, D ends in half a byte and E has an unknown
  // escape. F is the last line and has no newline, yet counts as whole, while the cut text of B in
  // the second case does not.
  const Case cases[] = {
      {"garbage lines between values",
       "garbage\n\"Lost\"=\"before any key\"\n" + key +
           "\"A\"=\"1\"\n=\n\"B\"=dword:zz\n\"C\"=\"unterminated\n\"D\"=hex(3):01,0\n\"E\"=\"bad \\q escape\"\n"
           "\"F\"=dword:00000005",
       {{"A", std::string("1", 2)}, {"F", std::string("\x05\0\0\0", 4)}},
       {"Lost", "B", "C", "D", "E"}},
      {"truncated in the middle of a line", key + "\"A\"=\"whole\"\n\"B\"=\"cut sh", {{"A", std::string("whole", 6)}}, {"B"}},
      {"binary junk", Bytes("\0\xff[\x01\n\"\"\"=\n") + key + Bytes("\"A\"=hex(1):00\n\0\0"),
       {{"A", std::string(1, '\0')}},
       {}},
      {"empty", "", {}, {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfigDir config;
    config.Write("registry", c.file);
    for (const auto& [name, bytes] : c.readable) EXPECT_EQ(ReadString(REGISTRY_USER, keyPath, name), bytes) << name;
    for (const char* name : c.unreadable) {
      std::string got = ReadString(REGISTRY_USER, keyPath, name);
      // Both markers count, since the empty file has no key at all while the others lack just the
      // value.
      EXPECT_TRUE(got == "<no key>" || got == "<no value>") << name << " read as " << got;
    }
    // A write keeps the readable values.
    RegistryKey* k = RegistryCreateKey(REGISTRY_USER, keyPath, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(RegistrySetString(k, "New", "v"));
    RegistryCloseKey(k);
    for (const auto& [name, bytes] : c.readable) EXPECT_EQ(ReadString(REGISTRY_USER, keyPath, name), bytes) << name;
  }
}

TEST(Registry, UnwritableStoreMakesWritesFail) {
  TempConfigDir config;
  // A folder where the store file should be: it can be neither read nor replaced.
  std::filesystem::create_directories(config.path / "registry");
  EXPECT_EQ(RegistryCreateKey(REGISTRY_USER, keyPath, 0), nullptr);
  EXPECT_EQ(RegistryOpenKey(REGISTRY_USER, keyPath, 0), nullptr);

  // A store folder below a plain file cannot be made.
  config.MakeUnwritable();
  EXPECT_EQ(RegistryCreateKey(REGISTRY_USER, keyPath, 0), nullptr);
  EXPECT_FALSE(ProfileSetString("S", "a", "b"));
}

TEST(Registry, StoreFilesFollowXdgAndHome) {
  TempConfigDir config;
  // The constructor set this variable, and it would win over both lookups tested here.
  unsetenv("ZEL_CONFIG_DIR");
  const char* oldHome = std::getenv("HOME");
  // Copied because a later setenv or unsetenv may invalidate the pointer getenv returned.
  std::string savedHome = oldHome ? oldHome : "";
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  std::string savedXdg = oldXdg ? oldXdg : "";

  setenv("XDG_CONFIG_HOME", (config.path / "xdg").c_str(), 1);
  RegistryKey* key = RegistryCreateKey(REGISTRY_USER, keyPath, 0);
  ASSERT_NE(key, nullptr);
  RegistryCloseKey(key);
  EXPECT_TRUE(std::filesystem::exists(config.path / "xdg" / "zel-video" / "registry"));

  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", (config.path / "home").c_str(), 1);
  EXPECT_TRUE(ProfileSetString("S", "a", "b"));
  EXPECT_TRUE(std::filesystem::exists(config.path / "home" / ".config" / "zel-video" / "win.ini"));

  // The environment belongs to the whole process, so later code would otherwise look in the
  // removed folder.
  setenv("HOME", savedHome.c_str(), 1);
  if (oldXdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

TEST(Profile, ReadsValuesOfItsSectionOnly) {
  TempConfigDir config;
  config.Write("win.ini",
               "[Other]\nPath=wrong\n[zel video tools]\r\n  Path =  \"/in quotes\"  \r\nX=  42 \nNeg=-7\n"
               "Junk=abc\nHuge=99999999999\nNoEquals\n[Later]\nX=1\n");
  char buffer[64];
  EXPECT_EQ(ProfileGetString("ZEL Video Tools", "path", "d", buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "/in quotes");
  // Room for 4 holds 3 characters and the terminator, and the result counts the characters alone.
  EXPECT_EQ(ProfileGetString("ZEL Video Tools", "Path", "d", buffer, 4), 3u);
  EXPECT_STREQ(buffer, "/in");
  ProfileGetString("ZEL Video Tools", "Missing", "default", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "default");

  // Junk has no digits and Huge exceeds 32 bits, so both give the default 5 just as a missing name
  // does; X stays 42 although a later section sets it to 1.
  const std::pair<const char*, int32_t> ints[] = {{"X", 42}, {"Neg", -7}, {"Junk", 5}, {"Huge", 5}, {"Missing", 5}};
  for (const auto& [name, expected] : ints) EXPECT_EQ(ProfileGetInt("ZEL Video Tools", name, 5), expected) << name;
}

TEST(Profile, WritesReplaceOrAddEntriesAndKeepTheRest) {
  TempConfigDir config;
  config.Write("win.ini", "; comment\n[A]\nx=1\n\n[B]\ny=2\n");
  EXPECT_TRUE(ProfileSetString("a", "X", "10"));
  EXPECT_TRUE(ProfileSetString("B", "z", "3"));
  EXPECT_TRUE(ProfileSetString("C", "w", "4"));
  EXPECT_FALSE(ProfileSetString("C", "w", "two\nlines"));
  // x=1 is replaced in its place and takes the spelling of the write, z goes to the end of its
  // section, and the missing section C is added at the end of the file. The refused text leaves
  // w=4.
  EXPECT_EQ(config.Read("win.ini"), "; comment\n[A]\nX=10\n\n[B]\ny=2\nz=3\n[C]\nw=4\n");
}

}  // namespace
