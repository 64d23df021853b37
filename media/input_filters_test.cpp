// The filter records applied by the reader, through InputReadFrame on a generated source: a record
// made as a probe leaves it, whose frame the test hands over before each read.
#include "media/input_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/filter_tone.h"
#include "filters/frame_passes.h"
#include "filters/resize_front.h"
#include "media/filter_switches.h"
#include "media/input_internal.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"

namespace {

std::vector<std::string> gMessages;
int32_t Collect(const char* text, int32_t kind) {
  if (kind != INPUT_MESSAGE_STATUS) gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}

// An 8-bit B, G, R, A frame.
struct Pixels {
  uint32_t width, height;
  std::vector<uint8_t> bytes;
  Pixels(uint32_t w, uint32_t h, uint32_t seed = 1) : width(w), height(h), bytes(4 * size_t(w) * h) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed * 71 + i * 37 + (i >> 3) * 11);
  }
  uint8_t* Pixel(uint32_t x, uint32_t y) { return &bytes[4 * (size_t(y) * width + x)]; }
};

// An open record over `frames` source frames of w x h (8-bit with alpha) and the filters of `switches`.
struct Source {
  InputRecord* record = nullptr;
  FilterRecord* filters = nullptr;
  int32_t filterCount = 0;
  bool ok = false;

  Source(uint32_t w, uint32_t h, const char* switches, uint32_t frames = 1, uint32_t flags = 0, bool floatRecord = false) {
    std::vector<char> text(switches, switches + std::strlen(switches) + 1);
    filterCount = FilterParseSwitches(text.data(), &filters);
    EXPECT_GE(filterCount, 0) << switches;
    record = static_cast<InputRecord*>(MemAlloc(sizeof(InputRecord)));
    std::memset(record, 0, sizeof *record);
    record->message = Collect;
    record->sourceFrameCount = frames;
    record->sourceRateNumerator = 25;
    record->sourceRateDenominator = 1;
    record->sourceWidth = w;
    record->sourceHeight = h;
    record->sourceBits = 32;
    record->hasAlpha = 1;
    record->alphaWanted = 1;
    record->alphaPremulIn = (flags & INPUT_ALPHA_PREMUL_IN) ? 1 : 0;
    record->alphaPremulOut = (flags & INPUT_ALPHA_PREMUL_OUT) ? 1 : 0;
    record->isFloat = floatRecord ? 1 : 0;
    record->filters = filters;
    record->filterCount = uint32_t(std::max(filterCount, 0));
    record->filterStates = static_cast<InputFilterState*>(MemAlloc(sizeof(InputFilterState) * (filterCount + 1)));
    std::memset(record->filterStates, 0, sizeof(InputFilterState) * (filterCount + 1));
    gMessages.clear();
    ok = InputFinishOpen(record, nullptr, nullptr);
  }
  ~Source() {
    InputClose(record);
    FilterFreeList(filters, filterCount);
  }
  // Reads the next output frame with `frame` as what the source gives.
  bool Read(Pixels& frame) {
    record->currentFrame = frame.bytes.data();
    record->currentPitch = int32_t(4 * frame.width);
    record->currentBits = 32;
    return InputReadFrame(record);
  }
  std::vector<uint8_t> Output() const {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < record->outputHeight; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(record->outputBuffer) + size_t(y) * record->outputPitch;
      out.insert(out.end(), row, row + 4 * size_t(record->outputWidth));
    }
    return out;
  }
};

std::vector<uint8_t> Bytes(const Pixels& p) { return p.bytes; }

TEST(InputFilters, CropsAndPads) {
  Pixels frame(6, 4);
  {
    // Inside the frame: no copy, the current frame moves.
    Source s(6, 4, "/Crop1,1,3,2");
    ASSERT_TRUE(s.ok && s.Read(frame));
    EXPECT_EQ(s.record->currentFrame, frame.Pixel(1, 1));
    Pixels expected(3, 2);
    for (uint32_t y = 0; y < 2; ++y) std::memcpy(expected.Pixel(0, y), frame.Pixel(1, y + 1), 12);
    EXPECT_EQ(s.Output(), Bytes(expected));
  }
  {
    // One pixel past the right edge: a copy with a black last column.
    Source s(6, 4, "/Crop4,1,3,2");
    ASSERT_TRUE(s.ok && s.Read(frame));
    Pixels expected(3, 2);
    for (uint32_t y = 0; y < 2; ++y) {
      std::memcpy(expected.Pixel(0, y), frame.Pixel(4, y + 1), 8);
      std::memset(expected.Pixel(2, y), 0, 4);
    }
    EXPECT_EQ(s.Output(), Bytes(expected));
  }
  {
    // Pad to a larger size centres the frame in black.
    Source s(6, 4, "/Pad10,7");
    ASSERT_TRUE(s.ok && s.Read(frame));
    Pixels expected(10, 7);
    std::fill(expected.bytes.begin(), expected.bytes.end(), 0);
    for (uint32_t y = 0; y < 4; ++y) std::memcpy(expected.Pixel(2, y + 1), frame.Pixel(0, y), 24);
    EXPECT_EQ(s.Output(), Bytes(expected));
  }
  {
    // Pad to a smaller size cuts the centre; a crop with the current size and no offset does nothing.
    Source s(6, 4, "/Pad3,2 /Crop0,0,3,2");
    ASSERT_TRUE(s.ok && s.Read(frame));
    Pixels expected(3, 2);
    for (uint32_t y = 0; y < 2; ++y) std::memcpy(expected.Pixel(0, y), frame.Pixel(1, y + 1), 12);
    EXPECT_EQ(s.Output(), Bytes(expected));
  }
}

TEST(InputFilters, CropAndPadSizesNearTwoToTheThirtyOneFailTheReadCleanly) {
  Pixels frame(6, 4);
  for (const char* switches : {"/Crop2147483000,0,2147483647,1", "/Pad2147483647,2", "/Pad2147483647,2147483647",
                               "/Crop-2147483647,-2147483647,2147483647,2147483647"}) {
    Source s(6, 4, switches);
    ASSERT_TRUE(s.ok) << switches;
    EXPECT_FALSE(s.Read(frame)) << switches;
    EXPECT_EQ(gMessages, std::vector<std::string>{std::string("2 ") + kInputOutOfMemory}) << switches;
  }
}

TEST(InputFilters, AlphaIsConvertedOnceAtTheEnd) {
  Pixels frame(9, 3);
  Pixels premultiplied = frame, straight = frame;
  for (uint32_t y = 0; y < 3; ++y) {
    FilterPremultiplyRow8(premultiplied.Pixel(0, y), 9);
    FilterUnpremultiplyRow8(straight.Pixel(0, y), 9);
  }
  {
    Source s(9, 3, "", 1, INPUT_ALPHA_PREMUL_IN);
    ASSERT_TRUE(s.ok && s.Read(frame));
    EXPECT_EQ(s.Output(), Bytes(straight));
  }
  {
    Source s(9, 3, "", 1, INPUT_ALPHA_PREMUL_OUT);
    ASSERT_TRUE(s.ok && s.Read(frame));
    EXPECT_EQ(s.Output(), Bytes(premultiplied));
  }
  {
    // Both: nothing to convert; a flip of straight alpha into premultiplied output converts after it.
    Source both(9, 3, "", 1, INPUT_ALPHA_PREMUL_IN | INPUT_ALPHA_PREMUL_OUT);
    ASSERT_TRUE(both.ok && both.Read(frame));
    EXPECT_EQ(both.Output(), Bytes(frame));
    Source flip(9, 3, "/FlipV /FlipV", 1, INPUT_ALPHA_PREMUL_OUT);
    ASSERT_TRUE(flip.ok && flip.Read(frame));
    EXPECT_EQ(flip.Output(), Bytes(premultiplied));
  }
}

TEST(InputFilters, TheLastFilterWritesIntoTheOutput) {
  Pixels frame(5, 3);
  struct Case {
    const char* switches;
    bool inOutput;
  };
  const Case cases[] = {
      {"/FlipH", true},
      {"/FlipH /Gamma2", true},
      {"/FlipH /Crop1,0,4,3", false},
      {"/FlipH /Pad0,0", true},
      {"/Gamma2 /Pad7,3", true},
      {"/Gamma2 /Crop1,0,4,3", false},
      {"/RotateLeft", true},
      {"/Crop0,0,2,2(s5)", false},
  };
  for (const Case& c : cases) {
    Source s(5, 3, c.switches);
    ASSERT_TRUE(s.ok && s.Read(frame)) << c.switches;
    EXPECT_EQ(s.record->currentInOutput != 0, c.inOutput) << c.switches;
    EXPECT_EQ(s.record->currentFrame == s.record->outputBuffer, c.inOutput) << c.switches;
  }
  // What a rotation writes straight into the output: the source's last column, top to bottom, first.
  Source s(5, 3, "/RotateLeft");
  ASSERT_TRUE(s.Read(frame));
  EXPECT_EQ(s.record->outputWidth, 3u);
  EXPECT_EQ(s.record->outputHeight, 5u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(s.Output().data() + 4 * i, frame.Pixel(4, i), 4), 0);
}

// Brightness from 0 to 1 across frames 10 to 20 is 0.5 at frame 15; a range of one frame gives the
// midpoint of its values.
TEST(InputFilters, BrightnessAcrossTheRangeOfItsFrameList) {
  Pixels frame(4, 2);
  auto brightened = [&](float factor) {
    Pixels out(4, 2);
    FilterTone(out.bytes.data(), 16, frame.bytes.data(), 4, 2, 16, FRAME_PIXEL_BGRA8, 0, 0, TONE_OP_BRIGHTNESS, factor,
               FILTER_ALPHA_STRAIGHT);
    return out.bytes;
  };
  struct Case {
    const char* switches;
    uint32_t frame;
    float factor;
  };
  const Case cases[] = {{"/Brightness0,1(s10-s20)", 15, 0.5f},
                        {"/Brightness0,1(s10-s20)", 12, 0.2f},
                        {"/Brightness0.2,0.6(s12)", 12, 0.4f},
                        {"/Brightness0.5,0.5", 3, 0.5f}};
  for (const Case& c : cases) {
    Source s(4, 2, c.switches, 30);
    ASSERT_TRUE(s.ok);
    for (uint32_t k = 0; k <= c.frame; ++k) ASSERT_TRUE(s.Read(frame));
    EXPECT_EQ(s.record->currentSourceFrame, c.frame);
    EXPECT_EQ(s.Output(), brightened(c.factor)) << c.switches;
  }
}

// Temporal denoise over frames that alternate between two pictures: a frame with history is mixed,
// one whose history restarted comes out as it is.
TEST(InputFilters, TemporalDenoiseRestarts) {
  // Opaque, so that a frame that is not mixed comes back byte for byte.
  Pixels a(8, 4, 1), b(8, 4, 1);
  for (size_t i = 0; i < b.bytes.size(); ++i) {
    if (i % 4 == 3) a.bytes[i] = 255;
    b.bytes[i] = uint8_t(a.bytes[i] ^ (i % 4 == 3 ? 0 : 8));  // close enough to a to be mixed
  }
  struct Case {
    const char* switches;
    const char* keyFrames;
    std::vector<bool> mixed;  // per source frame
  };
  const Case cases[] = {
      {"/TemporalDenoise0.5", "", {false, true, true, true, true, true}},
      {"/TemporalDenoise0.5(s0-s2,s4-s5)", "", {false, true, true, false, false, true}},
      {"/TemporalDenoise0.5", "/KeyFrames(s3)", {false, true, true, false, true, true}},
      {"/TemporalDenoise0.5", "/KeyFrames2(s2-e)", {false, true, false, true, false, true}},
      // A crop of frame 2 only changes the size there and back: the history restarts twice.
      {"/Crop0,0,4,4(s2) /TemporalDenoise0.5", "", {false, true, false, false, true, true}},
  };
  for (const Case& c : cases) {
    Source s(8, 4, c.switches, 6);
    ASSERT_TRUE(s.ok) << c.switches;
    std::vector<char> text(c.keyFrames, c.keyFrames + std::strlen(c.keyFrames) + 1);
    RangeOption* options = nullptr;
    const int32_t count = RangeOptionsParseDataRate(text.data(), &options);
    ASSERT_TRUE(InputSetKeyFrameRanges(s.record, options, count));
    RangeOptionsFree(options, count);
    for (uint32_t k = 0; k < c.mixed.size(); ++k) {
      Pixels& frame = k % 2 ? b : a;
      ASSERT_TRUE(s.Read(frame));
      const std::vector<uint8_t> out = s.Output();
      const uint32_t w = s.record->currentWidth;
      bool same = true;
      for (uint32_t y = 0; y < 4; ++y)
        same = same && std::memcmp(out.data() + 4 * s.record->outputWidth * y, frame.Pixel(0, y), 4 * w) == 0;
      EXPECT_EQ(!same, c.mixed[k]) << c.switches << " " << c.keyFrames << " frame " << k;
    }
  }
}

TEST(InputFilters, FailedAllocationsGiveTheSourceOrOutOfMemory) {
  Pixels frame(40, 6);
  // A denoise without its parameter block or scratch is skipped: the frame goes out as it came.
  for (const char* switches : {"/Denoise0.5,2", "/TemporalDenoise0.5"}) {
    Source s(40, 6, switches);
    FilterPassesSetAllocationFailure([](uint64_t) { return true; });
    const bool read = s.Read(frame);
    FilterPassesSetAllocationFailure(nullptr);
    ASSERT_TRUE(read) << switches;
    EXPECT_EQ(s.Output(), Bytes(frame)) << switches;
  }
  // A history that cannot be had skips the filter too; a target buffer that cannot be had fails the read.
  InputSetAllocationFailure([](uint64_t bytes) { return bytes == 40 * 6 * 16; });
  {
    Source s(40, 6, "/TemporalDenoise0.5");
    EXPECT_TRUE(s.Read(frame));
    EXPECT_EQ(s.Output(), Bytes(frame));
  }
  InputSetAllocationFailure([](uint64_t bytes) { return bytes > 40 * 6 * 4 + 16 + 64; });
  for (const char* switches : {"/Gamma2 /FlipH", "/Deinterlace9 /Pad50,9", "/RotateRight /Crop1,1"}) {
    Source s(40, 6, switches);
    Pixels unchanged(40, 6);
    // The output buffer itself may still be had; the work buffers may not.
    gMessages.clear();
    EXPECT_FALSE(s.Read(frame)) << switches;
    EXPECT_EQ(gMessages, std::vector<std::string>{std::string("2 ") + kInputOutOfMemory}) << switches;
  }
  InputSetAllocationFailure(nullptr);
}

TEST(InputFilters, OneRowDeinterlaceAndScaleFilters) {
  Pixels row(6, 1);
  Source s(6, 1, "/Deinterlace9");
  ASSERT_TRUE(s.ok && s.Read(row));
  EXPECT_EQ(s.Output(), Bytes(row));
}

TEST(InputFilters, ScaleAndSmoothThroughTheResizer) {
  Pixels frame(40, 24);
  // Scale as the last filter, output of the same size and depth: written straight into the output.
  {
    Source s(40, 24, "/Scale20,12", 1, INPUT_ALPHA_PREMUL_OUT);
    ASSERT_TRUE(s.ok && s.Read(frame));
    EXPECT_EQ(s.record->outputWidth, 20u);
    EXPECT_EQ(s.record->outputHeight, 12u);
    EXPECT_NE(s.record->currentInOutput, 0);
    EXPECT_EQ(s.record->currentFrame, s.record->outputBuffer);
    // The next frame reuses the scaler; its pixels are those of a scaler of its own.
    ASSERT_TRUE(s.Read(frame));
    Scaler* own = ResizeCreateScaler(0, 20, 12, 40, 24);
    std::vector<uint8_t> want(20 * 12 * 4);
    ASSERT_TRUE(ResizeTo8Bit(own, want.data(), 80, frame.bytes.data(), 160, RESIZE_INPUT_BGRA8, nullptr));
    ResizeFreeScaler(own);
    EXPECT_EQ(s.Output(), want);
  }
  // PointScale doubles pixels exactly.
  {
    Source s(40, 24, "/PointScale80,48", 1, INPUT_ALPHA_PREMUL_IN | INPUT_ALPHA_PREMUL_OUT);
    ASSERT_TRUE(s.ok && s.Read(frame));
    const std::vector<uint8_t> out = s.Output();
    ASSERT_EQ(out.size(), 80u * 48 * 4);
    EXPECT_EQ(std::memcmp(&out[(size_t(47) * 80 + 79) * 4], frame.Pixel(39, 23), 4), 0);
    EXPECT_EQ(std::memcmp(&out[(size_t(10) * 80 + 21) * 4], frame.Pixel(10, 5), 4), 0);
  }
  // An 8-bit frame scaled in a float record comes out float.
  {
    Source s(40, 24, "/Scale20,12", 1, 0, true);
    ASSERT_TRUE(s.ok && s.Read(frame));
    EXPECT_TRUE(FramePixelIsFloat(s.record->currentPixelCode));
    EXPECT_TRUE(FramePixelIsFloat(s.record->outputPixelCode));
  }
  // Smooth on a 1080p frame: a hard edge becomes a ramp; a flat area stays as it was.
  {
    Pixels big(1920, 1080);
    for (uint32_t y = 0; y < 1080; ++y)
      for (uint32_t x = 0; x < 1920; ++x) {
        uint8_t* p = big.Pixel(x, y);
        p[0] = p[1] = p[2] = x < 960 ? 0 : 255;
        p[3] = 255;
      }
    Source s(1920, 1080, "/Smooth50", 1, INPUT_ALPHA_PREMUL_IN | INPUT_ALPHA_PREMUL_OUT);
    ASSERT_TRUE(s.ok && s.Read(big));
    const std::vector<uint8_t> out = s.Output();
    const auto at = [&](uint32_t x) { return out[(size_t(540) * 1920 + x) * 4]; };
    EXPECT_EQ(at(100), 0);
    EXPECT_EQ(at(1800), 255);
    EXPECT_GT(at(959), 0);
    EXPECT_LT(at(960), 255);
  }
}

// A plan that cannot be made: Scale fails the read with the reader's out-of-memory error, Smooth
// passes the frame through.
TEST(InputFilters, ResizerWithoutAPlan) {
  Pixels frame(40, 24);
  {
    Source s(40, 24, "/Scale20,12");
    ASSERT_TRUE(s.ok);
    ResizeFailNextPlanAllocations(1);
    gMessages.clear();
    EXPECT_FALSE(s.Read(frame));
    EXPECT_EQ(gMessages, std::vector<std::string>{std::string("2 ") + kInputOutOfMemory});
    ResizeFailNextPlanAllocations(0);
  }
  {
    Source s(40, 24, "/Smooth50", 1, INPUT_ALPHA_PREMUL_IN | INPUT_ALPHA_PREMUL_OUT);
    ASSERT_TRUE(s.ok);
    ResizeFailNextPlanAllocations(1);
    EXPECT_TRUE(s.Read(frame));
    ResizeFailNextPlanAllocations(0);
    EXPECT_EQ(s.Output(), Bytes(frame));
  }
}

}  // namespace
