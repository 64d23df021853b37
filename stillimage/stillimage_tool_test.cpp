/*
 * Runs the built command-line tool through the shell and judges it from outside, by its printed
 * text, its exit status and the files it writes. The cases build small PAM pictures in memory,
 * save them to an image format, load them back and compare the resulting PAM. Where the format is
 * exact the comparison covers the whole file, header included, so the header text here must match
 * what the tool prints. Status 1 is expected for a failed operation and 2 for a wrong command
 * line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testing/test_sanitizer.h"
#include "platform/testing/test_temp_folder.h"
#include "stillimage/testing/png_test_util.h"

namespace {

// Runs the tool with the arguments, after the shell commands of `before`.
std::string RunTool(const std::string& arguments, int* status, const std::string& before = "") {
  // Standard error is merged into the pipe, so messages and result lines arrive in one string.
  // Lines longer than the buffer come in pieces and are joined again. The commands in before must
  // end with their own separator, as they are put directly in front of the tool's path.
  std::string output;
  FILE* pipe = popen((before + STILLIMAGE_TOOL + " " + arguments + " 2>&1").c_str(), "r");
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) output += line;
  *status = WEXITSTATUS(pclose(pipe));
  return output;
}

TEST(StillImageToolTest, SavesLoadsAndReportsCodes) {
  TestTempFolder folder;
  std::string dir = folder.path.string();
  Bytes pam = {'P', '7', '\n'};
  std::string header = "WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  pam.insert(pam.end(), header.begin(), header.end());
  // Two RGBA pixels with eight different values, so any swapped channel or pixel shows.
  pam.insert(pam.end(), {10, 20, 30, 40, 50, 60, 70, 80});
  WriteFile(dir + "/in.pam", pam);
  int status;
  EXPECT_EQ(RunTool("save " + dir + "/in.pam " + dir + "/a.png", &status), "result 0\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunTool("load " + dir + "/a.png " + dir + "/out.pam", &status), "result 0\n");
  EXPECT_EQ(ReadFile(dir + "/out.pam"), pam);
  EXPECT_NE(RunTool("info " + dir + "/a.png", &status).find("size 2x1, bit depth 8, colour type 6"), std::string::npos);
  // Three bytes are fewer than the PNG signature has.
  WriteFile(dir + "/bad.png", {1, 2, 3});
  EXPECT_EQ(RunTool("info " + dir + "/bad.png", &status), "result -63 (detail -110)\n");
  EXPECT_EQ(status, 1);
  // 208 is 13 * 16, which asks for compression level 13; libdeflate goes no higher than 12, so no
  // compressor can be made.
  EXPECT_EQ(RunTool("save " + dir + "/in.pam " + dir + "/a.png 208", &status), "result -14 (detail -114)\n");
  RunTool("", &status);
  EXPECT_EQ(status, 2);
}

TEST(StillImageToolTest, TgaAndBmpByExtension) {
  std::string dir = TestFolder("tool_tga_bmp");
  Bytes pam = {'P', '7', '\n'};
  std::string header = "WIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  pam.insert(pam.end(), header.begin(), header.end());
  // Two equal pixels followed by a different one give run-length coding both a run and a single
  // pixel.
  pam.insert(pam.end(), {10, 20, 30, 40, 10, 20, 30, 40, 70, 80, 90, 100});
  WriteFile(dir + "/in.pam", pam);
  Bytes opaque = pam;
  // The samples are the last 12 bytes, so the three alpha bytes lie 9, 5 and 1 from the end. This
  // is the picture expected from files saved without alpha.
  opaque[opaque.size() - 9] = opaque[opaque.size() - 5] = opaque[opaque.size() - 1] = 255;
  int status;
  struct Case {
    std::string file, switches;
    bool alpha;
  } cases[] = {{"a.tga", "--rle --alpha", true}, {"b.tga", "", false}, {"c.bmp", "", false},
               {"e.tif", "--alpha", true}, {"f.tif", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(RunTool("save " + dir + "/in.pam " + dir + "/" + c.file + " " + c.switches, &status), "result 0\n");
    EXPECT_EQ(RunTool("load " + dir + "/" + c.file + " " + dir + "/out.pam", &status), "result 0\n");
    EXPECT_EQ(ReadFile(dir + "/out.pam"), c.alpha ? pam : opaque);
  }
  // Image type 10 is run-length coded true colour in TGA, so the switch must have taken effect,
  // and 32 bits show that alpha was kept.
  EXPECT_NE(RunTool("info " + dir + "/a.tga", &status).find("size 3x1, image type 10, pixel depth 32"), std::string::npos);
  EXPECT_NE(RunTool("info " + dir + "/c.bmp", &status).find("size 3x1, bit count 24"), std::string::npos);
  EXPECT_NE(RunTool("info " + dir + "/f.tif", &status).find("size 3x1, little-endian, bits per sample 8, compression 5"),
            std::string::npos);
  // Through a descriptor: a page of the chain and a depth that fits it, or -26 / -51.
  EXPECT_EQ(RunTool("load " + dir + "/f.tif " + dir + "/out.pam --page 0 --depth 24", &status), "result 0\n");
  EXPECT_EQ(ReadFile(dir + "/out.pam"), opaque);
  // The file has one page, numbered from 0, so page 1 does not exist; a colour page does not fit a
  // depth of 8.
  EXPECT_EQ(RunTool("load " + dir + "/f.tif " + dir + "/out.pam --depth 8", &status), "result -26\n");
  EXPECT_EQ(RunTool("load " + dir + "/f.tif " + dir + "/out.pam --page 1", &status), "result -51\n");
  // The two BMP refusals differ: --rle is expected to end in a result code and status 1, --alpha
  // to be rejected as a wrong command line with status 2.
  EXPECT_EQ(RunTool("save " + dir + "/in.pam " + dir + "/d.bmp --rle", &status), "result -9\n");
  EXPECT_EQ(status, 1);
  RunTool("save " + dir + "/in.pam " + dir + "/d.bmp --alpha", &status);
  EXPECT_EQ(status, 2);
}

TEST(StillImageToolTest, JpegByExtension) {
  TestTempFolder folder;
  const std::string dir = folder.path.string();
  // A flat grey 16 x 16 picture survives JPEG exactly; a grey PAM gives a one-component file.
  Bytes pam = {'P', '7', '\n'};
  const std::string header = "WIDTH 16\nHEIGHT 16\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
  pam.insert(pam.end(), header.begin(), header.end());
  // 16 * 16 grey samples of one byte, all 100.
  pam.resize(pam.size() + 256, 100);
  WriteFile(dir + "/in.pam", pam);
  int status;
  EXPECT_EQ(RunTool("save " + dir + "/in.pam " + dir + "/a.jpg --quality 90", &status), "result 0\n");
  EXPECT_EQ(RunTool("info " + dir + "/a.jpg", &status),
            "size 16x16, frame type 0, components 1, precision 8, sampling 1x1, bits per pixel 8\nresult 0\n");
  EXPECT_EQ(RunTool("load " + dir + "/a.jpg " + dir + "/out.pam", &status), "result 0\n");
  const Bytes out = ReadFile(dir + "/out.pam");
  // Loading widens grey to RGBA: 1024 sample bytes after a header that is 67 bytes long for this
  // size.
  ASSERT_EQ(out.size(), size_t(16 * 16 * 4 + 67));
  // Counting from the end of the header, each fourth byte is alpha and must be 255; the others
  // must all be the original 100.
  for (size_t i = out.size() - 1024; i < out.size(); ++i) ASSERT_EQ(out[i], (i - 67) % 4 == 3 ? 255 : 100) << i;
  // Just a start and an end marker, with no frame in between to describe a picture.
  WriteFile(dir + "/bad.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
  EXPECT_EQ(RunTool("info " + dir + "/bad.jpg", &status), "result -43 (detail 0)\n");
  EXPECT_EQ(status, 1);
  RunTool("save " + dir + "/in.pam " + dir + "/b.jpg --rle", &status);
  EXPECT_EQ(status, 2);
}

// A PAM whose header claims more samples than the file holds is refused before anything is
// allocated: under an address-space limit far below the 17 GB claimed, the tool still answers.
TEST(StillImageToolTest, ShortPamIsRefusedBeforeItsClaimedSizeIsAllocated) {
  TestTempFolder folder;
  const std::string dir = folder.path.string();
  // 65535 is the largest side the header check lets through, so this file gets as far as the
  // comparison of sizes, where its 8 sample bytes face a claim of 17179344900.
  const std::string header = "P7\nWIDTH 65535\nHEIGHT 65535\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  folder.Write("huge.pam", header + "12345678");
  // Two by two pixels of depth 3 need 12 bytes, so this file is short by exactly one.
  folder.Write("short.pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n" + std::string(11, 'x'));
  // AddressSanitizer reserves more address space than any limit would leave.
  const std::string limit = kAddressSanitizer ? "" : "ulimit -v 500000; ";
  for (const char* name : {"huge.pam", "short.pam"}) {
    int status;
    const std::string path = dir + "/" + name;
    // The limit applies to the shell that popen starts and to the tool under it, not to the test
    // process. The output has no result line, because the tool stops before it calls the library.
    EXPECT_EQ(RunTool("save " + path + " " + dir + "/out.png", &status, limit),
              path + " holds fewer samples than its header claims\n");
    EXPECT_EQ(status, 1) << name;
  }
}

}  // namespace
