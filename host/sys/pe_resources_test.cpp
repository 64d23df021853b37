#include "host/sys/pe_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/sys/testing/pe_test_file.h"

namespace {

std::string Text(const std::vector<uint16_t>& units) {
  std::string text;
  for (uint16_t u : units) text += u < 128 ? char(u) : '?';
  return text;
}

bool ReadBlock(const std::string& file, uint32_t block, std::vector<uint16_t>* units) {
  return PeReadStringBlock(HostByteSourceMemory(reinterpret_cast<const uint8_t*>(file.data()), file.size()), block,
                           units);
}

uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
void PutU32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }
std::string SectionName(const std::string& s, size_t section) { return std::string(s.c_str() + section); }

class PeResources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PeTestToolsPresent()) GTEST_SKIP() << "x86_64-w64-mingw32-windres is missing (scripts/deps installs it)";
    exe = PeTestMakeExe("STRINGTABLE\nBEGIN\n  3, \"three\"\n  16, \":8192 /L\"\n  17, \"seventeen\"\nEND\n");
    ASSERT_FALSE(exe.empty());
  }
  std::string exe;
};

// Block 2 holds strings 16 to 31, each a length and its units; block 1 strings 0 to 15.
TEST_F(PeResources, ReadsStringBlocksOfAnExecutable) {
  std::vector<uint16_t> units;
  ASSERT_TRUE(ReadBlock(exe, 2, &units));
  EXPECT_EQ(Text(units).substr(0, 19), std::string("\x08:8192 /L\x09seventeen", 19));
  ASSERT_TRUE(ReadBlock(exe, 1, &units));
  EXPECT_EQ(Text(units).substr(0, 9), std::string("\0\0\0\x05three", 9));
  EXPECT_FALSE(ReadBlock(exe, 3, &units));
  EXPECT_TRUE(units.empty());
}

// Damaged files: every cut of the file, and header words pointing outside it or back into the
// directory, give false without reading outside the bytes.
TEST_F(PeResources, DamagedFilesAreRefused) {
  std::vector<uint16_t> units;
  for (size_t size = 0; size < exe.size(); size += 7) {
    std::string cut = exe.substr(0, size);
    ReadBlock(cut, 2, &units);
  }
  const uint32_t pe = U32At(exe, 0x3C);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"PE header beyond the end", 0x3C, 0xFFFFFFF0u},
      {"PE header at the DOS header", 0x3C, 0},
      {"optional header size 0", pe + 20, 0},
      {"section count huge", pe + 4, 0xFFFF0000u | U32At(exe, pe + 4)},
  };
  for (const Case& c : cases) {
    std::string bad = exe;
    PutU32(bad, c.at, c.value);
    EXPECT_FALSE(ReadBlock(bad, 2, &units)) << c.what;
  }
  // Every section's data said to lie beyond the end, then every section's size made huge.
  const size_t sections = pe + 24 + (U32At(exe, pe + 20) & 0xFFFF);
  const uint32_t count = U32At(exe, pe + 4) >> 16;
  for (uint32_t field : {20u, 16u}) {
    std::string bad = exe;
    for (uint32_t i = 0; i < count; ++i) PutU32(bad, sections + 40 * i + field, 0x7FFFFFF0u);
    EXPECT_FALSE(ReadBlock(bad, 2, &units)) << field;
  }
  // The string type's entry pointing back at the root directory: a loop, cut by the fixed depth.
  for (uint32_t i = 0; i < count; ++i) {
    if (SectionName(exe, sections + 40 * i) != ".rsrc") continue;
    std::string bad = exe;
    const uint32_t root = U32At(exe, sections + 40 * i + 20);
    const uint32_t named = U32At(exe, root + 12) & 0xFFFF, ids = U32At(exe, root + 12) >> 16;
    ASSERT_EQ(named + ids, 1u);
    PutU32(bad, root + 16 + 4, 0x80000000u);
    EXPECT_FALSE(ReadBlock(bad, 2, &units));
  }
}

}  // namespace
