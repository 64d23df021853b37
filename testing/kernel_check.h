// Test harness for kernel tables. For each kernel it runs every processor variant the machine offers
// against the scalar one on the same random and worst-case inputs, with random pitches, and demands
// byte-identical output. Inputs and outputs sit against guard pages (PROT_NONE), so a read or write
// outside the footprint a kernel is allowed to touch faults; canary bytes around each output catch
// stray writes between rows. With --bench it times every variant and prints the speed-ups.
//
// One program per kernel table: its main calls KernelCheckMain with a function that walks the table's
// kernels. Switches: --bench, --seed=N, --iterations=N, --without=avx2,avx,ssse3,sse2,f16c (forces those bits
// off in CpuFeatureWord first, as on a processor without them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <iterator>
#include <vector>

#include "platform/cpu_features.h"

// A processor level: the scalar kernels (word 0) and each step of the feature word that kernels use.
struct KernelCheckLevel {
  const char* name;
  uint32_t feature_word;
};

inline constexpr KernelCheckLevel kKernelCheckLevels[] = {
    {"c", 0},
    {"sse2", CPU_SSE2},
    {"ssse3", CPU_SSE2 | CPU_SSSE3},
    {"avx", CPU_SSE2 | CPU_SSSE3 | CPU_AVX},
    {"avx2", CPU_SSE2 | CPU_SSSE3 | CPU_AVX | CPU_AVX2},
    {"f16c", CPU_SSE2 | CPU_F16C},
};
inline constexpr int kKernelCheckLevelCount = int(std::size(kKernelCheckLevels));

struct KernelCheckBenchRow {
  std::string kernel;
  double ns_per_call[kKernelCheckLevelCount];  // 0 where the level has no variant of its own
};

struct KernelCheck {
  bool bench = false;
  uint64_t seed = 0;
  int iterations = 10000;
  uint64_t rng = 0;
  int failures = 0;
  int variants_checked = 0;
  std::vector<KernelCheckBenchRow> bench_rows;
};

// ---- Random inputs ------------------------------------------------------------------------------

uint32_t KernelCheckRandom(KernelCheck* kc);
// A value in [lo, hi].
int KernelCheckRandomIn(KernelCheck* kc, int lo, int hi);
// A row pitch for blocks `width` bytes wide: from width (rows touching) to width + 80, negative a
// quarter of the time.
int32_t KernelCheckPitch(KernelCheck* kc, int width);

// ---- Guarded memory -----------------------------------------------------------------------------

// Usable bytes between two inaccessible guard pages.
struct KernelArea {
  uint8_t* begin;
  uint8_t* end;
};

KernelArea KernelAreaCreate(size_t bytes);
void KernelAreaFree(KernelArea area);

// The rectangle a kernel may touch, in rows and byte columns relative to its block pointer.
struct KernelFootprint {
  int row0, rows;
  int col0, cols;
};

// Lowest and one-past-highest byte offset of a footprint with a pitch, relative to the block pointer.
ptrdiff_t KernelFootprintLow(const KernelFootprint& fp, ptrdiff_t pitch);
ptrdiff_t KernelFootprintHigh(const KernelFootprint& fp, ptrdiff_t pitch);

// Where a block goes in its area: its lowest byte right after the front guard, its highest byte
// right before the back guard, or anywhere between.
enum class KernelPlace { kFront, kBack, kAnywhere };

KernelPlace KernelCheckRandomPlace(KernelCheck* kc);

// The block pointer that puts the footprint at `place` in the area.
uint8_t* KernelCheckPlace(KernelCheck* kc, const KernelArea& area, const KernelFootprint& fp, ptrdiff_t pitch,
                          KernelPlace place);

// Places a source block and fills its footprint with a random or a worst-case pattern (extremes,
// checkerboards, flat areas, small ripples).
const uint8_t* KernelCheckSource(KernelCheck* kc, const KernelArea& area, const KernelFootprint& fp, ptrdiff_t pitch,
                                 KernelPlace place);

// An output block twice, in a reference and a variant area at the same offset, with canary bytes
// around the footprint.
struct KernelCheckOutput {
  KernelArea ref_area, var_area;
  KernelFootprint fp;
  ptrdiff_t pitch;
  uint8_t* ref;
  uint8_t* var;
};

void KernelOutputPrepare(KernelCheck* kc, KernelCheckOutput* out, const KernelFootprint& fp, ptrdiff_t pitch,
                         KernelPlace place);

// Empty when both areas hold the same bytes around the footprint and the reference wrote nothing
// outside it; else where they first differ.
std::string KernelOutputCompare(const KernelCheckOutput& out);

// ---- Variants and runs --------------------------------------------------------------------------

template <class Fn>
struct KernelVariant {
  int level;  // index into kKernelCheckLevels
  Fn fn;
};

// The levels this process's CpuFeatureWord allows.
bool KernelCheckLevelAvailable(int level);

// The distinct entries of one kernel over the available levels, lowest first; lookup(feature_word)
// gives a level's entry.
template <class Fn, class Lookup>
std::vector<KernelVariant<Fn>> KernelCheckVariants(Lookup lookup) {
  std::vector<KernelVariant<Fn>> variants;
  for (int level = 0; level < kKernelCheckLevelCount; ++level) {
    if (!KernelCheckLevelAvailable(level)) continue;
    const Fn fn = lookup(kKernelCheckLevels[level].feature_word);
    bool seen = false;
    for (const KernelVariant<Fn>& v : variants) seen = seen || v.fn == fn;
    if (!seen) variants.push_back({level, fn});
  }
  return variants;
}

// Names the kernel and variant running, for the message a guard-page fault prints.
void KernelCheckRunning(const std::string& kernel, int level);

void KernelCheckFail(KernelCheck* kc, const std::string& kernel, int level, const std::string& what);

double KernelCheckNowNs();

// Nanoseconds per call of call(), the best of several timed batches.
template <class Call>
double KernelCheckTime(Call call) {
  for (int i = 0; i < 64; ++i) call();  // warm caches and branch predictors
  double best = 1e300;
  for (int batch = 0; batch < 7; ++batch) {
    const int calls = 2000;
    const double start = KernelCheckNowNs();
    for (int i = 0; i < calls; ++i) call();
    const double ns = (KernelCheckNowNs() - start) / calls;
    if (ns < best) best = ns;
  }
  return best;
}

// Checks every variant after the first against the first: trial(reference, variant) runs both on
// one fresh random input and returns an empty string when they agree. The first disagreement of a
// variant is reported and ends its trials. In bench mode, bench(fn) makes one call on fixed inputs
// and every variant is timed.
template <class Fn, class Trial, class Bench>
void KernelCheckKernel(KernelCheck* kc, const std::string& kernel, const std::vector<KernelVariant<Fn>>& variants,
                       Trial trial, Bench bench) {
  for (size_t v = 1; v < variants.size(); ++v) {
    KernelCheckRunning(kernel, variants[v].level);
    ++kc->variants_checked;
    for (int i = 0; i < kc->iterations; ++i) {
      const std::string what = trial(variants[0].fn, variants[v].fn);
      if (!what.empty()) {
        KernelCheckFail(kc, kernel, variants[v].level, "trial " + std::to_string(i) + ": " + what);
        break;
      }
    }
  }
  if (!kc->bench) return;
  KernelCheckBenchRow row{kernel, {}};
  for (const KernelVariant<Fn>& v : variants) {
    KernelCheckRunning(kernel, v.level);
    row.ns_per_call[v.level] = KernelCheckTime([&] { bench(v.fn); });
  }
  kc->bench_rows.push_back(row);
}

// Parses the switches, forces the feature word, runs check(kc) and prints the outcome (and the bench
// table). Returns the process exit status.
int KernelCheckMain(int argc, char** argv, const char* table_name, void (*check)(KernelCheck* kc));
