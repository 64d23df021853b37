// The test tool end to end (write, info, decode, its refusals) and mediainfo's reading of the
// QuickTime files the test writer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/test_temp_folder.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {

struct Outcome {
  int status;
  std::string output;
};

// The pipe is read to its end before pclose waits, so a command with much output cannot block on a
// full pipe. Merging standard error lets the tests search messages and results in one string.
Outcome Shell(const std::string& command) {
  Outcome run{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  // A shell killed by a signal has no exit code. Mapping it to -1, like a pipe that did not open,
  // keeps it apart from the statuses 0, 1 and 2 that the tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The shell splits `arguments` at blanks and nothing is quoted here, so file names passed in must
// be free of blanks and shell characters.
Outcome Tool(const std::string& arguments) { return Shell(std::string(PRORES_TOOL) + " " + arguments); }

// A 16-bit PPM of a gradient.
std::string GradientPpm(int32_t width, int32_t height) {
  // The comment line makes the reader cope with one inside a header. A maximum of 65535 means two
  // bytes per sample, high byte first.
  std::string ppm = "P6\n# made by the test\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        // Red grows with x, green with y, and blue is flat. Multiplying before dividing keeps the
        // slope: at width 75 the last column gives 74 * 65535 / 75 = 64661. The products fit an
        // int at the sizes used here.
        const int v = (c == 0 ? x * 65535 / width : c == 1 ? y * 65535 / height : 30000);
        ppm.push_back(char(v >> 8));
        ppm.push_back(char(v & 0xFF));
      }
  return ppm;
}

TEST(ProResTool, WritesInspectsAndDecodes) {
  TestTempFolder folder;
  folder.Write("in.ppm", GradientPpm(75, 41));
  Outcome run = Tool("write " + folder.Name("in.ppm") + " " + folder.Name("f.prores") + " --interlace 1 --quant 7 --matrix 9");
  ASSERT_EQ(run.status, 0) << run.output;
  run = Tool("info " + folder.Name("f.prores"));
  ASSERT_EQ(run.status, 0) << run.output;
  // 75 columns need (75 + 15) / 16 = 5 macroblocks. The 41 rows split into fields of 21 and 20,
  // and each of these needs 2 macroblock rows, where a progressive frame would need 3.
  for (const char* text : {"size 75x41, chroma format 2, interlace mode 1, matrix 9", "picture 1:", "5 x 2 macroblocks", "result "})
    EXPECT_NE(run.output.find(text), std::string::npos) << text << " in\n" << run.output;
  run = Tool("decode " + folder.Name("f.prores") + " --threads 3 -o " + folder.Name("out.pam"));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string pam = folder.Read("out.pam");
  // With no --format the decode yields samples at the padded width, 5 * 16 = 80, while the height
  // stays at the frame's 41. Four 16-bit samples make the 8 bytes per pixel in the size check.
  const std::string header = "P7\nWIDTH 80\nHEIGHT 41\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE YCBCR_ALPHA\nENDHDR\n";
  ASSERT_EQ(pam.substr(0, header.size()), header);
  EXPECT_EQ(pam.size(), header.size() + 80 * 41 * 8);
  // Half size through the sample route; the public call refuses a reduced decode into b64a, decodes
  // this 4:2:2 frame at full size into RGB and packed PAMs, and writes other codes raw.
  run = Tool("decode " + folder.Name("f.prores") + " --scale 2 --precision 10 -o " + folder.Name("half.pam"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(folder.Read("half.pam").find("WIDTH 40\nHEIGHT 20\n"), std::string::npos);
  run = Tool("decode " + folder.Name("f.prores") + " --format b64a --scale 2 -o " + folder.Name("out.raw"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("result -3"), std::string::npos) << run.output;
  struct Case {
    const char* format;
    const char* header;
  } const cases[] = {
      {"b64a", "WIDTH 75\nHEIGHT 41\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\n"},
      {"r210", "WIDTH 75\nHEIGHT 41\nDEPTH 3\nMAXVAL 1023\nTUPLTYPE RGB\n"},
      {"v216", "WIDTH 75\nHEIGHT 41\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE YCBCR\n"},
      {"w216", "WIDTH 75\nHEIGHT 41\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE YCBCR\n"},
      {"v210", "WIDTH 75\nHEIGHT 41\nDEPTH 3\nMAXVAL 1023\nTUPLTYPE YCBCR\n"},
      {"y416", "WIDTH 75\nHEIGHT 41\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE YCBCR_ALPHA\n"},
      {"v408", "WIDTH 75\nHEIGHT 41\nDEPTH 4\nMAXVAL 255\nTUPLTYPE YCBCR_ALPHA\n"},
      {"r4fl", "WIDTH 75\nHEIGHT 41\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE YCBCR_ALPHA\n"},
  };
  // Position 0 ties the header to the start of the file. The cases share out.pam, so a failed run
  // must stop the test before the previous format's picture is checked.
  for (const Case& c : cases) {
    run = Tool("decode " + folder.Name("f.prores") + " --format " + c.format + " -o " + folder.Name("out.pam"));
    ASSERT_EQ(run.status, 0) << c.format << "\n" << run.output;
    EXPECT_EQ(folder.Read("out.pam").find(std::string("P7\n") + c.header + "ENDHDR\n"), 0u) << c.format;
  }
}

// The expected sizes are 75 x 41 shifted right by the scale's amounts, remainders dropped: scale 7
// halves to 37 x 20, scale 9 quarters to 18 x 10 and scale 11 takes an eighth, 9 x 5.
TEST(ProResTool, InternalScalesAndTheEightBitPams) {
  TestTempFolder folder;
  folder.Write("in.ppm", GradientPpm(75, 41));
  Outcome run = Tool("write " + folder.Name("in.ppm") + " " + folder.Name("f.prores") + " --chroma 444 --alpha 2");
  ASSERT_EQ(run.status, 0) << run.output;
  struct Case {
    const char* format;
    int scale;
    const char* header;
  } const cases[] = {
      {"2vuy", 1, "WIDTH 75\nHEIGHT 41\nDEPTH 3\nMAXVAL 255\nTUPLTYPE YCBCR\n"},
      {"r408", 7, "WIDTH 37\nHEIGHT 20\nDEPTH 4\nMAXVAL 255\nTUPLTYPE YCBCR_ALPHA\n"},
      {"y408", 11, "WIDTH 9\nHEIGHT 5\nDEPTH 4\nMAXVAL 255\nTUPLTYPE YCBCR_ALPHA\n"},
      {"2vuy", 9, "WIDTH 18\nHEIGHT 10\nDEPTH 3\nMAXVAL 255\nTUPLTYPE YCBCR\n"},
      {"v216", 1, "WIDTH 75\nHEIGHT 41\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE YCBCR\n"},
      {"y416", 1, "WIDTH 75\nHEIGHT 41\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE YCBCR_ALPHA\n"},
  };
  for (const Case& c : cases) {
    run = Tool("decode " + folder.Name("f.prores") + " --format " + c.format + " --internal-scale " +
               std::to_string(c.scale) + " -o " + folder.Name("out.pam"));
    ASSERT_EQ(run.status, 0) << c.format << "\n" << run.output;
    EXPECT_EQ(folder.Read("out.pam").find(std::string("P7\n") + c.header + "ENDHDR\n"), 0u) << c.format << " " << c.scale;
  }
  // The same gradient through r408 and y408: r408's luma is written with its 16 added back.
  std::string pams[2];
  for (int i = 0; i < 2; ++i) {
    run = Tool("decode " + folder.Name("f.prores") + " --format " + (i ? "y408" : "r408") + " --internal-scale 6 -o " +
               folder.Name("out.pam"));
    ASSERT_EQ(run.status, 0) << run.output;
    pams[i] = folder.Read("out.pam");
  }
  ASSERT_EQ(pams[0].size(), pams[1].size());
  const size_t body = pams[0].find("ENDHDR\n") + 7;
  for (size_t i = body; i < pams[0].size(); ++i) {
    const uint8_t r408 = uint8_t(pams[0][i]), y408 = uint8_t(pams[1][i]);
    // Byte 0 of each four is luma. r408 clamps its code at 0 before the 16 is added, so it cannot
    // go under 16, while y408 can: a centred sample of -120 gives 8 in y408 but 0 + 16 in r408.
    // From 16 up both agree, as a sample of 0 gives 128 and 112 + 16.
    if ((i - body) % 4 == 0 && y408 < 16) {
      EXPECT_EQ(r408, 16) << i;
    } else {
      EXPECT_EQ(r408, y408) << i;
    }
  }
  // A reduced decode into a full-size-only format, and scales outside 1 to 11.
  run = Tool("decode " + folder.Name("f.prores") + " --format y416 --internal-scale 2 -o " + folder.Name("out.pam"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("result -3"), std::string::npos) << run.output;
  for (const char* scale : {"0", "12"}) {
    run = Tool("decode " + folder.Name("f.prores") + " --internal-scale " + scale + " -o " + folder.Name("out.pam"));
    EXPECT_EQ(run.status, 2) << scale;
  }
}

// Peak signal-to-noise ratio in dB for 16-bit samples; `b` must be at least as long as `a`. An RMS
// error of 655.35, one hundredth of the peak, gives 40 dB. Equal inputs make the sum 0 and the
// result infinite.
double Psnr16(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return 10 * std::log10(65535.0 * 65535.0 * double(a.size()) / sum);
}

TEST(ProResTool, RgbPamsOfA444Frame) {
  TestTempFolder folder;
  // The photo is scaled to exactly 320 x 200, the `!` overriding its aspect ratio. Where convert
  // fails, a gradient of the same size takes its place, so the expected headers still hold.
  if (Shell(std::string("convert ") + kProResTestPhotoPath + " -resize 320x200! -depth 16 " + folder.Name("in.ppm")).status != 0)
    folder.Write("in.ppm", GradientPpm(320, 200));
  Outcome run = Tool("write " + folder.Name("in.ppm") + " " + folder.Name("f.prores") + " --chroma 444");
  ASSERT_EQ(run.status, 0) << run.output;
  struct Case {
    const char* format;
    const char* header;
  } const cases[] = {
      {"b64a", "DEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\n"}, {"BGRA", "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"},
      {"32", "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"},     {"R10k", "DEPTH 3\nMAXVAL 1023\nTUPLTYPE RGB\n"},
      {"r210", "DEPTH 3\nMAXVAL 1023\nTUPLTYPE RGB\n"},        {"n302", "DEPTH 3\nMAXVAL 1023\nTUPLTYPE RGB\n"},
  };
  int32_t width, height;
  std::vector<uint16_t> input, decoded, alpha, none;
  ASSERT_TRUE(ProResTestReadPam(folder.Name("in.ppm"), &width, &height, &input, &none));
  for (const Case& c : cases) {
    const std::string out = folder.Name(std::string(c.format) + ".pam");
    run = Tool("decode " + folder.Name("f.prores") + " --format " + c.format + " -o " + out);
    ASSERT_EQ(run.status, 0) << c.format << "\n" << run.output;
    const std::string pam = folder.Read(std::string(c.format) + ".pam");
    EXPECT_EQ(pam.find(std::string("P7\nWIDTH 320\nHEIGHT 200\n") + c.header + "ENDHDR\n"), 0u) << c.format;
  }
  // The opaque b64a picture: its alpha is 65535 and ImageMagick finds the PSNR that we find.
  ASSERT_TRUE(ProResTestReadPam(folder.Name("b64a.pam"), &width, &height, &decoded, &alpha));
  EXPECT_EQ(std::count(alpha.begin(), alpha.end(), 65535), 320 * 200);
  const double ours = Psnr16(input, decoded);
  // compare prints the metric on standard error, which Shell merges into the output, and exits
  // nonzero for pictures that differ, so the number is checked and the status is not. `null:`
  // drops the difference picture.
  run = Shell("compare -metric PSNR " + folder.Name("in.ppm") + " " + folder.Name("b64a.pam") + " null:");
  EXPECT_NEAR(std::atof(run.output.c_str()), ours, 0.1) << run.output;
  EXPECT_GE(ours, 40.0);
}

// Status 2 goes with a wrong command line and 1 with work that failed. info differs: it exits 0
// for the junk file and prints the result -2 in its text.
TEST(ProResTool, RefusesBadInput) {
  TestTempFolder folder;
  folder.Write("junk.prores", std::string(100, '\x7F'));
  // A maximum of 300 calls for two bytes per sample, so 2 x 2 RGB pixels need 24 bytes, and just 4
  // follow.
  folder.Write("bad.ppm", "P6\n2 2\n300\nxxxx");
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"", 2, "usage"},
      {"decode " + folder.Name("junk.prores"), 2, "usage"},
      {"decode " + folder.Name("junk.prores") + " --threads x -o " + folder.Name("o"), 2, "bad switch --threads"},
      {"decode " + folder.Name("junk.prores") + " --precision 9 -o " + folder.Name("o"), 2, "bad switch"},
      {"decode " + folder.Name("missing") + " -o " + folder.Name("o"), 1, "cannot read"},
      {"decode " + folder.Name("junk.prores") + " --frame 3 -o " + folder.Name("o"), 1, "has 1 frame"},
      {"decode " + folder.Name("junk.prores") + " -o " + folder.Name("o"), 1, "result -2"},
      {"write " + folder.Name("bad.ppm") + " " + folder.Name("o"), 1, "is not a PAM"},
      {"write " + folder.Name("bad.ppm") + " " + folder.Name("o") + " --chroma 420", 2, "bad switch --chroma"},
      {"info " + folder.Name("junk.prores"), 0, "result -2"},
  };
  for (const Case& c : cases) {
    const Outcome run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
  }
}

// Overwrites the two bytes after the first "fiel" tag, the field count and the detail byte, in its
// own copy of the movie. The movie must contain the tag.
std::string Patched(std::string movie, uint8_t fields, uint8_t detail) {
  const size_t at = movie.find("fiel");
  movie[at + 4] = char(fields);
  movie[at + 5] = char(detail);
  return movie;
}

TEST(ProResTool, MediainfoReadsTheMovies) {
  if (Shell("command -v mediainfo").status != 0) GTEST_SKIP() << "needs mediainfo";
  TestTempFolder folder;
  struct Case {
    const char* codec;
    int32_t chroma, interlace, alpha, matrix;
    // A nonzero first byte is what triggers the patch. The apch row sets one field on a frame
    // coded as interlaced: mediainfo then gives Progressive as the scan type, and the frame's own
    // Interlaced, BFF as the original.
    const char* fiel;  // "" to keep the frame's field order, else fields and detail bytes
    const char* expected;
  } cases[] = {
      {"apco", 2, 0, 0, 1, "", "ProRes|apco|48|33|3|4:2:2|Progressive||||YUV|BT.709"},
      {"apcs", 2, 1, 0, 6, "", "ProRes|apcs|48|33|3|4:2:2|Interlaced|TFF|||YUV|BT.601"},
      {"apcn", 2, 2, 0, 9, "", "ProRes|apcn|48|33|3|4:2:2|Interlaced|BFF|||YUV|BT.2020 non-constant"},
      {"apch", 2, 2, 0, 1, "\x01\x00", "ProRes|apch|48|33|3|4:2:2|Progressive||Interlaced|BFF|YUV|BT.709"},
      {"ap4h", 3, 0, 1, 1, "", "ProRes|ap4h|48|33|3|4:4:4|Progressive||||YUVA|BT.709"},
      {"ap4x", 3, 1, 2, 9, "", "ProRes|ap4x|48|33|3|4:4:4|Interlaced|TFF|||YUVA|BT.2020 non-constant"},
  };
  for (const Case& c : cases) {
    ProResTestImage image = ProResTestGradient(48, 33, c.chroma);
    if (c.alpha) image.alpha.assign(48 * 33, 100);
    ProResTestOptions o;
    o.chromaFormat = c.chroma;
    o.interlaceMode = c.interlace;
    o.alphaType = c.alpha;
    o.matrixCode = c.matrix;
    const ProResTestFrame frame = ProResWriteTestFrame(image, o);
    const std::vector<uint8_t> bytes = ProResTestMovie({frame, frame, frame}, c.codec);
    std::string movie(bytes.begin(), bytes.end());
    if (*c.fiel) movie = Patched(movie, uint8_t(c.fiel[0]), uint8_t(c.fiel[1]));
    folder.Write("m.mov", movie);
    // The single quotes keep the shell from taking the bars and the semicolon as its own syntax.
    // Empty places between bars in the expected lines are values mediainfo leaves blank.
    const Outcome run = Shell("mediainfo --Inform='Video;%Format%|%CodecID%|%Width%|%Height%|%FrameCount%|%ChromaSubsampling%|"
                          "%ScanType%|%ScanOrder%|%ScanType_Original%|%ScanOrder_Original%|%ColorSpace%|%matrix_coefficients%' " +
                          folder.Name("m.mov"));
    EXPECT_EQ(run.output, std::string(c.expected) + "\n") << c.codec;
  }
}

}  // namespace
