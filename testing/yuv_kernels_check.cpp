// The system media layer's colour kernels: 4:2:0 rows to B, G, R, A, and pairs of B, G, R, X rows to
// 4:2:0, every processor level against the scalar ones, for every matrix and range, on random and
// worst-case samples and widths from 0 to 200 pixels. Each source row ends against a guard page, so a
// read past the last sample a kernel may touch faults; outputs hold canaries around them.
#include <string>

#include "host/media/yuv_kernels.h"
#include "testing/kernel_check.h"

namespace {

constexpr int kMaxWidth = 200;

HostYuvKernelTable Table(uint32_t word) {
  HostYuvKernelTable t;
  HostYuvKernelTableFill(&t, word);
  return t;
}

struct Areas {
  KernelArea sources[5];
  KernelCheckOutput out;
  KernelArea out2Ref, out2Var;

  Areas() {
    for (KernelArea& a : sources) a = KernelAreaCreate(1 << 14);
    out.ref_area = KernelAreaCreate(1 << 14);
    out.var_area = KernelAreaCreate(1 << 14);
  }
  ~Areas() {
    for (KernelArea& a : sources) KernelAreaFree(a);
    KernelAreaFree(out.ref_area);
    KernelAreaFree(out.var_area);
  }
  const uint8_t* Row(KernelCheck* kc, int index, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    return KernelCheckSource(kc, sources[index], fp, bytes, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
  }
  void Output(KernelCheck* kc, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    KernelOutputPrepare(kc, &out, fp, bytes, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
  }
};

void CheckToBgra(KernelCheck* kc, Areas& a) {
  const auto variants = KernelCheckVariants<HostYuvRowKernel>([](uint32_t w) { return Table(w).toBgra; });
  KernelCheckKernel(
      kc, "4:2:0 to BGRA", variants,
      [&](HostYuvRowKernel ref, HostYuvRowKernel var) -> std::string {
        const uint32_t width = uint32_t(KernelCheckRandomIn(kc, 0, kMaxWidth));
        const HostYuvToRgb k = HostYuvToRgbCoefficients(KernelCheckRandomIn(kc, 0, 2), KernelCheckRandom(kc) % 2);
        const int chroma = int((width + 1) / 2);
        const uint8_t* y = a.Row(kc, 0, int(width));
        const uint8_t* rows[4];
        for (int i = 0; i < 4; ++i) rows[i] = a.Row(kc, i + 1, chroma);
        a.Output(kc, int(width * 4));
        ref(y, rows[0], rows[1], rows[2], rows[3], width, a.out.ref, &k);
        var(y, rows[0], rows[1], rows[2], rows[3], width, a.out.var, &k);
        return KernelOutputCompare(a.out);
      },
      [&](HostYuvRowKernel fn) {
        static const HostYuvToRgb k = HostYuvToRgbCoefficients(HOST_YUV_BT709, false);
        const uint8_t* s = a.sources[0].begin;
        fn(s, s, s, s, s, 1920, a.out.ref_area.begin, &k);
      });
}

void CheckToI420(KernelCheck* kc, Areas& a) {
  const auto variants = KernelCheckVariants<HostI420RowsKernel>([](uint32_t w) { return Table(w).toI420; });
  KernelCheckKernel(
      kc, "BGRX row pair to 4:2:0", variants,
      [&](HostI420RowsKernel ref, HostI420RowsKernel var) -> std::string {
        const uint32_t width = uint32_t(KernelCheckRandomIn(kc, 0, kMaxWidth));
        const HostRgbToYuv k = HostRgbToYuvCoefficients(KernelCheckRandomIn(kc, 0, 2));
        const uint8_t* row0 = a.Row(kc, 0, int(width * 4));
        // A picture's odd last row is its own pair.
        const uint8_t* row1 = KernelCheckRandom(kc) % 4 ? a.Row(kc, 1, int(width * 4)) : row0;
        const int pairs = int((width + 1) / 2);
        // Both luma rows, then Cb and Cr, side by side in one output block.
        a.Output(kc, int(2 * width) + 2 * pairs);
        for (uint8_t* out : {a.out.ref, a.out.var}) {
          (out == a.out.ref ? ref : var)(row0, row1, width, out, out + width, out + 2 * width,
                                         out + 2 * width + pairs, &k);
        }
        return KernelOutputCompare(a.out);
      },
      [&](HostI420RowsKernel fn) {
        static const HostRgbToYuv k = HostRgbToYuvCoefficients(HOST_YUV_BT709);
        uint8_t* out = a.out.ref_area.begin;
        fn(a.sources[0].begin, a.sources[1].begin, 1920, out, out + 1920, out + 3840, out + 4800, &k);
      });
}

void CheckYuvKernels(KernelCheck* kc) {
  Areas a;
  CheckToBgra(kc, a);
  CheckToI420(kc, a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "system media colour", CheckYuvKernels); }
