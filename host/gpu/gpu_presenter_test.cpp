// The programs, the texture set and the player's frame drawn by Mesa (llvmpipe) under an X server
// of the test's own, read back from a float framebuffer. (xvfb_test_server.h keeps its pictures in
// ZEL_BUILD_DIR; these tests take none.)
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "host/gpu/gpu_internal.h"
#include "host/gpu/testing/gpu_test_context.h"
#include "host/ui/testing/xvfb_test_server.h"

namespace {

// Planes of a test picture, each filled with one value, rows padded to a pitch.
struct TestVideo {
  GpuVideoDesc desc{};
  std::vector<uint8_t> planes[GPU_PLANE_COUNT];
  uint32_t pitch[GPU_PLANE_COUNT] = {};

  TestVideo(uint32_t width, uint32_t height, bool alpha, bool hdr, uint32_t padding = 0) {
    desc.width = width, desc.height = height;
    for (uint32_t plane = 0; plane < GPU_PLANE_COUNT; ++plane) {
      desc.planePresent[plane] = plane < 3 || (plane == GPU_PLANE_ALPHA && alpha) || (plane == GPU_PLANE_HDR && hdr);
      if (!desc.planePresent[plane]) continue;
      bool chroma = plane == GPU_PLANE_CR || plane == GPU_PLANE_CB;
      uint32_t rows = chroma ? (height + 1) / 2 : height;
      pitch[plane] = (chroma ? (width + 1) / 2 : width) + padding;
      planes[plane].assign(size_t(pitch[plane]) * rows, 0xA5);  // padding shows as 0xA5 if it is read
      Fill(plane, 0);
    }
  }
  uint32_t Width(uint32_t plane) const { return plane == GPU_PLANE_CR || plane == GPU_PLANE_CB ? (desc.width + 1) / 2 : desc.width; }
  void Fill(uint32_t plane, uint8_t value) {
    for (size_t row = 0; row < planes[plane].size() / pitch[plane]; ++row)
      std::fill_n(&planes[plane][row * pitch[plane]], Width(plane), value);
  }
  uint8_t& At(uint32_t plane, uint32_t x, uint32_t y) { return planes[plane][size_t(y) * pitch[plane] + x]; }
  // SDR weights: colour = cr * crRow + y * yRow + cb * cbRow + offset.
  void Weights(std::array<float, 4> crRow, std::array<float, 4> cbRow, std::array<float, 4> offset,
               std::array<float, 4> yRow) {
    for (int i = 0; i < 4; ++i)
      desc.colour[i] = crRow[i], desc.colour[4 + i] = cbRow[i], desc.colour[8 + i] = offset[i], desc.colour[12 + i] = yRow[i];
  }
  GpuPlanes Planes() const {
    GpuPlanes result{};
    for (uint32_t plane = 0; plane < GPU_PLANE_COUNT; ++plane)
      result.data[plane] = planes[plane].empty() ? nullptr : planes[plane].data(), result.pitch[plane] = pitch[plane];
    return result;
  }
};

struct TextureSetDeleter {
  void operator()(GpuTextureSet* set) const { GpuTextureSetFree(set); }
};
using TextureSet = std::unique_ptr<GpuTextureSet, TextureSetDeleter>;

class GpuPresenterTest : public ::testing::Test {
 protected:
  static inline XServer* server = nullptr;
  static inline GpuTestContext* context = nullptr;
  GpuShaderSet* shaders = nullptr;

  static void SetUpTestSuite() {
    if (!OnPath("Xvfb")) return;
    server = new XServer;
    if (server->pid > 0) context = new GpuTestContext(server->display);
  }
  static void TearDownTestSuite() {
    delete context;
    delete server;
    context = nullptr, server = nullptr;
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    if (!context) GTEST_SKIP() << "Xvfb did not start";
    if (!context->problem.empty()) GTEST_SKIP() << context->problem;
    shaders = GpuShaderSetCreate();
    ASSERT_NE(shaders, nullptr);
  }
  void TearDown() override {
    GpuSetTestFailures(0);
    GpuShaderSetFree(shaders);
  }

  TextureSet Make(const TestVideo& video) {
    TextureSet set(GpuTextureSetCreate(shaders, video.desc));
    if (set) GpuTextureSetMarkDirty(set.get(), video.Planes());
    return set;
  }
};

// The first pixel of a picture drawn into a small float target.
std::array<float, 4> Pixel(const std::vector<float>& pixels, int32_t width, int32_t x, int32_t y) {
  const float* p = &pixels[(size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::array<float, 4> DrawOne(GpuTextureSet* set, std::array<float, 4> clear = {0, 0, 0, 0}) {
  GpuFloatTarget target(4, 4);
  target.Clear(clear[0], clear[1], clear[2], clear[3]);
  GpuTextureSetDraw(set, nullptr);
  return Pixel(target.Read(), 4, 1, 1);
}

float SrgbEncode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f; }

TEST_F(GpuPresenterTest, SdrProgramsApplyTheWeightsAndTheLinearCurve) {
  TestVideo video(4, 4, true, false);
  video.Weights({0, 0, 0, 0}, {0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 0});
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  GpuFloatTarget target(4, 4);
  ASSERT_TRUE(target.Complete());
  // Without the option bit the weights come through as they are (opaque: mode 2).
  GpuTextureSetSetAlphaMode(set.get(), 1.0f, GPU_DRAW_OPAQUE);
  EXPECT_NEAR(DrawOne(set.get())[0], 0.5f, 1e-6);
  // The linear form decodes 0.5 to 0.5 (0.5 (0.5 x 0.305306011 + 0.682171111) + 0.012522878).
  GpuTextureSetSetAlphaMode(set.get(), 1.0f, GPU_DRAW_OPAQUE | GPU_DRAW_LINEAR_OUTPUT);
  std::array<float, 4> linear = DrawOne(set.get());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(linear[i], 0.2150f, 1e-4) << i;
  // The alpha plane takes the place of the computed alpha.
  video.Fill(GPU_PLANE_ALPHA, 51);
  GpuTextureSetMarkDirty(set.get(), video.Planes());
  EXPECT_NEAR(DrawOne(set.get())[3], 0.2f, 1e-6);
}

TEST_F(GpuPresenterTest, WeightsTakeEachPlaneFromItsTexture) {
  TestVideo video(6, 4, false, false);
  video.Weights({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0});
  video.Fill(GPU_PLANE_Y, 255), video.Fill(GPU_PLANE_CR, 51), video.Fill(GPU_PLANE_CB, 102);
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  std::array<float, 4> colour = DrawOne(set.get());
  EXPECT_NEAR(colour[0], 0.2f, 1e-6);  // Cr
  EXPECT_NEAR(colour[1], 0.4f, 1e-6);  // Cb
  EXPECT_NEAR(colour[2], 1.0f, 1e-6);  // Y
  EXPECT_NEAR(colour[3], 1.0f, 1e-6);
}

// An HDR picture of one intensity: Y at 1.0 times the scale, the extra plane 0, Ct = Cp = 0 unless
// given offsets.
TestVideo HdrVideo(float intensity, float ctOffset = 0, float cpOffset = 0) {
  TestVideo video(4, 4, false, true);
  video.Fill(GPU_PLANE_Y, 255);
  video.desc.colour[0] = intensity;
  video.desc.colour[3] = ctOffset;
  video.desc.colour[4] = cpOffset;
  video.desc.colour[5] = 100;  // peak nits: only the player's choice reads it
  return video;
}

TEST_F(GpuPresenterTest, HdrProgramsDecodeIctcpToLinearLightAndEncodeByMode) {
  TestVideo video = HdrVideo(0.508f);
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  GpuTextureSetSetSrgbTarget(set.get(), false);
  // PQ 0.508 is about 100 nits: 1.25 in units of 80 nits on every channel, identity gamut.
  GpuTextureSetSetHdr(set.get(), GPU_HDR_LINEAR, 1.0f, 80, GPU_GAMUT_IDENTITY);
  std::array<float, 4> linear = DrawOne(set.get());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(linear[i], 1.25f, 1.25f * 0.01f) << i;
  EXPECT_EQ(linear[3], 1.0f);
  float v = linear[0];
  struct Case {
    int32_t mode;
    float scale, nits;
    bool srgb;
    float expected;
  } cases[] = {
      {GPU_HDR_LINEAR, 0.5f, 80, false, 0.5f * v},
      {GPU_HDR_LINEAR, 0.5f, 80, true, SrgbEncode(0.5f * v)},  // the 8-bit target's encoding comes last
      {GPU_HDR_TONE_MAP, 1.0f, 80, false, v / (v + 1)},        // Reinhard to a peak of 80 nits (1.0)
      {GPU_HDR_TONE_MAP, 2.0f, 1000, false, 2 * v / (2 * v + 1) * 12.5f},
      {GPU_HDR_TONE_MAP, 1.0f, 80, true, SrgbEncode(v / (v + 1))},
      {GPU_HDR_PQ_OUTPUT, 1.0f, 80, true, 0.508f},  // back to the PQ value; no sRGB encoding
  };
  for (const Case& c : cases) {
    GpuTextureSetSetSrgbTarget(set.get(), c.srgb);
    GpuTextureSetSetHdr(set.get(), c.mode, c.scale, c.nits, GPU_GAMUT_IDENTITY);
    std::array<float, 4> out = DrawOne(set.get());
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(out[i], c.expected, c.mode == GPU_HDR_PQ_OUTPUT ? 1e-3 : 1e-4 * (1 + c.expected))
          << "mode " << c.mode << " scale " << c.scale << " srgb " << c.srgb << " channel " << i;
  }
}

TEST_F(GpuPresenterTest, GamutMatricesMapTheDecodedLight) {
  // A coloured pixel (Ct and Cp off zero), first through the identity, then each matrix.
  TestVideo video = HdrVideo(0.45f, 0.05f, -0.03f);
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  GpuTextureSetSetSrgbTarget(set.get(), false);
  GpuTextureSetSetHdr(set.get(), GPU_HDR_LINEAR, 1.0f, 80, GPU_GAMUT_IDENTITY);
  std::array<float, 4> rgb = DrawOne(set.get());
  ASSERT_GT(std::fabs(rgb[0] - rgb[2]), 0.05f) << "the test pixel is not coloured";
  const float matrices[2][3][3] = {
      {{1.660491f, -0.587641f, -0.07285f}, {-0.12455f, 1.1329f, -0.008349f}, {-0.018151f, -0.100579f, 1.11873f}},
      {{0.627404f, 0.329283f, 0.043313f}, {0.069097f, 0.91954f, 0.011362f}, {0.016391f, 0.088013f, 0.895595f}},
  };
  for (int32_t gamut : {GPU_GAMUT_2020_TO_709, GPU_GAMUT_709_TO_2020}) {
    GpuTextureSetSetHdr(set.get(), GPU_HDR_LINEAR, 1.0f, 80, gamut);
    std::array<float, 4> out = DrawOne(set.get());
    for (int row = 0; row < 3; ++row) {
      const float* m = matrices[gamut - 1][row];
      EXPECT_NEAR(out[row], m[0] * rgb[0] + m[1] * rgb[1] + m[2] * rgb[2], 1e-4) << "gamut " << gamut << " row " << row;
    }
  }
  // Any other index is the identity.
  GpuTextureSetSetHdr(set.get(), GPU_HDR_LINEAR, 1.0f, 80, 7);
  EXPECT_NEAR(DrawOne(set.get())[0], rgb[0], 1e-6);
}

TEST_F(GpuPresenterTest, HdrAlphaPlaneGivesTheAlpha) {
  TestVideo video = HdrVideo(0.508f);
  video.desc.planePresent[GPU_PLANE_ALPHA] = true;
  video.pitch[GPU_PLANE_ALPHA] = 4;
  video.planes[GPU_PLANE_ALPHA].assign(16, 102);
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  GpuTextureSetSetAlphaMode(set.get(), 1.0f, GPU_DRAW_OPAQUE);
  for (int32_t mode : {GPU_HDR_LINEAR, GPU_HDR_TONE_MAP, GPU_HDR_PQ_OUTPUT}) {
    GpuTextureSetSetHdr(set.get(), mode, 1.0f, 80, 0);
    EXPECT_NEAR(DrawOne(set.get())[3], 0.4f, 1e-6) << "mode " << mode;
  }
}

TEST_F(GpuPresenterTest, FillPaintsEightPixelSquaresWithColourBTopLeft) {
  TestVideo video(64, 32, false, false);
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  const uint8_t a[4] = {10, 20, 30, 255}, b[4] = {200, 100, 50, 255};
  GpuTextureSetSetFillColours(set.get(), a, b);
  EXPECT_EQ(GpuTextureSetSetAlphaMode(set.get(), 1.0f, GPU_DRAW_FILL | GPU_DRAW_LINEAR_OUTPUT), GPU_DRAW_FILL);
  GpuFloatTarget target(64, 32);
  target.Clear(0, 0, 0, 0);
  GpuTextureSetDraw(set.get(), nullptr);
  std::vector<float> pixels = target.Read();
  int wrong = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint8_t* expected = ((x / 8 + y / 8) % 2 == 0) ? b : a;
      std::array<float, 4> got = Pixel(pixels, 64, x, y);
      for (int i = 0; i < 4; ++i) wrong += std::fabs(got[i] - expected[i] / 255.0f) > 1e-6;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_NEAR(Pixel(pixels, 64, 0, 0)[0], 200 / 255.0f, 1e-6);
  EXPECT_NEAR(Pixel(pixels, 64, 8, 0)[0], 10 / 255.0f, 1e-6);
  EXPECT_NEAR(Pixel(pixels, 64, 63, 31)[0], 200 / 255.0f, 1e-6);  // square (7, 3)
}

TEST_F(GpuPresenterTest, DrawModesBlendAsTheyShould) {
  // Colour (0.8, 0.6, 0.4) over a target of 0.2 grey, with and without an alpha plane of 0.5.
  struct Case {
    uint32_t mode;
    float alpha;
    bool alphaPlane;
    float red;  // expected
    float targetAlpha;
  } cases[] = {
      {GPU_DRAW_PREMULTIPLIED, 0.5f, false, 0.8f * 0.5f + 0.2f * 0.5f, 0.5f + 1.0f * 0.5f},
      {GPU_DRAW_STRAIGHT, 0.5f, false, 0.8f * 0.5f + 0.2f * 0.5f, 0.5f + 1.0f * 0.5f},
      {GPU_DRAW_OPAQUE, 0.5f, false, 0.8f, 0.5f},   // no blending: written as computed
      {GPU_DRAW_STRAIGHT, 1.0f, false, 0.8f, 1.0f},  // opaque picture at full alpha: no blending
      {GPU_DRAW_STRAIGHT, 1.0f, true, 0.8f * 0.5f + 0.2f * 0.5f, 0.5f + 1.0f * 0.5f},
      {GPU_DRAW_PREMULTIPLIED, 1.0f, true, 0.8f + 0.2f * 0.5f, 0.5f + 1.0f * 0.5f},  // colour taken as premultiplied
      {GPU_DRAW_PREMULTIPLIED, 0.5f, true, 0.4f + 0.2f * 0.75f, 0.25f + 1.0f * 0.75f},
  };
  for (const Case& c : cases) {
    TestVideo video(4, 4, c.alphaPlane, false);
    video.Weights({0, 0, 0, 0}, {0, 0, 0, 0}, {0.8f, 0.6f, 0.4f, 1}, {0, 0, 0, 0});
    if (c.alphaPlane) video.Fill(GPU_PLANE_ALPHA, 128);
    TextureSet set = Make(video);
    ASSERT_NE(set, nullptr);
    GpuTextureSetSetAlphaMode(set.get(), c.alpha, c.mode);
    std::array<float, 4> out = DrawOne(set.get(), {0.2f, 0.2f, 0.2f, 1.0f});
    float tolerance = c.alphaPlane ? 3e-3f : 1e-5f;  // 128 / 255 stands for a half
    EXPECT_NEAR(out[0], c.red, tolerance) << "mode " << c.mode << " alpha " << c.alpha << " plane " << c.alphaPlane;
    EXPECT_NEAR(out[3], c.targetAlpha, tolerance) << "mode " << c.mode << " alpha " << c.alpha << " plane " << c.alphaPlane;
  }
}

TEST_F(GpuPresenterTest, CornersAndSourceRectanglePlaceThePicture) {
  // A picture of 5 x 2 whose columns differ, rows padded to a pitch of 16 (the padding must not show).
  TestVideo video(5, 2, false, false, 11);
  video.Weights({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 0});
  for (uint32_t x = 0; x < 5; ++x) video.At(GPU_PLANE_Y, x, 0) = video.At(GPU_PLANE_Y, x, 1) = uint8_t(40 * x + 10);
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  auto column = [](int32_t x) { return (40 * x + 10) / 255.0f; };
  struct Case {
    float corners[6];
    float source[4];
    int32_t width;        // of the target
    int32_t expected[5];  // picture column shown at each target column
  } cases[] = {
      {{0, 0, 1, 0, 0, 1}, {0, 0, 1, 1}, 5, {0, 1, 2, 3, 4}},
      {{1, 0, 0, 0, 1, 1}, {0, 0, 1, 1}, 5, {4, 3, 2, 1, 0}},  // mirrored
      {{0, 1, 1, 1, 0, 0}, {0, 0, 1, 1}, 5, {0, 1, 2, 3, 4}},  // upside down: columns stay
      {{0, 0, 1, 0, 0, 1}, {0.6f, 0, 1, 1}, 2, {3, 4}},        // the right 40 % over two columns
  };
  for (const Case& c : cases) {
    GpuTextureSetSetCorners(set.get(), c.corners[0], c.corners[1], c.corners[2], c.corners[3], c.corners[4], c.corners[5]);
    GpuTextureSetSetSourceRect(set.get(), c.source[0], c.source[1], c.source[2], c.source[3]);
    GpuFloatTarget target(c.width, 2);
    target.Clear(0, 0, 0, 0);
    GpuTextureSetDraw(set.get(), nullptr);
    std::vector<float> pixels = target.Read();
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        EXPECT_NEAR(Pixel(pixels, c.width, x, y)[0], column(c.expected[x]), 1e-6)
            << "corners " << c.corners[0] << "," << c.corners[1] << " source " << c.source[0] << " column " << x;
  }
  // A destination rectangle: the left half of the target only.
  GpuTextureSetSetSourceRect(set.get(), 0, 0, 1, 1);
  GpuTextureSetSetDestRect(set.get(), 0, 0, 0.5f, 1);
  GpuFloatTarget target(10, 2);
  target.Clear(0, 0, 0, 0);
  GpuTextureSetDraw(set.get(), nullptr);
  std::vector<float> pixels = target.Read();
  EXPECT_NEAR(Pixel(pixels, 10, 0, 0)[3], 1.0f, 1e-6);
  EXPECT_NEAR(Pixel(pixels, 10, 4, 1)[0], column(4), 1e-6);
  EXPECT_EQ(Pixel(pixels, 10, 5, 0)[3], 0.0f);
}

TEST_F(GpuPresenterTest, PlanesUploadOnlyWhenMarkedDirty) {
  TestVideo video(4, 4, false, false);
  video.Weights({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 0});
  video.Fill(GPU_PLANE_Y, 51);
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  EXPECT_NEAR(DrawOne(set.get())[0], 0.2f, 1e-6);
  video.Fill(GPU_PLANE_Y, 204);
  EXPECT_NEAR(DrawOne(set.get())[0], 0.2f, 1e-6);  // a redraw reuses the textures
  GpuTextureSetMarkDirty(set.get(), video.Planes());
  EXPECT_NEAR(DrawOne(set.get())[0], 0.8f, 1e-6);
  // The draw leaves the unpack state, the program and blending as GL starts them.
  GLint rowLength = -1, alignment = -1, program = -1, unit = -1;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  EXPECT_EQ(rowLength, 0);
  EXPECT_EQ(alignment, 4);
  EXPECT_EQ(program, 0);
  EXPECT_EQ(unit, GL_TEXTURE0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(GpuPresenterTest, LumaAlphaSwapShowsTheAlphaPlaneUnblended) {
  TestVideo video(4, 4, true, false);
  video.Weights({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 0});
  video.Fill(GPU_PLANE_Y, 51), video.Fill(GPU_PLANE_ALPHA, 153);
  video.desc.swapLumaAlpha = true;
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  std::array<float, 4> out = DrawOne(set.get(), {1, 0, 0, 1});
  EXPECT_NEAR(out[0], 0.6f, 1e-6);  // the alpha plane as the picture, nothing of the target behind
  EXPECT_NEAR(out[1], 0.6f, 1e-6);
  EXPECT_NEAR(out[3], 0.2f, 1e-6);  // the luma as alpha, written as it is
}

TEST_F(GpuPresenterTest, OddSizedVideoGetsHalfSizeChromaAlignedWithTheLuma) {
  TestVideo video(1919, 1079, true, false);
  video.Weights({1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
  for (uint32_t y = 0; y < 540; ++y)
    for (uint32_t x = 480; x < 960; ++x) video.At(GPU_PLANE_CR, x, y) = 255;
  TextureSet set = Make(video);
  ASSERT_NE(set, nullptr);
  int32_t sizes[GPU_PLANE_COUNT][2] = {{1919, 1079}, {960, 540}, {960, 540}, {1919, 1079}, {0, 0}};
  for (uint32_t plane = 0; plane < GPU_PLANE_COUNT; ++plane) {
    if (!sizes[plane][0]) {
      EXPECT_EQ(set->textures[plane], 0u);
      continue;
    }
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, set->textures[plane]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, sizes[plane][0]) << "plane " << plane;
    EXPECT_EQ(height, sizes[plane][1]) << "plane " << plane;
  }
  // Chroma column 480 starts at picture column 960: drawn at full size the edge is sampled at
  // (x + 0.5) / 2 chroma texels, a quarter and three quarters of the way at columns 959 and 960.
  GpuTextureSetSetAlphaMode(set.get(), 1.0f, GPU_DRAW_OPAQUE);
  GpuFloatTarget target(1919, 2);
  ASSERT_TRUE(target.Complete());
  target.Clear(0, 0, 0, 0);
  GpuTextureSetDraw(set.get(), nullptr);
  std::vector<float> pixels = target.Read();
  const float expected[6] = {0, 0, 0.25f, 0.75f, 1, 1};
  for (int32_t i = 0; i < 6; ++i) EXPECT_NEAR(Pixel(pixels, 1919, 957 + i, 0)[0], expected[i], 0.01f) << "column " << 957 + i;
}

TEST_F(GpuPresenterTest, CreationFailsCleanly) {
  TestVideo good(8, 8, false, false);
  TestVideo noChroma = good;
  noChroma.desc.planePresent[GPU_PLANE_CB] = false;
  TestVideo empty = good;
  empty.desc.width = 0;
  TestVideo huge = good;
  huge.desc.width = 1u << 20;  // beyond every texture size limit
  EXPECT_EQ(GpuTextureSetCreate(shaders, noChroma.desc), nullptr);
  EXPECT_EQ(GpuTextureSetCreate(shaders, empty.desc), nullptr);
  EXPECT_EQ(GpuTextureSetCreate(shaders, huge.desc), nullptr);
  EXPECT_EQ(GpuTextureSetCreate(nullptr, good.desc), nullptr);
  GpuSetTestFailures(GPU_FAIL_TEXTURES);
  EXPECT_EQ(GpuTextureSetCreate(shaders, good.desc), nullptr);
  GpuSetTestFailures(GPU_FAIL_SHADERS);
  EXPECT_EQ(GpuShaderSetCreate(), nullptr);
  EXPECT_NE(TextureSet(GpuTextureSetCreate(shaders, good.desc)), nullptr);  // only shaders fail now
  GpuSetTestFailures(0);
  GpuShaderSet* again = GpuShaderSetCreate();
  EXPECT_NE(again, nullptr);
  GpuShaderSetFree(again);
  GpuTextureSetDraw(nullptr, shaders);  // nothing to draw
}

// The player's frame over a 64 x 32 target: a transparent 48 x 24 picture at (8, 4).
struct FrameCase {
  GpuFrame frame;
  TestVideo video;
  FrameCase() : video(48, 24, true, false) {
    video.Weights({0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 0});  // red where not transparent
    frame = {};
    frame.width = 64, frame.height = 32;
    frame.clear[3] = 255;
    frame.x = 8, frame.y = 4, frame.w = 48, frame.h = 24;
    frame.hdr = GpuChooseHdr(false, 0, 1.0f, 1.0f, 80, false);
  }
  // The frame drawn with a texture set of the video and the shader set given.
  std::vector<float> Draw(GpuShaderSet* shaders) {
    TextureSet set(GpuTextureSetCreate(shaders, video.desc));
    if (!set) return {};
    GpuTextureSetMarkDirty(set.get(), video.Planes());
    GpuFloatTarget target(64, 32);
    GpuBeginFrame(frame);
    GpuDrawFrame(set.get(), shaders, frame);
    return target.Read();
  }
};

TEST_F(GpuPresenterTest, FrameDrawsTheCheckerboardUnderTransparentPicture) {
  for (bool dark : {false, true}) {
    FrameCase c;
    c.frame.checkerboard = true;
    c.frame.darkChecker = dark;
    std::vector<float> pixels = c.Draw(shaders);
    ASSERT_FALSE(pixels.empty());
    float a = (dark ? 0x20 : 0xE0) / 255.0f, b = (dark ? 0x30 : 0xFF) / 255.0f;
    EXPECT_EQ(Pixel(pixels, 64, 0, 0)[0], 0.0f);                   // the clear around the picture
    EXPECT_NEAR(Pixel(pixels, 64, 8, 4)[1], b, 1e-6) << dark;      // colour B top-left of the picture
    EXPECT_NEAR(Pixel(pixels, 64, 16, 4)[1], a, 1e-6) << dark;     // 8 picture pixels on: colour A
    EXPECT_NEAR(Pixel(pixels, 64, 55, 27)[1], a, 1e-6) << dark;    // square (5, 2)
  }
}

TEST_F(GpuPresenterTest, OverlayThumbFollowsTheFrameAndStaysInsideTheBar) {
  struct Case {
    uint32_t frame, frameCount, seekTarget;
    int32_t thumbLeft;  // the black edge of the thumb at X + p + 7
  } cases[] = {
      {1, 10, 0, 8 + 7},
      {10, 10, 0, 8 + 32 + 7},  // the last frame: p = W - 16, right edge at X + W - 5
      {25, 10, 0, 8 + 32 + 7},  // past the end: held to the last frame
      {0, 10, 0, 8 + 7},
      {1, 10, 10, 8 + 7},
      {1, 10, 40, 8 + 7},  // a target past the end: held to the last frame
      {10, 10, 4, 8 + 32 + 7},  // backwards: the bar runs from the target to the thumb
  };
  for (const Case& k : cases) {
    FrameCase c;
    c.video.Fill(GPU_PLANE_ALPHA, 255);
    c.frame.clear[0] = 0;
    c.frame.overlay = true;
    c.frame.frame = k.frame, c.frame.frameCount = k.frameCount, c.frame.seekTarget = k.seekTarget;
    std::vector<float> pixels = c.Draw(shaders);
    ASSERT_FALSE(pixels.empty());
    int32_t bottom = 4 + 24, row = bottom - 10;
    std::string label = "frame " + std::to_string(k.frame) + " target " + std::to_string(k.seekTarget);
    // Thumb: a black edge, white inside (a bar back to an earlier target is drawn over it).
    std::array<float, 4> edge = Pixel(pixels, 64, k.thumbLeft, row);
    std::array<float, 4> inside = Pixel(pixels, 64, k.thumbLeft + 1, row);
    if (!k.seekTarget || k.seekTarget >= k.frame) {
      EXPECT_EQ(edge[0] + edge[1] + edge[2], 0.0f) << label;
      EXPECT_EQ(inside[0] + inside[1] + inside[2], 3.0f) << label;
    }
    EXPECT_LE(k.thumbLeft + 4, 8 + 48 - 5) << label;
    if (k.seekTarget) {
      // Blue from the thumb to where the thumb of the target frame will be (either way round).
      int32_t t = std::min(k.seekTarget, k.frameCount);
      int32_t start = k.thumbLeft + 3, end = 8 + 32 * (t - 1) / (int32_t(k.frameCount) - 1) + 10;
      int32_t low = std::min(start, end), high = std::max(start, end);
      auto blue = [&](int32_t x) { return std::fabs(Pixel(pixels, 64, x, row)[1] - 0x20 / 255.0f) < 1e-6f; };
      EXPECT_TRUE(blue(low)) << label;
      EXPECT_TRUE(blue(high - 1)) << label;
      EXPECT_FALSE(blue(low - 1)) << label;
      EXPECT_FALSE(blue(high)) << label;
    } else {
      // The picture (red) after the thumb; the bar white between black lines beside it.
      int32_t beside = k.thumbLeft < 30 ? 40 : 20;
      EXPECT_EQ(Pixel(pixels, 64, k.thumbLeft + 4, row)[0], 1.0f) << label;
      EXPECT_EQ(Pixel(pixels, 64, k.thumbLeft + 4, row)[1], 0.0f) << label;
      EXPECT_EQ(Pixel(pixels, 64, beside, bottom - 7)[1], 1.0f) << label;
      EXPECT_EQ(Pixel(pixels, 64, beside, bottom - 9)[1], 0.0f) << label;
      EXPECT_EQ(Pixel(pixels, 64, beside, bottom - 9)[0], 0.0f) << label;
    }
  }
  // One frame: no overlay at all.
  FrameCase c;
  c.video.Fill(GPU_PLANE_ALPHA, 255);
  c.frame.overlay = true;
  c.frame.frame = 1, c.frame.frameCount = 1;
  std::vector<float> pixels = c.Draw(shaders);
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(Pixel(pixels, 64, 8 + 20, 4 + 24 - 7)[1], 0.0f);
}

TEST(GpuChooseHdr, LinearUpToEightyNitsElseToneMapped) {
  struct Case {
    bool hdr;
    float peak;
    bool rec709;
    int32_t mode;
    float scale;
    int32_t gamut;
  } cases[] = {
      {true, 80, false, GPU_HDR_LINEAR, 2.0f * 0.5f, GPU_GAMUT_2020_TO_709},  // SDR white x exposure
      {true, 60, true, GPU_HDR_LINEAR, 2.0f * 0.5f, GPU_GAMUT_IDENTITY},
      {true, 1000, false, GPU_HDR_TONE_MAP, 0.5f, GPU_GAMUT_2020_TO_709},
      {false, 0, false, GPU_HDR_TONE_MAP, 0.5f, GPU_GAMUT_2020_TO_709},
  };
  for (const Case& c : cases) {
    GpuHdrChoice choice = GpuChooseHdr(c.hdr, c.peak, 2.0f, 0.5f, 400, c.rec709);
    EXPECT_EQ(choice.mode, c.mode) << c.peak;
    EXPECT_EQ(choice.scale, c.scale) << c.peak;
    EXPECT_EQ(choice.nits, 400) << c.peak;
    EXPECT_EQ(choice.gamut, c.gamut) << c.peak;
  }
}

}  // namespace
