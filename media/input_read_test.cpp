// Stills read through the input reader: the frame delivered, a still damaged or changed after the
// open (a black frame, the notice once, the status line every time, nothing written past the buffer),
// and the JSON tool's frame dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/input.h"
#include "media/input_read.h"
#include "platform/testing/test_temp_folder.h"
#include "stillimage/png.h"

namespace {

std::vector<std::string> gMessages;
int32_t Collect(const char* text, int32_t kind) {
  gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}

std::string Png(int32_t width, int32_t height, uint32_t pixel) {
  std::vector<uint32_t> rows(size_t(width) * height, pixel);
  TestTempFolder folder;
  EXPECT_EQ(ImgPngSaveBuffer(folder.Name("a.png").c_str(), rows.data(), width * 4, width, height, IMG_PNG_DEFAULT_FLAGS, 0),
            0);
  return folder.Read("a.png");
}

std::vector<uint8_t> Delivered(const InputRecord* r) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < r->outputHeight; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(r->outputBuffer) + size_t(y) * uint32_t(r->outputPitch);
    out.insert(out.end(), row, row + r->outputWidth * 4);
  }
  return out;
}

TEST(InputReadStill, DamagedAndChangedStills) {
  TestTempFolder folder;
  const std::string png = Png(7, 5, 0xFF336699u);
  folder.Write("a.png", png);
  folder.Write("b.png", png);
  InputResetNotices();
  gMessages.clear();
  InputRecord* a = InputOpen(folder.Name("a.png").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  InputRecord* b = InputOpen(folder.Name("b.png").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->outputPitch, 8) << "in pixels until the first read";
  // Cut short after the open: a black frame, the notice once for both, the status for each.
  folder.Write("a.png", png.substr(0, png.size() / 2));
  folder.Write("b.png", png.substr(0, 40));
  gMessages.clear();
  ASSERT_TRUE(InputReadFrame(a));
  ASSERT_TRUE(InputReadFrame(b));
  EXPECT_EQ(a->outputPitch, 32);
  for (const InputRecord* r : {a, b}) {
    const std::vector<uint8_t> got = Delivered(r);
    EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0));
  }
  const std::vector<std::string> expected = {"0 Processing frame 1 of 1...", std::string("4 ") + kInputStillNotice,
                                             std::string("0 ") + kInputErrorStatus, "0 Processing frame 1 of 1...",
                                             std::string("0 ") + kInputErrorStatus};
  EXPECT_EQ(gMessages, expected);
  InputClose(a);
  InputClose(b);

  // A still that grew since the open is loaded into the size it was opened with.
  folder.Write("a.png", png);
  InputRecord* r = InputOpen(folder.Name("a.png").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  ASSERT_NE(r, nullptr);
  folder.Write("a.png", Png(300, 200, 0xFF102030u));
  ASSERT_TRUE(InputReadFrame(r));
  const std::vector<uint8_t> got = Delivered(r);
  for (size_t i = 0; i < got.size(); i += 4) ASSERT_EQ(got[i] | got[i + 1] << 8 | got[i + 2] << 16, 0x102030) << i;
  EXPECT_EQ(r->end, 1);
  InputClose(r);
  InputClose(nullptr);
}

// The JSON tool dumps the frames it reads: PAM for 8-bit frames.
TEST(InputReadStill, JsonToolDumpsFrames) {
  TestTempFolder folder;
  folder.Write("a.png", Png(3, 2, 0xFF0000FFu));
  const std::string command = std::string(INPUT_JSON_TOOL) + " " + folder.Name("a.png") + " --frames " +
                              folder.Name("frame") + " > " + folder.Name("out.json");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string pam = folder.Read("frame000000.pam");
  const std::string header = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  ASSERT_EQ(pam.substr(0, header.size()), header);
  ASSERT_EQ(pam.size(), header.size() + 18);
  EXPECT_EQ(pam.substr(header.size(), 3), std::string("\0\0\xFF", 3)) << "R, G, B of a blue pixel";
}

}  // namespace
