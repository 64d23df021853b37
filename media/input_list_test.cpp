// List files and numbered still series read through the input reader: counting at the open, the
// order of series and looped lines, the frames delivered, the first included frame, and the failures
// of the open and of a read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/input.h"
#include "media/input_read.h"
#include "platform/testing/test_temp_folder.h"
#include "stillimage/testing/libpng_reference.h"

namespace {

std::vector<std::string> gMessages;
int32_t Collect(const char* text, int32_t kind) {
  gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}
bool Said(const std::string& line) {
  for (const std::string& m : gMessages)
    if (m == line) return true;
  return false;
}

// A temporary folder that is also the current folder, so that list lines name files as a user writes them.
struct Folder : TestCurrentTempFolder {
  // The PNG with its compressed pixels damaged: the header still describes it.
  void Damage(const std::string& name) const {
    std::string bytes = Read(name);
    for (size_t i = bytes.size() - 24; i < bytes.size() - 16; ++i) bytes[i] = char(~bytes[i]);
    Write(name, bytes);
  }
  // A PNG of one colour (B, G, R in the low bytes).
  void Png(const std::string& name, uint32_t colour, uint32_t width = 6, uint32_t height = 4) const {
    const Bytes bytes = EncodeWithLibpng(std::vector<uint32_t>(size_t(width) * height, colour | 0xFF000000u), width,
                                         height, false, false);
    Write(name, std::string(bytes.begin(), bytes.end()));
  }
};

InputRecord* Open(const std::string& name, const FrameRangeList* include = nullptr) {
  gMessages.clear();
  return InputOpen(name.c_str(), 0, 0, 0, 0, 0, nullptr, 0, include, nullptr, Collect);
}

// The colour of pixel (x, y) of the delivered frame, B, G, R.
uint32_t Pixel(const InputRecord* r, uint32_t x = 0, uint32_t y = 0) {
  const uint8_t* p = static_cast<const uint8_t*>(r->outputBuffer) + size_t(y) * uint32_t(r->outputPitch) + 4 * x;
  return p[0] | p[1] << 8 | p[2] << 16;
}

// The first pixel of every frame until the end.
std::vector<uint32_t> Colours(InputRecord* r) {
  std::vector<uint32_t> out;
  while (!r->end && InputReadFrame(r)) out.push_back(Pixel(r));
  return out;
}

TEST(InputList, OpenCountsStillsAfterTheFirstBySize) {
  Folder folder;
  folder.Png("shot001.png", 0x102030);
  uint64_t bytes = folder.Read("shot001.png").size();
  // None of the others is a PNG: the open only asks for their sizes.
  for (int i = 2; i <= 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot%03d.png", i);
    folder.Write(name, std::string(size_t(i), 'x'));
    bytes += uint64_t(i);
  }
  for (const char* name : {"shot???.png*1-100", "list.lst"}) {
    folder.Write("list.lst", "# a hundred\n\nshot???.png*1-100\r\n");
    InputRecord* r = Open(name);
    ASSERT_NE(r, nullptr) << name << " " << (gMessages.empty() ? "" : gMessages.back());
    EXPECT_STREQ(r->formatText, "List");
    EXPECT_EQ(r->formatCode, INPUT_FORMAT_LIST);
    EXPECT_EQ(r->sourceFrameCount, 100u);
    EXPECT_EQ(r->outputFrameCount, 100u);
    EXPECT_EQ(r->totalInputBytes, bytes);
    EXPECT_EQ(r->sourceWidth, 6u);
    EXPECT_EQ(r->sourceRateNumerator, 15u);
    EXPECT_TRUE(Said("0 Opening shot100.png..."));
    // A series given as the name delivers its first frame after the open counted it.
    ASSERT_TRUE(InputReadFrame(r));
    EXPECT_EQ(Pixel(r), 0x102030u);
    InputClose(r);
  }
}

TEST(InputList, OrderOfSeriesAndLoopedLines) {
  Folder folder;
  for (uint32_t i = 0; i <= 12; ++i) {
    folder.Png("shot00" + std::to_string(i) + ".png", 0x010101 * i);
    folder.Png("shot" + std::to_string(i) + ".png", 0x000100 * i);
  }
  for (uint32_t i = 1; i <= 7; ++i) folder.Png("run" + std::to_string(i) + ".png", 0x010000 * i);
  const struct {
    const char* list;
    std::vector<uint32_t> colours;
  } cases[] = {
      {"shot???.png*5-1", {0x050505, 0x040404, 0x030303, 0x020202, 0x010101}},
      {"shot?.png*9-12", {0x000900, 0x000A00, 0x000B00, 0x000C00}},
      {"shot1.png /Loop3\n shot2.png\n", {0x000100, 0x000100, 0x000100, 0x000200}},
      {"# shot1.png\n\n\t\nshot2.png /L2 \n#\n", {0x000200, 0x000200}},
      {"run?.png", {0x010000, 0x020000, 0x030000, 0x040000, 0x050000, 0x060000, 0x070000}},
      {"run?.png*5\nshot3.png", {0x050000, 0x060000, 0x070000, 0x000300}},
      {"shot???.png*2-3 /L4 /i(1)", {0x020202, 0x030303}},
  };
  for (const auto& c : cases) {
    folder.Write("list.lst", c.list);
    InputRecord* r = Open("list.lst");
    ASSERT_NE(r, nullptr) << c.list << " " << (gMessages.empty() ? "" : gMessages.back());
    EXPECT_EQ(r->outputFrameCount, c.colours.size()) << c.list;
    EXPECT_EQ(Colours(r), c.colours) << c.list;
    InputClose(r);
  }
}

TEST(InputList, OpenFailures) {
  Folder folder;
  folder.Png("shot001.png", 1);
  for (int i = 2; i <= 10; ++i)
    if (i != 5) folder.Png("shot00" + std::to_string(i) + ".png", 1);
  folder.Png("shot010.png", 1);
  folder.Write("empty.lst", "");
  folder.Write("comments.lst", "#one\n   # two /L3\n\n");
  folder.Write("self.lst", "self.lst\n");
  folder.Write("ping.lst", "pong.lst\n");
  folder.Write("pong.lst", "ping.lst\n");
  folder.Write("bad.lst", "shot001.png /i(zz)\n");
  auto ranges = [](int n) {
    std::string text = "1";
    for (int i = 1; i < n; ++i) text += i % 2 ? ";1" : " 1-e";
    return text;
  };
  folder.Write("many.lst", "shot001.png\nshot002.png /i(" + ranges(701) + ")\n");
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"shot???.png*1-10", "2 Error opening: shot005.png"},
      {"missing.lst", "2 Error opening: missing.lst"},
      {"empty.lst", "2 No files in the list file."},
      {"comments.lst", "2 No files in the list file."},
      {"self.lst", "2 Error opening: self.lst"},
      {"ping.lst", "2 Error opening: pong.lst"},
      {"bad.lst", "2 Error opening: shot001.png /i(zz)"},
      {"many.lst", "2 Error opening: many.lst\n\nThe frames to include of shot002.png are 701 ranges: a list holds at "
                   "most 700."},
      {"gone???.png*1", "2 File not found: gone001.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Open(c.name), nullptr) << c.name;
    ASSERT_FALSE(gMessages.empty()) << c.name;
    EXPECT_EQ(gMessages.back(), c.message) << c.name;
  }
  // At the limit the list opens.
  folder.Write("most.lst", "shot001.png\nshot002.png /i(" + ranges(700) + ")\n");
  InputRecord* r = Open("most.lst");
  ASSERT_NE(r, nullptr) << (gMessages.empty() ? "" : gMessages.back());
  EXPECT_EQ(r->sourceFrameCount, 2u);
  InputClose(r);
}

// The entries before the first included frame are opened for their counts and never decoded: their
// damaged pixels give no error.
TEST(InputList, FirstIncludedFrameSkipsWholeEntries) {
  Folder folder;
  folder.Png("c.png", 0x0000CC);
  folder.Png("d.png", 0x0000DD);
  for (const char* name : {"a.png", "b.png"}) {
    folder.Png(name, 0x0000AA);
    folder.Damage(name);
  }
  folder.Write("list.lst", "a.png\nb.png\nc.png\nd.png\n");
  FrameRangeList include{};
  ASSERT_TRUE(RangeListParseText("3-4", &include));
  InputResetNotices();
  InputRecord* r = Open("list.lst", &include);
  ASSERT_NE(r, nullptr) << gMessages.back();
  EXPECT_EQ(r->outputFrameCount, 2u);
  EXPECT_EQ(Colours(r), (std::vector<uint32_t>{0x0000CC, 0x0000DD}));
  EXPECT_FALSE(Said(std::string("0 ") + kInputErrorStatus));
  InputClose(r);
  RangeListFree(&include);
}

// The output size comes from the first entry: a smaller later still is framed in black, a larger one cut.
TEST(InputList, LaterEntriesOfOtherSizes) {
  Folder folder;
  folder.Png("big.png", 0x445566, 8, 6);
  folder.Png("small.png", 0x778899, 3, 2);
  folder.Png("large.png", 0x111111, 12, 9);
  folder.Write("list.lst", "big.png\nsmall.png\nlarge.png\n");
  InputRecord* r = Open("list.lst");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(InputReadFrame(r));
  ASSERT_TRUE(InputReadFrame(r));
  EXPECT_EQ(r->outputWidth, 8u);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(Pixel(r, x, y), x < 3 && y < 2 ? 0x778899u : 0u) << x << "," << y;
  ASSERT_TRUE(InputReadFrame(r));
  EXPECT_EQ(Pixel(r, 7, 5), 0x111111u);
  InputClose(r);
}

// A still that is gone or cut short by the time the list reaches it ends that read with false after
// its own message; one with damaged pixels reads as a black frame with the error status.
TEST(InputList, EntriesChangedAfterTheOpen) {
  Folder folder;
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) folder.Png(name, 0x123456);
  folder.Write("list.lst", "a.png\nb.png\nc.png\nd.png\n");
  InputRecord* r = Open("list.lst");
  ASSERT_NE(r, nullptr);
  folder.Damage("b.png");
  ASSERT_EQ(unlink("c.png"), 0);
  gMessages.clear();
  ASSERT_TRUE(InputReadFrame(r));
  EXPECT_EQ(Pixel(r), 0x123456u);
  ASSERT_TRUE(InputReadFrame(r)) << gMessages.back();
  EXPECT_EQ(Pixel(r), 0u);
  EXPECT_TRUE(Said(std::string("0 ") + kInputErrorStatus));
  EXPECT_FALSE(InputReadFrame(r));
  EXPECT_EQ(gMessages.back(), "2 File not found: c.png");
  EXPECT_FALSE(InputReadFrame(r)) << "no stale frame after a failed entry";
  // A rewind starts over and reads up to the missing entry again.
  InputRewind(r);
  ASSERT_TRUE(InputReadFrame(r));
  EXPECT_EQ(Pixel(r), 0x123456u);
  const std::string a = folder.Read("a.png");
  folder.Write("b.png", a.substr(0, a.size() / 2));
  EXPECT_FALSE(InputReadFrame(r));
  EXPECT_EQ(gMessages.back(), "2 Error opening: b.png");
  InputClose(r);
}

}  // namespace
