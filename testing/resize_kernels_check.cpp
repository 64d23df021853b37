// The resizer's kernels: every horizontal gather kernel (exact, loop and uniform, for 1, 2, 3, 4 and
// 7 channels) and every vertical gather and scatter kernel of each processor level against the
// scalar ones, on random rows, records, strides, steps and spans.
//
// Horizontal: the input ends against a guard page right after the last window plus exactly the
// trailing float the kernel may read (C = 1 of W mod 4 = 3, C = 3 of W <= 3 or W mod 4 = 1), or
// starts right after the front guard at the lowest window; the record array ends at the last
// record's last float (its pad float where it has one). Canaries around the span catch writes
// outside it (the three-channel kernels' fourth float, the seven-channel overlapping writes).
// Vertical: each row sits against a guard page or anywhere, the output rows carry canaries.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "filters/resize_hgather.h"
#include "filters/resize_vkernels.h"
#include "testing/kernel_check.h"

namespace {

const ResizeHorizontalGatherTable* HorizontalFor(uint32_t word) {
  static std::map<uint32_t, ResizeHorizontalGatherTable> tables;
  auto [it, added] = tables.try_emplace(word);
  if (added) ResizeHorizontalGatherTableFill(&it->second, word);
  return &it->second;
}

const ResizeVerticalKernelTable* VerticalFor(uint32_t word) {
  static std::map<uint32_t, ResizeVerticalKernelTable> tables;
  auto [it, added] = tables.try_emplace(word);
  if (added) ResizeVerticalKernelTableFill(&it->second, word);
  return &it->second;
}

// Finite floats of every kind the rows meet: ordinary values, exact zeros of both signs,
// denormals, large magnitudes and a few infinities.
float RandomValue(KernelCheck* kc) {
  switch (KernelCheckRandomIn(kc, 0, 15)) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return std::ldexp(float(KernelCheckRandomIn(kc, -1000, 1000)), -140);  // denormal
    case 3: return std::ldexp(float(KernelCheckRandomIn(kc, -1000, 1000)), 100);
    case 4: return KernelCheckRandom(kc) % 8 == 0 ? -INFINITY : 1.0f;
    default: return float(int32_t(KernelCheckRandom(kc))) * 0x1p-31f * 4;
  }
}

float RandomWeight(KernelCheck* kc) {
  switch (KernelCheckRandomIn(kc, 0, 9)) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    case 2: return 0.9999995f;
    case 3: return -0.0f;
    case 4: return std::ldexp(1.0f, -130);
    default: return float(int32_t(KernelCheckRandom(kc))) * 0x1p-31f * 1.5f;
  }
}

constexpr size_t kAreaBytes = 64 * 1024;

// ---- Horizontal ---------------------------------------------------------------------------------

enum class Kind { kExact, kLoop, kUniform };

struct HKernel {
  int channels;
  Kind kind;
  int index;  // exact: W - 1; loop: W mod 4; uniform: W
};

struct HMemory {
  KernelArea input, records;
  KernelCheckOutput out;
};

// Floats a one- or three-channel kernel of width w may read after a window.
int TrailingFloats(int channels, int width) {
  if (channels == 1) return width % 4 == 3 ? 1 : 0;
  if (channels == 3) return (width <= 3 || width % 4 == 1) ? 1 : 0;
  return 0;
}

std::string HName(const HKernel& k, int width) {
  static const char* kKinds[] = {"exact", "loop", "uniform"};
  std::string name = "hgather c" + std::to_string(k.channels) + " " + kKinds[int(k.kind)] + " w";
  return name + (k.kind == Kind::kLoop ? std::to_string(width % 4) + "+4n" : std::to_string(width));
}

ResizeHorizontalGatherKernel HLookup(const ResizeHorizontalGatherTable* t, const HKernel& k) {
  const int slot = ResizeChannelSlot(k.channels);
  switch (k.kind) {
    case Kind::kExact: return t->exact[slot][k.index];
    case Kind::kLoop: return t->loop[slot][k.index];
    case Kind::kUniform: return t->uniform[slot][k.index];
  }
  return nullptr;
}

// One random trial's inputs: records, input window positions and the span.
struct HTrial {
  int width;
  uint32_t count;
  int32_t stride_bytes;
  const float* in;
  const ResizeCoefficientRecord* records;
};

HTrial MakeHorizontalTrial(KernelCheck* kc, HMemory& m, const HKernel& k, int width, uint32_t count) {
  const int c = k.channels, rs = ResizeRecordStrideFloats(width);
  const bool uniform = k.kind == Kind::kUniform;
  const bool shared = uniform || KernelCheckRandom(kc) % 5 == 0;  // every pixel on the first record
  const uint32_t record_count = shared ? 1 : count;
  // Records at the back of their area: the last one ends against the guard page.
  float* rec = reinterpret_cast<float*>(m.records.end) - int64_t(record_count) * rs;
  std::vector<int> taps(record_count);
  for (uint32_t r = 0; r < record_count; ++r) {
    float* f = rec + int64_t(r) * rs;
    auto* record = reinterpret_cast<ResizeCoefficientRecord*>(f);
    const int step_kind = KernelCheckRandomIn(kc, 0, 5);
    record->input_step = step_kind == 0 ? 0 : step_kind == 1 ? -c : c * KernelCheckRandomIn(kc, 1, 3);
    record->tap_count = k.kind == Kind::kLoop ? KernelCheckRandomIn(kc, 1, width) : width;
    taps[r] = record->tap_count;
    float* w = ResizeRecordWeights(record);
    for (int i = 0; i < width; ++i) w[i] = i < record->tap_count ? RandomWeight(kc) : 0.0f;
    if (width % 4 == 3) w[width] = 0.0f;
  }
  // Window starts and the floats each pixel may read.
  int64_t pos = 0, lowest = 0, highest = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const int r = shared ? 0 : int(j);
    const int read_taps = k.kind == Kind::kLoop ? ResizeLoopTaps(taps[size_t(r)], width % 4) : width;
    const int64_t end = pos + int64_t(read_taps) * c + TrailingFloats(c, width);
    lowest = std::min(lowest, pos);
    highest = std::max(highest, end);
    pos += reinterpret_cast<const ResizeCoefficientRecord*>(rec + int64_t(r) * rs)->input_step;
  }
  // Input values over the whole footprint, then the block at either guard.
  const KernelFootprint fp{0, 1, int(lowest * 4), int((highest - lowest) * 4)};
  const KernelPlace place = KernelCheckRandom(kc) % 3 == 0 ? KernelPlace::kFront : KernelPlace::kBack;
  auto* in = reinterpret_cast<float*>(KernelCheckPlace(kc, m.input, fp, fp.cols, place));
  for (int64_t i = lowest; i < highest; ++i) in[i] = RandomValue(kc);
  // A uniform kernel ignores the stride; a general one walks the records by it (0: the first only).
  const int32_t stride_bytes = uniform ? (KernelCheckRandom(kc) % 2 ? rs * 4 : 0) : shared ? 0 : rs * 4;
  return {width, count, stride_bytes, in, reinterpret_cast<const ResizeCoefficientRecord*>(rec)};
}

void CheckHorizontal(KernelCheck* kc, HMemory& m, const HKernel& k) {
  int fixed_width;
  switch (k.kind) {
    case Kind::kExact: fixed_width = k.index + 1; break;
    case Kind::kUniform: fixed_width = k.index; break;
    default: fixed_width = 0; break;
  }
  auto variants = KernelCheckVariants<ResizeHorizontalGatherKernel>(
      [&](uint32_t word) { return HLookup(HorizontalFor(word), k); });
  const int bench_width = fixed_width ? fixed_width : 20 + k.index;
  KernelCheckKernel(
      kc, HName(k, bench_width), variants,
      [&](ResizeHorizontalGatherKernel ref, ResizeHorizontalGatherKernel var) {
        int width = fixed_width ? fixed_width : 4 * KernelCheckRandomIn(kc, 4, 10) + k.index;
        if (!fixed_width && width < 18) width += 4;
        const uint32_t count = uint32_t(KernelCheckRandom(kc) % 4 == 0 ? KernelCheckRandomIn(kc, 1, 5)
                                                                          : KernelCheckRandomIn(kc, 1, 40));
        const HTrial t = MakeHorizontalTrial(kc, m, k, width, count);
        const KernelFootprint fp{0, 1, 0, int(count) * k.channels * 4};
        KernelOutputPrepare(kc, &m.out, fp, fp.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
        ref(reinterpret_cast<float*>(m.out.ref), count, t.in, t.records, t.stride_bytes);
        var(reinterpret_cast<float*>(m.out.var), count, t.in, t.records, t.stride_bytes);
        std::string what = KernelOutputCompare(m.out);
        if (!what.empty()) what += " (width " + std::to_string(width) + ", " + std::to_string(count) + " pixels)";
        return what;
      },
      [&](ResizeHorizontalGatherKernel fn) {
        // 256 pixels of a 2:1 reduction, one record each.
        static std::vector<float> in, records, out;
        const int c = k.channels, rs = ResizeRecordStrideFloats(bench_width);
        in.assign(size_t(256 * 2 * c + bench_width * c + 8), 0.5f);
        records.assign(size_t(256 * rs), 0.25f);
        out.assign(size_t(256 * c + 4), 0.0f);
        for (int j = 0; j < 256; ++j) {
          auto* r = reinterpret_cast<ResizeCoefficientRecord*>(&records[size_t(j * rs)]);
          r->input_step = 2 * c;
          r->tap_count = bench_width;
        }
        fn(out.data(), 256, in.data(), reinterpret_cast<const ResizeCoefficientRecord*>(records.data()),
           k.kind == Kind::kUniform ? 0 : rs * 4);
      });
}

void CheckHorizontalKernels(KernelCheck* kc) {
  HMemory m{KernelAreaCreate(kAreaBytes), KernelAreaCreate(kAreaBytes), {}};
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  for (int c : kResizeChannelCounts) {
    for (int i = 0; i < 17; ++i) CheckHorizontal(kc, m, {c, Kind::kExact, i});
    for (int i = 0; i < 4; ++i) CheckHorizontal(kc, m, {c, Kind::kLoop, i});
    for (int w = 0; w <= 17; ++w)
      if (HorizontalFor(0)->uniform[ResizeChannelSlot(c)][w]) CheckHorizontal(kc, m, {c, Kind::kUniform, w});
  }
  KernelAreaFree(m.input);
  KernelAreaFree(m.records);
  KernelAreaFree(m.out.ref_area);
  KernelAreaFree(m.out.var_area);
}

// ---- Vertical -----------------------------------------------------------------------------------

struct VMemory {
  KernelArea rows[RESIZE_VERTICAL_MAX_ROWS];
  KernelCheckOutput out[RESIZE_VERTICAL_MAX_ROWS];
};

// `count` random floats at a guard or anywhere in the area, on a float boundary.
const float* RandomRow(KernelCheck* kc, const KernelArea& area, int count) {
  const KernelFootprint fp{0, 1, 0, count * 4};
  const uintptr_t at = reinterpret_cast<uintptr_t>(KernelCheckPlace(kc, area, fp, fp.cols, KernelCheckRandomPlace(kc)));
  auto* row = reinterpret_cast<float*>(at & ~uintptr_t(3));
  for (int i = 0; i < count; ++i) row[i] = RandomValue(kc);
  return row;
}

// An output row with canaries around it, against either guard page (a float boundary);
// accumulating kernels find the same random values in both.
void PrepareOutput(KernelCheck* kc, KernelCheckOutput* out, int count, bool accumulate) {
  const KernelFootprint fp{0, 1, 0, count * 4};
  KernelOutputPrepare(kc, out, fp, fp.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
  if (!accumulate) return;
  for (int i = 0; i < count; ++i) {
    const float v = RandomValue(kc);
    std::memcpy(out->ref + 4 * i, &v, 4);
    std::memcpy(out->var + 4 * i, &v, 4);
  }
}

int RandomLength(KernelCheck* kc) {
  switch (KernelCheckRandomIn(kc, 0, 3)) {
    case 0: return KernelCheckRandomIn(kc, 0, 7);
    case 1: return 16 * KernelCheckRandomIn(kc, 0, 8) + KernelCheckRandomIn(kc, 0, 1) * 4;
    default: return KernelCheckRandomIn(kc, 0, 300);
  }
}

void CheckGather(KernelCheck* kc, VMemory& m, int n, bool accumulate) {
  auto variants = KernelCheckVariants<ResizeVerticalGatherKernel>([&](uint32_t word) {
    const ResizeVerticalKernelTable* t = VerticalFor(word);
    return accumulate ? t->gather_accumulate[n - 1] : t->gather_store[n - 1];
  });
  const std::string name = std::string("vgather ") + (accumulate ? "accumulate " : "store ") + std::to_string(n);
  KernelCheckKernel(
      kc, name, variants,
      [&](ResizeVerticalGatherKernel ref, ResizeVerticalGatherKernel var) {
        const int count = RandomLength(kc);
        const float* rows[RESIZE_VERTICAL_MAX_ROWS];
        float coeffs[RESIZE_VERTICAL_MAX_ROWS];
        for (int k = 0; k < n; ++k) rows[k] = RandomRow(kc, m.rows[k], count), coeffs[k] = RandomWeight(kc);
        PrepareOutput(kc, &m.out[0], count, accumulate);
        ref(reinterpret_cast<float*>(m.out[0].ref), coeffs, rows, rows[0] + count);
        var(reinterpret_cast<float*>(m.out[0].var), coeffs, rows, rows[0] + count);
        std::string what = KernelOutputCompare(m.out[0]);
        if (!what.empty()) what += " (" + std::to_string(count) + " floats)";
        return what;
      },
      [&](ResizeVerticalGatherKernel fn) {
        const float* rows[RESIZE_VERTICAL_MAX_ROWS];
        const float coeffs[RESIZE_VERTICAL_MAX_ROWS] = {0.3f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f, 0.05f, 0.05f};
        for (int k = 0; k < n; ++k) rows[k] = reinterpret_cast<const float*>(m.rows[k].begin);
        fn(reinterpret_cast<float*>(m.out[0].ref_area.begin), coeffs, rows, rows[0] + 3840);
      });
}

void CheckScatter(KernelCheck* kc, VMemory& m, int n, bool accumulate) {
  auto variants = KernelCheckVariants<ResizeVerticalScatterKernel>([&](uint32_t word) {
    const ResizeVerticalKernelTable* t = VerticalFor(word);
    return accumulate ? t->scatter_accumulate[n - 1] : t->scatter_store[n - 1];
  });
  const std::string name = std::string("vscatter ") + (accumulate ? "accumulate " : "store ") + std::to_string(n);
  KernelCheckKernel(
      kc, name, variants,
      [&](ResizeVerticalScatterKernel ref, ResizeVerticalScatterKernel var) {
        const int count = RandomLength(kc);
        const float* in = RandomRow(kc, m.rows[0], count);
        float coeffs[RESIZE_VERTICAL_MAX_ROWS];
        float* ref_rows[RESIZE_VERTICAL_MAX_ROWS];
        float* var_rows[RESIZE_VERTICAL_MAX_ROWS];
        for (int k = 0; k < RESIZE_VERTICAL_MAX_ROWS; ++k) {
          PrepareOutput(kc, &m.out[k], count, accumulate);
          coeffs[k] = RandomWeight(kc);
          ref_rows[k] = reinterpret_cast<float*>(m.out[k].ref);
          var_rows[k] = reinterpret_cast<float*>(m.out[k].var);
        }
        ref(ref_rows, coeffs, in, in + count);
        var(var_rows, coeffs, in, in + count);
        // Rows past n must keep their canaries: they are compared too.
        for (int k = 0; k < RESIZE_VERTICAL_MAX_ROWS; ++k) {
          const std::string what = KernelOutputCompare(m.out[k]);
          if (!what.empty()) return "row " + std::to_string(k) + ": " + what + " (" + std::to_string(count) + " floats)";
        }
        return std::string();
      },
      [&](ResizeVerticalScatterKernel fn) {
        float* rows[RESIZE_VERTICAL_MAX_ROWS];
        const float coeffs[RESIZE_VERTICAL_MAX_ROWS] = {0.3f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f, 0.05f, 0.05f};
        for (int k = 0; k < n; ++k) rows[k] = reinterpret_cast<float*>(m.out[k].ref_area.begin);
        const float* in = reinterpret_cast<const float*>(m.rows[0].begin);
        fn(rows, coeffs, in, in + 3840);
      });
}

void CheckVerticalKernels(KernelCheck* kc) {
  VMemory m;
  for (int k = 0; k < RESIZE_VERTICAL_MAX_ROWS; ++k) {
    m.rows[k] = KernelAreaCreate(kAreaBytes);
    m.out[k].ref_area = KernelAreaCreate(kAreaBytes);
    m.out[k].var_area = KernelAreaCreate(kAreaBytes);
  }
  for (int n = 1; n <= RESIZE_VERTICAL_MAX_ROWS; ++n)
    for (bool accumulate : {false, true}) CheckGather(kc, m, n, accumulate);
  for (int n = 1; n <= RESIZE_VERTICAL_MAX_ROWS; ++n)
    for (bool accumulate : {false, true}) CheckScatter(kc, m, n, accumulate);
  for (int k = 0; k < RESIZE_VERTICAL_MAX_ROWS; ++k) {
    KernelAreaFree(m.rows[k]);
    KernelAreaFree(m.out[k].ref_area);
    KernelAreaFree(m.out[k].var_area);
  }
}

void CheckResizeKernels(KernelCheck* kc) {
  CheckHorizontalKernels(kc);
  CheckVerticalKernels(kc);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "resize", CheckResizeKernels); }
