/*
 * Runs the area search, the text reader and the offset parser on player images built in memory.
 * SelfPlayTestPlayer makes an image with an area at byte 300, and Source hands it to the code
 * under test. Where position matters, a test writes a second area over the image and wipes the one
 * at 300, since the first match wins.
 */
#include "shell/self_play.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/testing/self_play_test_file.h"

namespace {

// The length is passed along with the pointer, so zero bytes inside an image do not end it.
HostByteSource Source(const std::string& bytes) {
  return HostByteSourceMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(SelfPlay, FirstOffsetOfATextOrUnits) {
  // A ":" without a digit after it is passed over: " /L :x :77" gives 77. The largest 64-bit
  // number is accepted and one more is refused rather than wrapped.
  const struct {
    const char* text;
    bool found;
    uint64_t offset;
  } cases[] = {
      {":512 :1024 /L", true, 512},
      {" /L :x :77", true, 77},
      {"/F30 :0", true, 0},
      {":18446744073709551615", true, UINT64_MAX},
      {":18446744073709551616", false, 0},
      {":123456789012345678901234567890", false, 0},
      {"/L /F30", false, 0},
      {"::", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t offset = 0;
    EXPECT_EQ(SelfPlayFirstOffset(c.text, &offset), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(offset, c.offset) << c.text;
    }
  }
  // The units carry no terminating zero; the count of 7 bounds the scan, and the blank ends the
  // digits at 4096.
  const uint16_t units[] = {'a', ':', '4', '0', '9', '6', ' '};
  uint64_t offset = 0;
  EXPECT_TRUE(SelfPlayFirstOffset(units, 7, &offset));
  EXPECT_EQ(offset, 4096u);
}

// Each form, as made by the player build (no text) and with a text written into it; the wide forms
// come first, so a player with a wide and a narrow area is read from the wide one.
TEST(SelfPlay, FindsEachFormWithAndWithoutText) {
  for (int32_t form : {SELF_PLAY_WIDE_512, SELF_PLAY_WIDE_256, SELF_PLAY_NARROW}) {
    // The third text fills the form to its limit: for the wide 512 form, ":" and 510 sevens make
    // 511 characters.
    for (std::string text : {std::string(), std::string(":512 :1024 /L"),
                             ":" + std::string(SelfPlayTextLimit(form) - 1, '7')}) {
      std::string player = SelfPlayTestPlayer(form, text);
      SelfPlayArea area{};
      ASSERT_TRUE(SelfPlayFindArea(Source(player), &area)) << form << " " << text;
      EXPECT_EQ(area.form, form);
      EXPECT_EQ(area.offset, form == SELF_PLAY_NARROW ? 308u : 300u);
      char read[513];
      ASSERT_TRUE(SelfPlayReadText(Source(player), area, read));
      EXPECT_EQ(std::string(read), text);
    }
  }
  std::string both = SelfPlayTestPlayer(SELF_PLAY_NARROW, ":1");
  both.replace(1500, 1024, SelfPlayTestArea(SELF_PLAY_WIDE_512, ":2"));
  SelfPlayArea area{};
  ASSERT_TRUE(SelfPlayFindArea(Source(both), &area));
  EXPECT_EQ(area.form, SELF_PLAY_WIDE_512);
  // An area that crosses the scan's 32 KB pieces.
  std::string big = SelfPlayTestPlayer(SELF_PLAY_WIDE_512, "", 70000);
  // The area starts at 32668, so the first piece ends 100 bytes into it, and it must be recognised
  // across that edge.
  big.replace(32768 - 100, 1024, SelfPlayTestArea(SELF_PLAY_WIDE_512, ":9"));
  big.replace(300, 1024, std::string(1024, 'x'));
  ASSERT_TRUE(SelfPlayFindArea(Source(big), &area));
  EXPECT_EQ(area.offset, 32768u - 100);
}

TEST(SelfPlay, MarkerSearchAsTheToolUsesIt) {
  std::string player = SelfPlayTestPlayer(SELF_PLAY_NARROW, "", 40000);
  // "SELFPLAY" fills bytes 32760 to 32767, the last of the first piece, while its partner stands
  // at 32976 in the next. A gap of 209 misses that by one byte.
  player.replace(32760, 224, SelfPlayTestArea(SELF_PLAY_NARROW, ""));
  player.replace(300, 8, "XXXXXXXX");
  const uint8_t* start = reinterpret_cast<const uint8_t*>("SELFPLAY");
  const uint8_t* end = reinterpret_cast<const uint8_t*>("KORVANE!");
  EXPECT_EQ(SelfPlayFindMarker(Source(player), start, 8, 208, end, 8), 32760);
  EXPECT_EQ(SelfPlayFindMarker(Source(player), start, 8, 209, end, 8), -1);
  EXPECT_EQ(SelfPlayFindMarker(Source(std::string("SELFPLAY")), start, 8, 208, end, 8), -1);
}

// Texts without an offset, areas cut after their marker, offsets at or past the end of the file.
TEST(SelfPlay, VideoOffsetRefusals) {
  // The uncut images are 3000 bytes long, so 2048 lies inside and 3000 is the first offset
  // refused. Cutting at 320 leaves 12 bytes after "SELFPLAY" and no end marker.
  const struct {
    const char* what;
    std::string bytes;
    bool found;
  } cases[] = {
      {"offset inside", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, ":2048 /L"), true},
      {"offset at the end", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, ":3000"), false},
      {"no digits", SelfPlayTestPlayer(SELF_PLAY_WIDE_256, "/L :x"), false},
      {"no text", SelfPlayTestPlayer(SELF_PLAY_NARROW, ""), false},
      {"30 digits", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":" + std::string(30, '9')), false},
      {"cut after the marker", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":10").substr(0, 320), false},
      {"cut in the wide area", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, ":10").substr(0, 700), false},
      {"empty", std::string(), false},
  };
  for (const auto& c : cases) {
    uint64_t offset = 0;
    EXPECT_EQ(SelfPlayFindVideoOffset(Source(c.bytes), &offset), c.found) << c.what;
  }
}

}  // namespace
