/*
 * Runs the parser on command texts and compares the count, the records and the text that is left.
 * A table covers single texts: each row names the expected records through small builders, and the
 * loop copies the text, parses it, compares slot by slot as float or int by record type, and frees
 * the array. Two separate tests check what the table does not: the text after an error, and
 * records and frame lists surviving growth of the array.
 */
#include "media/filter_switches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One record as the test writes it: the type, the four slots as ints or floats (by type), and the
// number of ranges in its frame list.
struct Expected {
  int32_t type;
  // Two floats are enough, because FloatSlots is true for no slot above 1.
  float f[2];
  int32_t i[4];
  int32_t ranges;
};

// Tells which member of a slot the parser wrote, so that a float's bits are not compared as an
// int. FILTER_DENOISE mixes both: slot 0 holds the float strength, slot 1 the int radius.
bool FloatSlots(int32_t type, int slot) {
  switch (type) {
    case FILTER_SCALE:
    case FILTER_POINT_SCALE:
    case FILTER_BRIGHTNESS:
      return slot < 2;
    case FILTER_SMOOTH:
    case FILTER_GAMMA:
    case FILTER_BLACK_CLAMP:
    case FILTER_CONTRAST:
    case FILTER_TEMPORAL_DENOISE:
    case FILTER_SATURATION:
    case FILTER_DENOISE:
      return slot == 0;
    default:
      return false;
  }
}

Expected Crop(int32_t x, int32_t y, int32_t w, int32_t h, int32_t ranges = 0) {
  return {FILTER_CROP, {}, {x, y, w, h}, ranges};
}
Expected Floats(int32_t type, float a, float b = 0, int32_t ranges = 0) { return {type, {a, b}, {}, ranges}; }
Expected Ints(int32_t type, int32_t a, int32_t b = 0, int32_t ranges = 0) { return {type, {}, {a, b}, ranges}; }
// The radius goes to i[1] to match slot 1; i[0] is not compared, as slot 0 is a float here.
Expected Denoise(float strength, int32_t radius) { return {FILTER_DENOISE, {strength}, {0, radius}, 0}; }

// A result of -1 goes with no records, and `left` is then not compared.
struct Case {
  const char* text;
  int32_t result;
  std::vector<Expected> records;
  const char* left;
};

TEST(FilterParseSwitches, Table) {
  const Case cases[] = {
      {"in.mp4 out.kv2 /L2", 0, {}, "in.mp4 out.kv2 /L2"},
      {"a /Crop10,20 b", 1, {Crop(10, 20, 0, 0)}, "a  b"},
      {"/Crop10,20,-5,0", 1, {Crop(10, 20, 0, 0)}, ""},
      {"/Crop-3.7,2.9,100.9,50(1-10)", 1, {Crop(-3, 2, 100, 50, 1)}, ""},
      {"/X8 /W100 /Crop1,2,3,4 /Y4", 2, {Crop(8, 4, 100, 0), Crop(1, 2, 3, 4)}, "   "},
      {"/W-5 /H-1", 1, {Crop(0, 0, 0, 0)}, " "},
      {"/X /Xyz /W", 0, {}, "/X /Xyz /W"},
      {"/Gamma1 /Saturation1 /Brightness1,1 /Smooth0 /Contrast0 /BlackClamp0 /Deinterlace3 /Gamma-2", 0, {},
       "       "},
      {"/Gamma1(5-9)", 0, {}, ""},
      {"/Gamma", -1, {}, ""},
      {"/Scale0", -1, {}, ""},
      {"/Scale0,0", -1, {}, ""},
      {"/Scale640", 1, {Floats(FILTER_SCALE, 640)}, ""},
      {"/Scale-0.5,-1", 1, {Floats(FILTER_SCALE, -0.5f, -1)}, ""},
      {"/Scale640 /PointSample", 1, {Floats(FILTER_POINT_SCALE, 640)}, " /PointSample"},
      {"/Z3200 /Scale0,480", 1, {Floats(FILTER_POINT_SCALE, 0, 480)}, "/Z3200 "},
      {"/PointScale1280,720", 1, {Floats(FILTER_POINT_SCALE, 1280, 720)}, ""},
      {"/Smooth50", 1, {Floats(FILTER_SMOOTH, 0.5f)}, ""},
      {"/Denoise", 1, {Denoise(0.05f, 2)}, ""},
      {"/Denoise0,1.9", 1, {Denoise(0.05f, 1)}, ""},
      {"/Denoise0.2,", 1, {Denoise(0.2f, 2)}, ""},
      {"/Denoise0.2,9", -1, {}, ""},
      {"/Denoise0.2,0.5", -1, {}, ""},
      {"/Denoise1.5", -1, {}, ""},
      {"/TemporalDenoise", 1, {Floats(FILTER_TEMPORAL_DENOISE, 0.03f)}, ""},
      {"/TemporalDenoise0.5", 1, {Floats(FILTER_TEMPORAL_DENOISE, 0.5f)}, ""},
      {"/TemporalDenoise1.5", -1, {}, ""},
      {"/Contrast0.7", 1, {Floats(FILTER_CONTRAST, 0.499f)}, ""},
      {"/BlackClamp3", 1, {Floats(FILTER_BLACK_CLAMP, 1.0f)}, ""},
      {"/Gamma1;2", 1, {Floats(FILTER_GAMMA, 0.5f)}, ""},
      {"/Brightness0.5", 1, {Floats(FILTER_BRIGHTNESS, 0.5f, 0.5f)}, ""},
      {"/Brightness0,1(10-20)", 1, {Floats(FILTER_BRIGHTNESS, 0, 1, 1)}, ""},
      {"/Brightness-1", -1, {}, ""},
      {"/Saturation-1", -1, {}, ""},
      {"/Saturation0", 1, {Floats(FILTER_SATURATION, 0)}, ""},
      {"/Deinterlace10", 1, {Ints(FILTER_DEINTERLACE, 10)}, ""},
      {"/Deinterlace17", 1, {Ints(FILTER_DEINTERLACE, 1)}, ""},
      {"/Deinterlace", -1, {}, ""},
      {"/Pad1920,1080", 1, {Ints(FILTER_PAD, 1920, 1080)}, ""},
      {"/Pad0", 1, {Ints(FILTER_PAD, 0, 0)}, ""},
      {"/Pad-1", -1, {}, ""},
      {"/Pad10,-1", -1, {}, ""},
      {"/FlipH /flipv(1-10)", 2, {Ints(FILTER_FLIP, 1), Ints(FILTER_FLIP, 2, 0, 1)}, " "},
      {"/RotateLeft /ROTATERIGHT", 2, {Ints(FILTER_ROTATE, 1), Ints(FILTER_ROTATE, 2)}, " "},
      {"/RotateLeft(1-10)", -1, {}, ""},
      {"/FlipHx /Rotate", 0, {}, "/FlipHx /Rotate"},
      {"/Gamma1.2x", -1, {}, ""},
      {"/Gamma1.2/Contrast0.1", 2, {Floats(FILTER_GAMMA, 1.2f), Floats(FILTER_CONTRAST, 0.1f)}, ""},
      {"/Crop1,2,3,4,5", -1, {}, ""},
      {"/Crop", -1, {}, ""},
      {"/Crop1()", -1, {}, ""},
      {"/Crop1(1-5", -1, {}, ""},
      {"\"/Crop1\" /FlipH", 1, {Ints(FILTER_FLIP, 1)}, "\"/Crop1\" "},
      {"/FlipH\xC3\xA9", 1, {Ints(FILTER_FLIP, 1)}, "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    // The parser edits the text in place, so it gets a writable copy; the + 1 brings the
    // terminating null along.
    std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
    // A non-null start value shows that the parser itself stores null when there are no records.
    FilterRecord* records = reinterpret_cast<FilterRecord*>(1);
    const int32_t n = FilterParseSwitches(text.data(), &records);
    EXPECT_EQ(n, c.result) << c.text;
    if (n <= 0) {
      EXPECT_EQ(records, nullptr) << c.text;
    }
    if (n >= 0) {
      EXPECT_STREQ(text.data(), c.left) << c.text;
    }
    // The second bound keeps a wrong count, which EXPECT_EQ only reports, from reading past the
    // expected records.
    for (int32_t k = 0; k < n && k < int32_t(c.records.size()); ++k) {
      const Expected& e = c.records[size_t(k)];
      const FilterRecord& r = records[k];
      EXPECT_EQ(r.type, e.type) << c.text << " record " << k;
      EXPECT_EQ(r.frames.count, e.ranges) << c.text << " record " << k;
      // All four slots are compared, so the ones a switch leaves unset must be 0.
      for (int slot = 0; slot < 4; ++slot) {
        if (FloatSlots(e.type, slot))
          EXPECT_FLOAT_EQ(r.p[slot].f, e.f[slot]) << c.text << " record " << k << " slot " << slot;
        else
          EXPECT_EQ(r.p[slot].i, e.i[slot]) << c.text << " record " << k << " slot " << slot;
      }
    }
    // With -1 the array is null, and FilterFreeList returns before it looks at the count.
    FilterFreeList(records, n);
  }
}

TEST(FilterParseSwitches, SwitchesBeforeAnErrorStayRemoved) {
  char text[] = "a /FlipH /Gamma2 b /Gamma /FlipV";
  FilterRecord* records = nullptr;
  EXPECT_EQ(FilterParseSwitches(text, &records), -1);
  EXPECT_EQ(records, nullptr);
  // /FlipH and /Gamma2 are cut and their blanks remain, three in a row; parsing stops at the
  // /Gamma without a value, so /FlipV is never reached.
  EXPECT_STREQ(text, "a   b /Gamma /FlipV");
}

// Eight records fill the first block; the ninth makes Append copy them to one of 16.
TEST(FilterParseSwitches, ANinthRecordKeepsTheFirstEight) {
  std::string text;
  for (int k = 1; k <= 9; ++k) text += " /Crop" + std::to_string(k) + "(" + std::to_string(k) + ")";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  FilterRecord* records = nullptr;
  ASSERT_EQ(FilterParseSwitches(buffer.data(), &records), 9);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(records[k].p[0].i, k + 1);
    ASSERT_EQ(records[k].frames.count, 1);
    // Frames are written from 1 and stored from 0: /Crop3(3) has first == 2.
    EXPECT_EQ(records[k].frames.ranges[0].first, k);
  }
  FilterFreeList(records, 9);
  FilterFreeList(nullptr, 3);
}

}  // namespace
