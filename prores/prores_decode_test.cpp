// Whole frames from the test writer through the decoder: coefficients against what the writer coded,
// samples against the reference model at every internal scale and precision, fields, layouts, slice
// widths and quantisers, threads and chains, damaged slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "prores/prores.h"
#include "prores/prores_internal.h"
#include "prores/testing/prores_model.h"
#include "prores/testing/prores_sample_converter.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {

struct Decoder {
  ProResDecoderHandle handle;
  explicit Decoder(int32_t threads = 2) : handle(ProResDecoderCreate(threads, nullptr)) {}
  ~Decoder() { ProResDecoderDestroy(handle); }
  ProResDecoder* get() const { return handle->decoder; }
};

std::string Describe(const ProResTestFrame& f) {
  const ProResTestOptions& o = f.options;
  return std::to_string(f.width) + "x" + std::to_string(f.height) + " chroma " + std::to_string(o.chromaFormat) +
         " interlace " + std::to_string(o.interlaceMode) + (o.secondLayout ? " second layout" : "") + " slices 2^" +
         std::to_string(o.log2SliceWidth) + " alpha " + std::to_string(o.alphaType) + " q " +
         std::to_string(o.quantIndexes[0]);
}

// Every component of every slice decodes to the coefficients the writer coded.
void ExpectWriterCoefficients(const ProResTestFrame& frame) {
  const int8_t* scan = ProResSelectScanTable(frame.options.interlaceMode, 0);
  for (const ProResTestPicture& picture : frame.pictures)
    for (const ProResTestSlice& slice : picture.slices)
      for (int component = 0; component < 3; ++component) {
        const std::vector<int16_t> expected = ProResModelComponent(slice, frame.options.chromaFormat, component);
        const size_t offset = component == 0 ? slice.lumaOffset : component == 1 ? slice.cbOffset : slice.crOffset;
        const size_t size = component == 0 ? slice.lumaSize : component == 1 ? slice.cbSize : slice.crSize;
        std::vector<int16_t> decoded(expected.size(), 0);
        ProResBitReader reader;
        ProResBitReaderInit(&reader, frame.bytes.data() + offset, uint32_t(size));
        ProResDecodeCoefficients(&reader, decoded.data(), __builtin_ctz(uint32_t(expected.size() / 64)), 64, 6, scan);
        ASSERT_EQ(decoded, expected) << Describe(frame) << " slice at " << slice.mbX << "," << slice.mbY << " component "
                                     << component;
      }
}

// The largest difference between the decoder's samples and the model's over what the model wrote,
// both clipped to the precision's range as every converter clips them (below black the 256-bit
// kernel's truncation rounds towards zero); for the double-precision transforms the model's values
// are rounded first.
double WorstDifference(const ProResSampleImage& decoded, const ProResModelImage& model, bool rounded, int32_t precision) {
  const double low = -std::ldexp(1.0, precision - 1), high = std::ldexp(1.0, precision - 1) - 1;
  double worst = 0;
  for (int32_t y = 0; y < model.height; ++y)
    for (int32_t x = 0; x < model.width; ++x) {
      if (!model.written[size_t(y) * size_t(model.width) + size_t(x)]) continue;
      for (int c = 0; c < 3; ++c) {
        const std::vector<double>& plane = c == 0 ? model.y : c == 1 ? model.cb : model.cr;
        const double want = std::clamp(rounded ? std::nearbyint(model.At(plane, x, y)) : model.At(plane, x, y), low, high);
        worst = std::max(worst, std::fabs(std::clamp(double(decoded.At(x, y, c)), low, high) - want));
      }
    }
  return worst;
}

// Bounds on the distance from the model, by reduction: 8 x 8 at 13 bits within 3 (128-bit kernel) or
// 2 (256-bit kernel), within 1 at 10 and 8 bits; 2 x 1, 1 x 2, 1 x 1 equal; other reductions within 3.
double Bound(int32_t h, int32_t v, int32_t precision, bool avx) {
  if (h == 0 && v == 0) return precision == 13 ? (avx ? 2.0 : 3.0) : 1.0;
  if ((8 >> h) * (8 >> v) <= 2) return 0.0;
  return 3.0;
}

void ExpectModelSamples(const ProResTestFrame& frame, Decoder& decoder, const std::vector<int32_t>& scales) {
  const bool interlaced = frame.options.interlaceMode != 0;
  for (int avx = 0; avx < 2; ++avx) {
    decoder.get()->avx = uint8_t(avx);
    for (int32_t scale : scales)
      for (int32_t precision : {13, 10, 8}) {
        const ProResSampleImage decoded = ProResSampleDecode(decoder.get(), frame.bytes.data(), frame.bytes.size(), scale, precision);
        if (!interlaced && scale >= 3 && scale <= 5) {
          EXPECT_EQ(decoded.result, -3);
          continue;
        }
        ASSERT_EQ(decoded.result, int32_t(frame.bytes.size())) << Describe(frame) << " scale " << scale;
        const ProResModelImage model = ProResModelDecode(frame, scale, precision);
        int32_t h, v;
        ProResReductionShifts(scale, interlaced, &h, &v);
        const bool exact = (8 >> h) * (8 >> v) <= 2;
        EXPECT_LE(WorstDifference(decoded, model, exact, precision), Bound(h, v, precision, avx))
            << Describe(frame) << " scale " << scale << " P " << precision << " avx " << avx;
      }
  }
}

const std::vector<int32_t> kAllScales = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

struct FrameCase {
  int32_t width, height, chroma, interlace, log2Slice, alpha, quant;
  bool second, loadMatrices;
};

TEST(ProResDecode, WriterFramesMatchTheModel) {
  const FrameCase cases[] = {
      {16, 16, 2, 0, 3, 0, 4, false, false},   {17, 1, 3, 0, 0, 0, 1, false, false},
      {33, 17, 2, 1, 1, 1, 129, false, true},  {100, 37, 3, 2, 2, 2, 224, false, false},
      {250, 45, 2, 0, 3, 0, 7, true, false},   {47, 33, 3, 1, 3, 0, 60, true, false},
      {255, 21, 3, 0, 2, 1, 2, false, true},   {130, 2, 2, 2, 0, 0, 200, false, false},
      {1921, 19, 2, 0, 3, 0, 4, false, false}, {64, 3, 3, 1, 1, 2, 4, false, true},
  };
  std::mt19937 rng(3);
  Decoder decoder(3);
  for (const FrameCase& c : cases) {
    ProResTestOptions o;
    o.chromaFormat = c.chroma;
    o.interlaceMode = c.interlace;
    o.log2SliceWidth = c.log2Slice;
    o.alphaType = c.alpha;
    o.quantIndexes = {c.quant, c.quant + 1, c.quant > 2 ? c.quant - 2 : 1};
    o.secondLayout = c.second;
    o.matrixCode = 9;
    if (c.loadMatrices) {
      o.loadLuma = true;
      o.loadChroma = c.width % 2 == 0;  // the luma matrix serves chroma when chroma's flag is clear
      for (int i = 0; i < 64; ++i) {
        o.lumaMatrix[i] = uint8_t(2 + rng() % 40);
        o.chromaMatrix[i] = uint8_t(2 + rng() % 60);
      }
    }
    ProResTestImage image = ProResTestGradient(c.width, c.height, c.chroma);
    if (c.alpha) image.alpha.assign(size_t(c.width) * size_t(c.height), uint16_t(c.alpha == 2 ? 40000 : 200));
    const ProResTestFrame frame = ProResWriteTestFrame(image, o);
    ExpectWriterCoefficients(frame);
    ExpectModelSamples(frame, decoder, kAllScales);
  }
}

// The photo, small, at every scale and precision, both chroma formats and an interlaced form.
TEST(ProResDecode, PhotoMatchesTheModelAtEveryScale) {
  const std::vector<uint16_t> rgb = ProResTestPhoto16(321, 181);
  if (rgb.empty()) GTEST_SKIP() << "needs ImageMagick and " << kProResTestPhotoPath;
  Decoder decoder(3);
  for (int32_t chroma : {2, 3}) {
    ProResTestOptions o;
    o.chromaFormat = chroma;
    o.interlaceMode = chroma == 3 ? 1 : 0;
    o.quantIndexes = {2, 6, 11};
    const ProResTestFrame frame = ProResWriteTestFrame(ProResTestImageFromRgb16(rgb.data(), 321, 181, 6, chroma), o);
    ExpectWriterCoefficients(frame);
    ExpectModelSamples(frame, decoder, kAllScales);
  }
}

// Random blocks with runs up to 2015 and levels up to 16383: their coefficients equal the writer's,
// whatever the samples saturate to.
TEST(ProResDecode, RandomBlocksDecodeToTheWritersCoefficients) {
  Decoder decoder;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    ProResTestOptions o;
    o.chromaFormat = seed % 2 ? 3 : 2;
    o.interlaceMode = int32_t(seed % 3);
    o.log2SliceWidth = int32_t(seed % 4);
    o.alphaType = int32_t(seed % 3);
    o.randomBlocksSeed = seed;
    o.quantIndexes = {int32_t(seed * 9 % 224 + 1)};
    ProResTestImage image;
    image.width = int32_t(16 + seed * 37 % 300);
    image.height = int32_t(1 + seed * 13 % 70);
    image.chromaFormat = o.chromaFormat;
    const ProResTestFrame frame = ProResWriteTestFrame(image, o);
    ExpectWriterCoefficients(frame);
    const ProResSampleImage decoded = ProResSampleDecode(decoder.get(), frame.bytes.data(), frame.bytes.size(), 1, 13);
    EXPECT_EQ(decoded.result, int32_t(frame.bytes.size()));
  }
}

// Every slice width, quantisation indexes 1 to 224 (and the clamped 0 and 225 up), a slice header
// of 0x7F and a frame header longer than its fields.
TEST(ProResDecode, SliceWidthsQuantisersAndHeaderForms) {
  Decoder decoder;
  std::vector<int32_t> indexes;
  for (int32_t q = 0; q <= 255; q += 3) indexes.push_back(q);
  for (int32_t log2 = 0; log2 < 4; ++log2) {
    ProResTestOptions o;
    o.log2SliceWidth = log2;
    o.quantIndexes = indexes;
    o.sliceHeader7F = log2 == 1;
    o.frameHeaderPadding = log2 * 5;
    o.bitstreamVersion = log2 % 2;
    const ProResTestFrame frame = ProResWriteTestFrame(ProResTestGradient(16 * 15 + 5, 35, 2), o);
    ExpectWriterCoefficients(frame);
    ExpectModelSamples(frame, decoder, {1, 6});
  }
}

double Psnr(double mse, double peak) { return 10 * std::log10(peak * peak / mse); }

// Mean squared error of the decoded 13-bit levels against the writer's input planes (4:2:2 chroma at
// even pixels), and the same for the model's rounded samples.
void ErrorsAgainstInput(const ProResTestImage& input, const ProResSampleImage& decoded, const ProResModelImage& model,
                        double* decoderMse, double* modelMse) {
  double sumDecoder = 0, sumModel = 0;
  size_t count = 0;
  const auto add = [&](int32_t level, double decodedSample, double modelSample) {
    const double d = std::clamp(decodedSample + 4096, 0.0, 8191.0) - level;
    const double m = std::clamp(std::nearbyint(modelSample) + 4096, 0.0, 8191.0) - level;
    sumDecoder += d * d;
    sumModel += m * m;
    ++count;
  };
  const int32_t cw = input.ChromaWidth();
  for (int32_t y = 0; y < input.height; ++y)
    for (int32_t x = 0; x < input.width; ++x) {
      add(input.y[size_t(y) * size_t(input.width) + size_t(x)], decoded.At(x, y, 0), model.At(model.y, x, y));
      const int32_t cx = input.chromaFormat == 2 ? x / 2 : x;
      if (input.chromaFormat == 2 && x % 2) continue;
      add(input.cb[size_t(y) * size_t(cw) + size_t(cx)], decoded.At(x, y, 1), model.At(model.cb, x, y));
      add(input.cr[size_t(y) * size_t(cw) + size_t(cx)], decoded.At(x, y, 2), model.At(model.cr, x, y));
    }
  *decoderMse = sumDecoder / double(count);
  *modelMse = sumModel / double(count);
}

// The photo at 1080p and 4K and a gradient, at quantisation index 4 and the default matrix: at least
// 50 dB against the input, within 0.05 dB of the model's. The gradient's quantisation error is so
// small (about 69 dB) that the 128-bit kernel's own error at 13 bits (a mean squared error near 0.5
// per sample, see the IEEE 1180 test) moves it by about half a decibel: 0.6 there.
TEST(ProResDecode, PhotoAndGradientQuality) {
  struct Picture {
    const char* name;
    int32_t width, height, chroma;
  } pictures[] = {{"photo 1080p 4:2:2", 1920, 1080, 2}, {"photo 1080p 4:4:4", 1920, 1080, 3},
                  {"photo 4K 4:2:2", 3840, 2160, 2},    {"gradient", 1001, 333, 3}};
  Decoder decoder(4);
  for (const Picture& p : pictures) {
    ProResTestImage image;
    if (p.name[0] == 'p') {
      const std::vector<uint16_t> rgb = ProResTestPhoto16(p.width, p.height);
      if (rgb.empty()) GTEST_SKIP() << "needs ImageMagick and " << kProResTestPhotoPath;
      image = ProResTestImageFromRgb16(rgb.data(), p.width, p.height, 1, p.chroma);
    } else {
      image = ProResTestGradient(p.width, p.height, p.chroma);
    }
    ProResTestOptions o;
    o.chromaFormat = p.chroma;
    const ProResTestFrame frame = ProResWriteTestFrame(image, o);
    for (int avx = 0; avx < 2; ++avx) {
      decoder.get()->avx = uint8_t(avx);
      if (avx == 0) ExpectWriterCoefficients(frame);
      const ProResSampleImage decoded = ProResSampleDecode(decoder.get(), frame.bytes.data(), frame.bytes.size(), 1, 13);
      ASSERT_EQ(decoded.result, int32_t(frame.bytes.size()));
      const ProResModelImage model = ProResModelDecode(frame, 1, 13);
      EXPECT_LE(WorstDifference(decoded, model, false, 13), avx ? 2.0 : 3.0) << p.name;
      double decoderMse, modelMse;
      ErrorsAgainstInput(image, decoded, model, &decoderMse, &modelMse);
      const double decoderPsnr = Psnr(decoderMse, 8191), modelPsnr = Psnr(modelMse, 8191);
      EXPECT_GE(decoderPsnr, 50.0) << p.name;
      EXPECT_NEAR(decoderPsnr, modelPsnr, avx || p.name[0] == 'p' ? 0.05 : 0.6) << p.name << " avx " << avx;
      RecordProperty(std::string(p.name) + (avx ? " 256-bit" : " 128-bit") + " PSNR", std::to_string(decoderPsnr));
    }
  }
}

// The colour of a frame with alpha decodes as that of the same frame without it.
TEST(ProResDecode, AlphaFramesDecodeTheirColourAsWithout) {
  Decoder decoder;
  for (int32_t alphaType : {1, 2})
    for (int32_t interlace : {0, 1}) {
      ProResTestImage image = ProResTestGradient(70, 41, 3);
      for (int32_t i = 0; i < 70 * 41; ++i) image.alpha.push_back(uint16_t((i * 37) % (alphaType == 2 ? 65536 : 256)));
      ProResTestOptions o;
      o.chromaFormat = 3;
      o.interlaceMode = interlace;
      const ProResTestFrame plain = ProResWriteTestFrame(image, o);
      o.alphaType = alphaType;
      const ProResTestFrame withAlpha = ProResWriteTestFrame(image, o);
      ASSERT_GT(withAlpha.bytes.size(), plain.bytes.size() + 100);
      for (int32_t scale : {1, 2, 6}) {
        const ProResSampleImage a = ProResSampleDecode(decoder.get(), plain.bytes.data(), plain.bytes.size(), scale, 13);
        const ProResSampleImage b = ProResSampleDecode(decoder.get(), withAlpha.bytes.data(), withAlpha.bytes.size(), scale, 13);
        ASSERT_GT(b.result, 0);
        for (size_t i = 0; i < a.pixels.size(); ++i) {
          if (i % 4 == 3) continue;  // alpha
          ASSERT_EQ(a.pixels[i], b.pixels[i]) << alphaType << " " << interlace << " " << scale << " at " << i / 4;
        }
        EXPECT_EQ(a.opaque, 1);
        EXPECT_EQ(b.opaque, 0);
      }
    }
}

// The frame as chains of 1 to 3 nodes, on 1, 2 and 8 workers: the same samples.
TEST(ProResDecode, ThreadsAndChainsDoNotChangeTheResult) {
  ProResTestOptions o;
  o.chromaFormat = 3;
  o.interlaceMode = 2;
  o.log2SliceWidth = 1;
  o.alphaType = 1;
  ProResTestImage image = ProResTestGradient(333, 97, 3);
  image.alpha.assign(333 * 97, 9);
  const ProResTestFrame frame = ProResWriteTestFrame(image, o);
  const std::vector<uint8_t>& bytes = frame.bytes;
  std::vector<int16_t> reference;
  std::mt19937 rng(9);
  for (int32_t threads : {1, 2, 8}) {
    Decoder decoder(threads);
    for (int nodes = 1; nodes <= 3; ++nodes)
      for (int repeat = 0; repeat < 4; ++repeat) {
        // Cut points anywhere, also inside slices and headers; each node in its own allocation.
        std::vector<size_t> cuts = {0};
        for (int i = 1; i < nodes; ++i) cuts.push_back(rng() % bytes.size());
        std::sort(cuts.begin(), cuts.end());
        cuts.push_back(bytes.size());
        std::vector<std::vector<uint8_t>> parts;
        for (int i = 0; i < nodes; ++i) parts.emplace_back(bytes.begin() + long(cuts[size_t(i)]), bytes.begin() + long(cuts[size_t(i) + 1]));
        std::vector<ProResBufferChain> chain(static_cast<size_t>(nodes));
        for (int i = nodes - 1; i >= 0; --i)
          chain[size_t(i)] = {parts[size_t(i)].data(), parts[size_t(i)].size(), i + 1 < nodes ? &chain[size_t(i) + 1] : nullptr};
        std::vector<int16_t> pixels(size_t(336) * 97 * 4, 0);
        const ProResDestination d{reinterpret_cast<uint8_t*>(pixels.data()), 336 * 8, kProResSampleFormat, 336, 97, nullptr};
        const ProResOutputConverter converter = ProResSampleConverter(3, 0, 0, 13);
        ASSERT_EQ(ProResDecodeFrameInternal(decoder.get(), chain.data(), &d, 1, 0, nullptr, &converter), int32_t(bytes.size()));
        if (reference.empty()) reference = pixels;
        EXPECT_EQ(pixels, reference) << threads << " workers, " << nodes << " nodes";
      }
  }
}

// Slice damage stays inside its slice: an invalid header writes nothing there; damaged coefficient
// data zeroes the rest of its component; no other slice changes.
TEST(ProResDecode, DamageStaysInsideItsSlice) {
  ProResTestOptions o;
  o.log2SliceWidth = 1;
  o.alphaType = 1;
  ProResTestImage image = ProResTestGradient(96, 32, 2);
  image.alpha.assign(96 * 32, 255);
  const ProResTestFrame frame = ProResWriteTestFrame(image, o);
  const ProResTestSlice& target = frame.pictures[0].slices[4];  // row 1, macroblocks 2 and 3
  ASSERT_EQ(target.mbY, 1);
  ASSERT_EQ(target.mbX, 2);
  Decoder decoder;
  const ProResSampleImage clean = ProResSampleDecode(decoder.get(), frame.bytes.data(), frame.bytes.size(), 1, 13);
  const auto inTarget = [&](int32_t x, int32_t y) { return y >= 16 && x >= 32 && x < 64; };

  struct Case {
    const char* what;
    void (*mutate)(std::vector<uint8_t>&, const ProResTestSlice&);
    bool writesNothing;
  } cases[] = {
      {"Cr size beyond the slice", [](std::vector<uint8_t>& b, const ProResTestSlice& s) { b[s.offset + 6] = 0xFF; }, true},
      {"luma size beyond the slice", [](std::vector<uint8_t>& b, const ProResTestSlice& s) { b[s.offset + 2] = 0xFF; }, true},
      {"codeword over 32 bits", [](std::vector<uint8_t>& b, const ProResTestSlice& s) { std::fill(b.begin() + long(s.lumaOffset) + 2, b.begin() + long(s.lumaOffset) + 7, 0); b[s.lumaOffset + 7] = 1; }, false},
      {"zeroed chroma", [](std::vector<uint8_t>& b, const ProResTestSlice& s) { std::fill(b.begin() + long(s.cbOffset), b.begin() + long(s.crOffset), 0); }, false},
      {"garbage luma", [](std::vector<uint8_t>& b, const ProResTestSlice& s) { for (size_t i = s.lumaOffset; i < s.cbOffset; ++i) b[i] = uint8_t(i * 131); }, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = frame.bytes;
    c.mutate(bytes, target);
    ProResSampleImage damaged;
    damaged.width = clean.width;
    damaged.height = clean.height;
    damaged.pixels.assign(clean.pixels.size(), 0x5A5A);
    const ProResBufferChain chain{bytes.data(), bytes.size(), nullptr};
    const ProResDestination d{reinterpret_cast<uint8_t*>(damaged.pixels.data()), clean.width * 8, kProResSampleFormat,
                              clean.width, clean.height, nullptr};
    const ProResOutputConverter converter = ProResSampleConverter(2, 0, 0, 13);
    EXPECT_EQ(ProResDecodeFrameInternal(decoder.get(), &chain, &d, 1, 0, nullptr, &converter), int32_t(bytes.size())) << c.what;
    for (int32_t y = 0; y < clean.height; ++y)
      for (int32_t x = 0; x < clean.width; ++x)
        for (int comp = 0; comp < 4; ++comp) {
          if (!inTarget(x, y)) {
            ASSERT_EQ(damaged.At(x, y, comp), clean.At(x, y, comp)) << c.what << " at " << x << "," << y;
          } else if (c.writesNothing) {
            ASSERT_EQ(damaged.At(x, y, comp), 0x5A5A) << c.what << " at " << x << "," << y;
          }
        }
  }
}

// Interlaced frames: both fields interleave, each field alone fills the rows, the second layout's
// field flag selects the order.
TEST(ProResDecode, FieldsLandOnTheirRows) {
  Decoder decoder;
  for (int32_t interlace : {1, 2}) {
    ProResTestOptions o;
    o.interlaceMode = interlace;
    ProResTestImage image = ProResTestGradient(48, 37, 2);
    const ProResTestFrame frame = ProResWriteTestFrame(image, o);
    const ProResSampleImage both = ProResSampleDecode(decoder.get(), frame.bytes.data(), frame.bytes.size(), 1, 13);
    ASSERT_GT(both.result, 0);
    for (int32_t field = 0; field < 2; ++field) {
      const ProResSampleImage one =
          ProResSampleDecode(decoder.get(), frame.bytes.data(), frame.bytes.size(), field ? 4 : 3, 13);
      ASSERT_GT(one.result, 0);
      const int32_t rows = field ? 37 / 2 : (37 + 1) / 2;
      for (int32_t y = 0; y < std::min(rows, one.height); ++y)
        for (int32_t x = 0; x < 48; ++x)
          ASSERT_EQ(one.At(x, y, 0), both.At(x, 2 * y + field, 0)) << "field " << field << " row " << y;
    }
  }
}

}  // namespace
