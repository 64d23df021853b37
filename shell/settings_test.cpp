/*
 * Exercises the settings functions against a temporary configuration directory, made before any
 * setting is touched so that tests share no state. SetRaw plants values of any type and length,
 * which SettingsSetString cannot do, and win.ini is written or read back through the directory
 * object. The expectations then tell apart three sources: the stored value, the win.ini text and
 * the caller's default.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "host/registry/registry.h"
#include "host/registry/testing/temp_config_dir.h"

namespace {

const char* const section = "ZEL Video Tools";
// Must equal the path SettingsKeyPath builds from the section above, or the getters would not see
// what SetRaw plants.
const char* const key = "Software\\ZEL Softworks\\ZEL Video Tools";

// Stores exactly the bytes given; a terminating zero is there only if the string's length includes
// it. A failed ASSERT leaves just this helper, and the calling test goes on.
void SetRaw(RegistryRoot root, const char* name, uint32_t type, const std::string& bytes) {
  RegistryKey* k = RegistryCreateKey(root, key, 0);
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(RegistrySetValue(k, name, type, bytes.data(), static_cast<uint32_t>(bytes.size())));
  RegistryCloseKey(k);
}

TEST(Settings, StringsOfAnyBytesRoundTrip) {
  TempConfigDir config;
  // Mixes line breaks, quotes, a backslash, "=", brackets, control bytes and bytes above 127,
  // which an ini-like text format could mistake for its own syntax.
  const std::string text = "line one\nline \"two\"\r\n\tpath=C:\\x [section] \xc3\xa9\x7f\x01";
  EXPECT_TRUE(SettingsSetString(section, "KivoPlaySwitches", text.c_str(), false));
  char buffer[256];
  EXPECT_TRUE(SettingsGetString(section, "KivoPlaySwitches", "", buffer, sizeof buffer));
  EXPECT_EQ(buffer, text);
  // With alsoWinIni false, not even an empty win.ini may appear.
  EXPECT_FALSE(std::filesystem::exists(config.path / "win.ini"));

  EXPECT_TRUE(SettingsSetString(section, "NoLastVersionCheck", "1", true));
  EXPECT_EQ(config.Read("win.ini"), "[ZEL Video Tools]\nNoLastVersionCheck=1\n");
}

TEST(Settings, IntsNeedExactlyFourBytes) {
  struct Case {
    const char* what;
    uint32_t type;
    std::string bytes;
    bool winIni;
    int32_t expected;
  };
  // The third case shows the byte order: 'a' (61) is lowest and 'b' (62) next, giving 0x6261.
  // Values of another length are ignored, so the result is 40 where win.ini holds X, else the
  // default 7.
  const Case cases[] = {
      {"dword", REGISTRY_DWORD, std::string("\x2a\0\0\0", 4), false, 42},
      {"negative", REGISTRY_DWORD, "\xff\xff\xff\xff", false, -1},
      {"any type of 4 bytes", REGISTRY_STRING, std::string("ab\0", 4), false, 0x00006261},
      {"two bytes", REGISTRY_DWORD, "\x01\x02", false, 7},
      {"eight bytes", 11, std::string(8, '\x01'), false, 7},
      {"two bytes with win.ini", REGISTRY_DWORD, "\x01\x02", true, 40},
      {"string of five bytes", REGISTRY_STRING, std::string("1234", 5), true, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps the win.ini and the value of one case out of the next.
    TempConfigDir config;
    if (c.winIni) config.Write("win.ini", "[ZEL Video Tools]\nX=40\n");
    SetRaw(REGISTRY_USER, "X", c.type, c.bytes);
    EXPECT_EQ(SettingsGetInt(section, "X", 7), c.expected);
  }
}

TEST(Settings, StringsThatDoNotFitKeepTheFallback) {
  TempConfigDir config;
  config.Write("win.ini", "[ZEL Video Tools]\nPath=/from/ini\n");
  char buffer[8];
  // No stored value: the win.ini text, reported as not stored.
  EXPECT_FALSE(SettingsGetString(section, "Path", "dflt", buffer, sizeof buffer));
  // "/from/ini" has 9 characters; the 8-byte buffer takes 7 of them and the zero.
  EXPECT_STREQ(buffer, "/from/i");

  struct Case {
    const char* what;
    uint32_t type;
    std::string bytes;
    bool stored;
    const char* expected;
  };
  // Against the 8-byte buffer, 8 bytes ending in zero just fit, while 8 bytes without one would
  // need a ninth. "Value" is not in win.ini, so a refusal must show "dflt", not a part of the
  // stored text.
  const Case cases[] = {
      {"fits with its zero", REGISTRY_STRING, std::string("1234567", 8), true, "1234567"},
      {"one byte too long", REGISTRY_STRING, std::string("12345678", 9), false, "dflt"},
      {"no zero, room for one", 3, "abc", true, "abc"},
      {"no zero, no room", 3, "abcdefgh", false, "dflt"},
      {"empty", REGISTRY_STRING, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetRaw(REGISTRY_USER, "Value", c.type, c.bytes);
    EXPECT_EQ(SettingsGetString(section, "Value", "dflt", buffer, sizeof buffer), c.stored);
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST(Settings, MachineWideKeyServesStringsOnly) {
  TempConfigDir config;
  SetRaw(REGISTRY_MACHINE, "Path", REGISTRY_STRING, std::string("/machine", 9));
  SetRaw(REGISTRY_MACHINE, "X", REGISTRY_DWORD, std::string("\x05\0\0\0", 4));
  char buffer[64];
  EXPECT_TRUE(SettingsGetString(section, "Path", "", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/machine");
  // X is stored machine-wide as 5, yet the default comes back, because integers are looked up in
  // the per-user key alone.
  EXPECT_EQ(SettingsGetInt(section, "X", 100), 100);

  // Once the per-user key exists, it alone is asked.
  EXPECT_TRUE(SettingsSetString(section, "Other", "x", false));
  // The new per-user key holds only "Other". The machine-wide "Path" is still stored but no longer
  // reached.
  EXPECT_FALSE(SettingsGetString(section, "Path", "dflt", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "dflt");
}

TEST(Settings, WinIniGivesDefaultsUntilAValueIsStored) {
  TempConfigDir config;
  // The X under [Other] must not be picked up, and the blank inside the path must survive.
  config.Write("win.ini", "[Other]\nX=1\n[ZEL Video Tools]\nX=-12\nPath=/ini path\n");
  char buffer[64];
  EXPECT_EQ(SettingsGetInt(section, "X", 100), -12);
  EXPECT_EQ(SettingsGetInt(section, "Y", 100), 100);
  EXPECT_FALSE(SettingsGetString(section, "Path", "", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/ini path");

  // win.ini keeps its X and Path from here on; the stored values win over them.
  SetRaw(REGISTRY_USER, "X", REGISTRY_DWORD, std::string("\x03\0\0\0", 4));
  EXPECT_TRUE(SettingsSetString(section, "Path", "/stored", false));
  EXPECT_EQ(SettingsGetInt(section, "X", 100), 3);
  EXPECT_TRUE(SettingsGetString(section, "Path", "", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/stored");
}

TEST(Settings, UnwritableStoreReportsFalseAndReadsDefaults) {
  TempConfigDir config;
  config.MakeUnwritable();
  // Both targets are asked for, and the false result reports the store. The reads below show that
  // neither kept anything.
  EXPECT_FALSE(SettingsSetString(section, "Path", "/x", true));
  char buffer[16];
  EXPECT_FALSE(SettingsGetString(section, "Path", "dflt", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(SettingsGetInt(section, "X", 100), 100);
}

TEST(Settings, LongSectionNamesAreRefused) {
  TempConfigDir config;
  // With the 23 fixed characters the path would be 623 long, beyond the 511 that fit, so no key is
  // opened.
  std::string longSection(600, 's');
  EXPECT_FALSE(SettingsSetString(longSection.c_str(), "Path", "/x", false));
  char buffer[16];
  EXPECT_FALSE(SettingsGetString(longSection.c_str(), "Path", "dflt", buffer, sizeof buffer));
  // The default is there despite the refusal because the buffer is filled before the path is
  // checked.
  EXPECT_STREQ(buffer, "dflt");
}

}  // namespace
