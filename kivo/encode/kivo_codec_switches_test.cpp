/*
 * Checks the codec switch parser and formatter, first against fixed expectations and then against
 * each other. Parse and Format wrap the two functions under test in std::string form, so a case is
 * just a text and a number. The table test pins single switches, combinations and values outside
 * the known ones. The last test sends codes through the formatter and back through the parser.
 */
#include "kivo/encode/kivo_codec_switches.h"

#include <gtest/gtest.h>

#include <string>

namespace {

KivoCodecCode Parse(std::string text, std::string* left = nullptr) {
  // The parser edits the text in place, so the terminating zero is made part of the string's own
  // contents.
  text.resize(text.size() + 1);
  KivoCodecCode code = KivoCompParseCodecSwitches(text.data());
  // Assigning from c_str() stops at the first zero, which drops the added one and whatever the
  // parser cut off.
  if (left) *left = text.c_str();
  return code;
}

std::string Format(KivoCodecCode code) {
  // Covers the 80 bytes the formatter may need; the terminator is written at the end it returns.
  char text[128];
  *KivoCompFormatCodecSwitches(code, text) = 0;
  return text;
}

// One unit of the slices, deblock and VAQ fields (bits 11, 14 and 16): 200 + 4 * S + 3 * Q =
// 205000 is version 200 with 8 slices and heavy VAQ.
constexpr uint32_t S = 2048, D = 16384, Q = 65536;

TEST(CodecSwitches, ReadsTheVersionSlicesDeblockAndVaq) {
  struct Case {
    std::string text;
    KivoCodecCode code;
  } cases[] = {
      {"", 0},
      {"/V1", 101},
      {"/V2", 200},
      {"/V3", 270},
      {"/V1+1", 200},
      {"/V101", 101},
      {"/V100", 100},
      {"/V201", 201},
      {"/V271", 271},
      {"/V250", 200},
      {"/V150", 101},  // the first generation has only 100 and 101
      {"/Kivo1", 101},
      {"/kivo1old", 100},
      {"/Kivo2", 200},
      {"/Kivo2HDR", 270},
      {"/V3 /Kivo2", 200},
      {"/V3 /Kivo1", 101},
      {"/V2 /KivoAudio11Deprecated", 201},
      {"/V201 /KivoAudio2", 200},
      {"/V1 /NoDeblock", 101 + 3 * D},  // stays first generation with the deblock bits
      {"/NoDeblock", 200 + 3 * D},      // a second-generation option alone chooses 200
      {"/KivoAudio11Deprecated", 201},
      {"/Slices8 /HeavyVAQ", 200 + 4 * S + 3 * Q},
      {"/Slices5", 0},
      {"/NoDeblockUpDown /NoDeblockLeftRight", 200 + 2 * D},
      {"/NoVAQ /LightVAQ", 200 + 2 * Q},
      {"/V" + std::to_string(200 + 2 * S + 1 * D + 2 * Q), 200 + 2 * S + 1 * D + 2 * Q},
      {"/V" + std::to_string(200 + 7 * S), 200},  // slices codes above 4 are the default
      {"/Kivo1 /Slices2", 101 + 1 * S},
      {"/Kivo1Old /LightVAQ", 100 + 2 * Q},
  };
  for (const Case& c : cases) {
    std::string left;
    EXPECT_EQ(Parse(c.text, &left), c.code) << c.text;
    // Even a switch whose value is refused, like /Slices5, must be taken out of the text.
    EXPECT_EQ(left.find('/'), std::string::npos) << c.text << " left " << left;
  }
  std::string left;
  EXPECT_EQ(Parse("in.png /V2 /Foo out.kv2", &left), 200u);
  // An unknown switch stays, and so do the blanks on both sides of the removed one, hence two
  // spaces.
  EXPECT_EQ(left, "in.png  /Foo out.kv2");
}

TEST(CodecSwitches, FormatsInTheFixedOrder) {
  EXPECT_EQ(Format(0), "");
  EXPECT_EQ(Format(100 + 1 * S), " /kivo1old /slices2");
  EXPECT_EQ(Format(101 + 3 * D), " /v1 /nodeblock");
  EXPECT_EQ(Format(201 + 4 * S + 2 * D + 3 * Q), " /v2 /kivoaudio11deprecated /slices8 /nodeblockleftright /heavyvaq");
  EXPECT_EQ(Format(270 + 1 * Q), " /v3 /novaq");
  EXPECT_EQ(Format(271), " /v3 /kivoaudio11deprecated");
}

TEST(CodecSwitches, EveryCodeOfTheTableRoundTrips) {
  // Slices stop at 4 because higher codes read back as 0 and could not round trip.
  for (uint32_t version : {100u, 101u, 200u, 201u, 270u, 271u})
    for (uint32_t slices = 0; slices <= 4; ++slices)
      for (uint32_t deblock = 0; deblock <= 3; ++deblock)
        for (uint32_t vaq = 0; vaq <= 3; ++vaq) {
          KivoCodecCode code = version + slices * S + deblock * D + vaq * Q;
          std::string text = Format(code);
          EXPECT_EQ(Parse(text), code) << text;
          // The "V" form of the same code reads back too.
          EXPECT_EQ(Parse("/V" + std::to_string(code)), code) << code;
        }
  EXPECT_EQ(Parse(Format(0)), 0u);
}

}  // namespace
