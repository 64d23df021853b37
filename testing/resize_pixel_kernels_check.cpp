// Every variant of the resizer's pixel kernels against the scalar ones: rows of 0 to 40 values (and
// now and then a few hundred) made of random values and of the values where conversions turn (NaN,
// infinities, subnormals, -0.0, 2^-13, 0.99999994, rounding ties of every type), stored rows of
// random bytes, sources and destinations against guard pages; the encoders also in place.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "filters/resize_pixel_kernels.h"
#include "testing/kernel_check.h"

namespace {

const ResizePixelKernelTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, ResizePixelKernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) ResizePixelKernelTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 64 * 1024;
constexpr int kBenchPixels = 1024;

struct Memory {
  KernelArea in;
  KernelCheckOutput out;
  KernelArea benchIn, benchOut;  // the bench's rows: values in the working range, never subnormal
};

float Bits(uint32_t u) { return std::bit_cast<float>(u); }

// A float: random in the working range, a random bit pattern, or a value where a conversion turns.
float RandomValue(KernelCheck* kc) {
  static const float kEdges[] = {
      std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), Bits(0x7F800001),
      Bits(0xFFC12345), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.0f, -0.0f,
      Bits(1), Bits(0x807FFFFF), Bits(0x39000000), Bits(0x39000001), Bits(0x38FFFFFF), 0.99999994f, 1.0f,
      1.00000012f, 0.5f / 255, 0.5f / 65535, 254.5f, 254.6f, 65534.5f, 65535.0f, 65504.0f, 65519.996f, 65520.0f,
      Bits(0x33800000), Bits(0x33000000), Bits(0x33000001), Bits(0x387FE000), Bits(0x38800000), Bits(0x3F801000),
      Bits(0x3F803000), -1.0f, 2.0f, 1e30f, -1e30f, 1e-37f, 7.523163845262640e-37f, 7.5231632e-37f};
  constexpr int kEdgeCount = sizeof(kEdges) / sizeof(kEdges[0]);
  switch (KernelCheckRandom(kc) % 8) {
    case 0: return kEdges[KernelCheckRandom(kc) % kEdgeCount];
    case 1: return Bits(KernelCheckRandom(kc));
    case 2: return float(KernelCheckRandomIn(kc, 0, 255)) / 255 + 0.5f / 255;  // near a rounding tie
    case 3: return float(KernelCheckRandomIn(kc, -10, 70000)) + 0.5f;           // unscaled ties
    default: return float(KernelCheckRandomIn(kc, -200000, 1200000)) / 1000000;
  }
}

void FillFloats(KernelCheck* kc, float* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) values[i] = RandomValue(kc);
}

// Float rows sit against the front or the back guard page, 4-byte aligned as floats must be; stored
// rows of 8-bit and 16-bit values anywhere.
KernelPlace FloatPlace(KernelCheck* kc) { return KernelCheckRandom(kc) & 1 ? KernelPlace::kFront : KernelPlace::kBack; }

// Values a row of the member's pixels: 0 to 40 most of the time, sometimes a few hundred.
int64_t RandomCount(KernelCheck* kc, int channels) {
  const int pixels = KernelCheckRandom(kc) % 8 == 0 ? KernelCheckRandomIn(kc, 0, 300) : KernelCheckRandomIn(kc, 0, 40);
  return int64_t(pixels / channels) * channels;
}

int MemberChannels(int member) {
  if (member == RESIZE_CODEC_SRGB8_LINA2) return 2;
  const int group = member / RESIZE_CODEC_COLUMNS;
  if (group == RESIZE_GROUP_PLAIN) return member % RESIZE_CODEC_COLUMNS == RESIZE_COLUMN_SRGB8_LINA ? 4 : 1;
  return group == RESIZE_GROUP_AR ? 2 : 4;
}

int StoredBytes(int member) {
  static constexpr int kBytes[RESIZE_CODEC_COLUMNS] = {1, 1, 2, 2, 1, 1, 4, 2};
  return member == RESIZE_CODEC_SRGB8_LINA2 ? 1 : kBytes[member % RESIZE_CODEC_COLUMNS];
}

void CheckDecoder(KernelCheck* kc, Memory& m, int member) {
  auto variants = KernelCheckVariants<ResizeDecodeKernel>([&](uint32_t word) { return TableFor(word).decode[member]; });
  const int channels = MemberChannels(member), bytes = StoredBytes(member);
  const bool floats = bytes == 4;
  KernelCheckKernel(
      kc, ResizeCodecMemberName(member, false), variants,
      [&](ResizeDecodeKernel ref, ResizeDecodeKernel var) {
        const int64_t count = RandomCount(kc, channels);
        const KernelFootprint source{0, 1, 0, int(count * bytes)};
        const uint8_t* in = KernelCheckSource(kc, m.in, source, source.cols + 16,
                                              floats ? FloatPlace(kc) : KernelCheckRandomPlace(kc));
        if (floats) FillFloats(kc, reinterpret_cast<float*>(const_cast<uint8_t*>(in)), count);
        KernelOutputPrepare(kc, &m.out, {0, 1, 0, int(count * 4)}, count * 4 + 16, FloatPlace(kc));
        float* refOut = reinterpret_cast<float*>(m.out.ref);
        float* varOut = reinterpret_cast<float*>(m.out.var);
        if (ref(refOut, count, in) != refOut + count) return std::string("reference returned the wrong end");
        if (var(varOut, count, in) != varOut + count) return std::string("variant returned the wrong end");
        return KernelOutputCompare(m.out);
      },
      [&](ResizeDecodeKernel fn) {
        fn(reinterpret_cast<float*>(m.benchOut.begin), kBenchPixels * channels, m.benchIn.begin);
      });
}

void CheckEncoder(KernelCheck* kc, Memory& m, int member) {
  auto variants = KernelCheckVariants<ResizeEncodeKernel>([&](uint32_t word) { return TableFor(word).encode[member]; });
  const int channels = MemberChannels(member), bytes = StoredBytes(member);
  KernelCheckKernel(
      kc, ResizeCodecMemberName(member, true), variants,
      [&](ResizeEncodeKernel ref, ResizeEncodeKernel var) {
        const int64_t count = RandomCount(kc, channels);
        if (KernelCheckRandom(kc) & 1) {
          // In place: the floats are encoded over themselves.
          KernelOutputPrepare(kc, &m.out, {0, 1, 0, int(count * 4)}, count * 4 + 16, FloatPlace(kc));
          float* refRow = reinterpret_cast<float*>(m.out.ref);
          FillFloats(kc, refRow, count);
          std::memcpy(m.out.var, m.out.ref, size_t(count) * 4);
          ref(refRow, count, refRow);
          var(m.out.var, count, reinterpret_cast<float*>(m.out.var));
        } else {
          const KernelFootprint source{0, 1, 0, int(count * 4)};
          float* in = reinterpret_cast<float*>(KernelCheckPlace(kc, m.in, source, source.cols + 16, FloatPlace(kc)));
          FillFloats(kc, in, count);
          KernelOutputPrepare(kc, &m.out, {0, 1, 0, int(count * bytes)}, count * bytes + 16,
                              bytes == 4 ? FloatPlace(kc) : KernelCheckRandomPlace(kc));
          ref(m.out.ref, count, in);
          var(m.out.var, count, in);
        }
        return KernelOutputCompare(m.out);
      },
      [&](ResizeEncodeKernel fn) {
        fn(m.benchOut.begin, kBenchPixels * channels, reinterpret_cast<const float*>(m.benchIn.begin));
      });
}

// Floats the alpha kernels read and write: (pixels x) span floats, of which the kernel is given count.
struct AlphaShape {
  int channels;
  int spanFloats;  // per pixel
};

AlphaShape AlphaShapeOf(int member) {
  switch (member) {
    case RESIZE_ALPHA_WEIGHT4:
    case RESIZE_ALPHA_UNWEIGHT4: return {4, 7};
    case RESIZE_ALPHA_WEIGHT2:
    case RESIZE_ALPHA_UNWEIGHT2: return {2, 3};
    case RESIZE_PREMULTIPLY4:
    case RESIZE_UNPREMULTIPLY4: return {4, 4};
    default: return {2, 2};
  }
}

// Arithmetic on two NaNs may give either one's payload: every NaN counts as the same value.
void SameNaNs(uint8_t* ref, uint8_t* var, int64_t floats) {
  for (int64_t i = 0; i < floats; ++i) {
    float a, b;
    std::memcpy(&a, ref + 4 * i, 4);
    std::memcpy(&b, var + 4 * i, 4);
    if (std::isnan(a) && std::isnan(b)) std::memcpy(var + 4 * i, ref + 4 * i, 4);
  }
}

void CheckAlpha(KernelCheck* kc, Memory& m, int member) {
  auto variants =
      KernelCheckVariants<ResizeAlphaWeightKernel>([&](uint32_t word) { return TableFor(word).alpha[member]; });
  const AlphaShape shape = AlphaShapeOf(member);
  KernelCheckKernel(
      kc, ResizeAlphaMemberName(member), variants,
      [&](ResizeAlphaWeightKernel ref, ResizeAlphaWeightKernel var) {
        const int64_t pixels = RandomCount(kc, shape.channels) / shape.channels;
        const int64_t floats = pixels * shape.spanFloats;
        KernelOutputPrepare(kc, &m.out, {0, 1, 0, int(floats * 4)}, floats * 4 + 16, FloatPlace(kc));
        float* row = reinterpret_cast<float*>(m.out.ref);
        FillFloats(kc, row, floats);
        std::memcpy(m.out.var, m.out.ref, size_t(floats) * 4);
        ref(row, pixels * shape.channels);
        var(reinterpret_cast<float*>(m.out.var), pixels * shape.channels);
        SameNaNs(m.out.ref, m.out.var, floats);
        return KernelOutputCompare(m.out);
      },
      [&](ResizeAlphaWeightKernel fn) {
        fn(reinterpret_cast<float*>(m.benchOut.begin), kBenchPixels * shape.channels);
      });
}

void CheckResizePixelKernels(KernelCheck* kc) {
  Memory m;
  m.in = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  m.benchIn = KernelAreaCreate(kAreaBytes);
  m.benchOut = KernelAreaCreate(kAreaBytes);
  float* benchIn = reinterpret_cast<float*>(m.benchIn.begin);
  float* benchOut = reinterpret_cast<float*>(m.benchOut.begin);
  for (size_t i = 0; i < kAreaBytes / 4; ++i) benchIn[i] = float(i % 1000) / 999;
  for (int member = 0; member < RESIZE_CODEC_MEMBERS; ++member) CheckDecoder(kc, m, member);
  for (int member = 0; member < RESIZE_CODEC_MEMBERS; ++member) CheckEncoder(kc, m, member);
  // Alpha 1 everywhere: a kernel run again and again over its own output keeps the same values.
  for (size_t i = 0; i < kAreaBytes / 4; ++i) benchOut[i] = 1.0f;
  for (int member = 0; member < RESIZE_ALPHA_MEMBERS; ++member) CheckAlpha(kc, m, member);
  for (KernelArea a : {m.in, m.out.ref_area, m.out.var_area, m.benchIn, m.benchOut}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "resize pixel", CheckResizePixelKernels); }
