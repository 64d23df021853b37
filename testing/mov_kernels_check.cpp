// The QuickTime reader's row kernels: 4:2:2 YCbCr pairs to B, G, R, A in both pair orders (with
// signed chroma too), 'v210' groups to 'b64a', and 'b64a' to float through the sRGB table, every
// processor level against the scalar ones, for both matrices and ranges, on random and worst-case
// samples and widths from 0 to 200 pixels. Sources end against a guard page, so a read past the last
// byte a row holds faults; outputs hold canaries around them.
#include <string>
#include <vector>

#include "media/mov_kernels.h"
#include "media/mov_video.h"
#include "testing/kernel_check.h"

namespace {

constexpr int kMaxWidth = 200;

struct Areas {
  KernelArea source;
  KernelCheckOutput out;

  Areas() {
    source = KernelAreaCreate(1 << 18);
    out.ref_area = KernelAreaCreate(1 << 18);
    out.var_area = KernelAreaCreate(1 << 18);
  }
  ~Areas() {
    KernelAreaFree(source);
    KernelAreaFree(out.ref_area);
    KernelAreaFree(out.var_area);
  }
  const uint8_t* Row(KernelCheck* kc, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    return KernelCheckSource(kc, source, fp, bytes, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
  }
  void Output(KernelCheck* kc, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    KernelOutputPrepare(kc, &out, fp, bytes, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
  }
};

MovYuvCoefficients RandomCoefficients(KernelCheck* kc, int32_t bits) {
  MovYuvCoefficients c;
  MovYuvCoefficientsFor(&c, bits, KernelCheckRandom(kc) % 2, KernelCheckRandom(kc) % 2);
  return c;
}

using Yuv422Kernel = decltype(MovKernelTable::yuv422Row);
using V210Kernel = decltype(MovKernelTable::v210Row);
using FloatKernel = decltype(MovKernelTable::b64aToFloatRow);

// A row of 64 chroma pairs, each with every luma value as its first pixel and the mirrored one as its
// second: over the default trial count, every other trial such a row, every (Y, Cb, Cr) of every
// coefficient set is converted once.
constexpr uint32_t kChromaPerSweep = 64, kSweepWidth = kChromaPerSweep * 512;

MovYuvCoefficients SweepRow(uint32_t sweep, MovPairOrder order, uint8_t* row) {
  const uint32_t first = sweep * kChromaPerSweep % (4 << 16);
  for (uint32_t k = 0; k < kChromaPerSweep; ++k)
    for (uint32_t y = 0; y < 256; ++y) {
      uint8_t* pair = row + (k * 256 + y) * 4;
      pair[order.y0] = uint8_t(y);
      pair[order.y1] = uint8_t(255 - y);
      pair[order.cb] = uint8_t(first + k);
      pair[order.cr] = uint8_t((first + k) >> 8);
    }
  MovYuvCoefficients c;
  MovYuvCoefficientsFor(&c, 8, int32_t(first >> 16 & 1), int32_t(first >> 17));
  return c;
}

void CheckYuv422(KernelCheck* kc, Areas& a) {
  const auto variants = KernelCheckVariants<Yuv422Kernel>([](uint32_t w) { return MovKernelsFor(w).yuv422Row; });
  static const MovPairOrder kOrders[] = {{1, 0, 3, 2, 0}, {0, 1, 2, 3, 0}, {0, 1, 2, 3, 0x80}};
  std::vector<uint8_t> sweepRow(kSweepWidth * 2);
  uint32_t trial = 0;
  KernelCheckKernel(
      kc, "4:2:2 to BGRA", variants,
      [&](Yuv422Kernel ref, Yuv422Kernel var) -> std::string {
        const MovPairOrder order = kOrders[KernelCheckRandom(kc) % 3];
        if (trial++ % 2) {
          const MovYuvCoefficients c = SweepRow(trial / 2, order, sweepRow.data());
          a.Output(kc, int(kSweepWidth * 4));
          ref(a.out.ref, sweepRow.data(), kSweepWidth, order, c);
          var(a.out.var, sweepRow.data(), kSweepWidth, order, c);
          return KernelOutputCompare(a.out);
        }
        const uint32_t width = uint32_t(KernelCheckRandomIn(kc, 0, kMaxWidth));
        const MovYuvCoefficients c = RandomCoefficients(kc, 8);
        const uint8_t* in = a.Row(kc, int((width + 1) / 2 * 4));
        a.Output(kc, int(width * 4));
        ref(a.out.ref, in, width, order, c);
        var(a.out.var, in, width, order, c);
        return KernelOutputCompare(a.out);
      },
      [&](Yuv422Kernel fn) {
        static MovYuvCoefficients c;
        MovYuvCoefficientsFor(&c, 8, 1, 0);
        fn(a.out.ref_area.begin, a.source.begin, 1920, kOrders[0], c);
      });
}

void CheckV210(KernelCheck* kc, Areas& a) {
  const auto variants = KernelCheckVariants<V210Kernel>([](uint32_t w) { return MovKernelsFor(w).v210Row; });
  KernelCheckKernel(
      kc, "v210 to b64a", variants,
      [&](V210Kernel ref, V210Kernel var) -> std::string {
        const uint32_t width = uint32_t(KernelCheckRandomIn(kc, 0, kMaxWidth));
        const MovYuvCoefficients c = RandomCoefficients(kc, 10);
        const uint8_t* in = a.Row(kc, int((width + 5) / 6 * 16));
        a.Output(kc, int(width * 8));
        ref(a.out.ref, in, width, c);
        var(a.out.var, in, width, c);
        return KernelOutputCompare(a.out);
      },
      [&](V210Kernel fn) {
        static MovYuvCoefficients c;
        MovYuvCoefficientsFor(&c, 10, 1, 0);
        fn(a.out.ref_area.begin, a.source.begin, 1920, c);
      });
}

void CheckFloat(KernelCheck* kc, Areas& a) {
  const auto variants = KernelCheckVariants<FloatKernel>([](uint32_t w) { return MovKernelsFor(w).b64aToFloatRow; });
  const float* table = MovSrgbTable();
  KernelCheckKernel(
      kc, "b64a to float", variants,
      [&](FloatKernel ref, FloatKernel var) -> std::string {
        const uint32_t width = uint32_t(KernelCheckRandomIn(kc, 0, kMaxWidth));
        const uint8_t* in = a.Row(kc, int(width * 8));
        a.Output(kc, int(width * 16));
        ref(reinterpret_cast<float*>(a.out.ref), in, width, table);
        var(reinterpret_cast<float*>(a.out.var), in, width, table);
        return KernelOutputCompare(a.out);
      },
      [&](FloatKernel fn) { fn(reinterpret_cast<float*>(a.out.ref_area.begin), a.source.begin, 1920, table); });
}

void CheckMovKernels(KernelCheck* kc) {
  Areas a;
  CheckYuv422(kc, a);
  CheckV210(kc, a);
  CheckFloat(kc, a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "QuickTime rows", CheckMovKernels); }
