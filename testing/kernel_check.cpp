/*
 * Supplies the machinery with which a kernel variant is compared to its scalar reference:
 * repeatable random numbers, memory between guard pages, canary-framed output pairs, and the
 * program's start and end. A trial places its source and prepares its output pair, runs both
 * kernels, then compares the pair; preparing must come before each run because it repaints the
 * canaries. Reads and writes that reach a guard page raise a signal, and the handler names the
 * kernel from a shared buffer that has to be set beforehand. KernelCheckMain fixes the feature
 * word before any variants are looked up, and its exit status tells the outcomes apart.
 */
#include "testing/kernel_check.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kCanary = 0xA5;
// Bytes painted and compared on either side of a footprint, fewer where a guard page is nearer.
constexpr ptrdiff_t kCanaryMargin = 64;

// What runs now, for the fault handler (a fixed buffer: the handler may only write it out).
char running[160] = "setup";

// Ends the process at once with status 2, because returning would run the faulting instruction
// again. The longest text, with 159 characters from `running`, stays below 256 bytes, so n does
// not exceed what msg holds.
void OnFault(int sig) {
  char msg[256];
  const int n = std::snprintf(msg, sizeof(msg), "FAULT (signal %d) in %s: touched memory outside its footprint\n",
                              sig, running);
  if (n > 0) (void)!write(2, msg, size_t(n));
  _exit(2);
}

size_t PageSize() { return size_t(sysconf(_SC_PAGESIZE)); }

}  // namespace

// The state must not be zero: shifts and xors keep zero at zero, and every draw would then be 0.
// KernelCheckMain sees to that, and code that makes its own KernelCheck has to set rng itself.
uint32_t KernelCheckRandom(KernelCheck* kc) {
  // xorshift64*
  uint64_t x = kc->rng;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  // The state is kept before the multiplication, which scrambles the returned upper 32 bits and
  // has no part in the sequence.
  kc->rng = x;
  return uint32_t((x * 0x2545F4914F6CDD1Dull) >> 32);
}

// Needs lo <= hi; with hi == lo - 1 the span would be 0 and the remainder undefined. For [-3, 3]
// the span is 7, and a draw of 12 gives -3 + 5 = 2.
int KernelCheckRandomIn(KernelCheck* kc, int lo, int hi) {
  // In 64 bits: the span of a wide range such as [INT_MIN/2, INT_MAX/2] does not fit an int.
  const uint64_t span = uint64_t(int64_t(hi) - lo + 1);
  return int(lo + int64_t(KernelCheckRandom(kc) % span));
}

// A quarter of the pitches equal the width and the rest add 1 to 80, so width 8 gives 8 to 88. The
// size is at least the width, which InFootprint relies on to tell rows apart.
int32_t KernelCheckPitch(KernelCheck* kc, int width) {
  const int pitch = width + (KernelCheckRandom(kc) % 4 == 0 ? 0 : KernelCheckRandomIn(kc, 1, 80));
  return KernelCheckRandom(kc) % 4 == 0 ? -pitch : pitch;
}

// Maps the usable bytes with one extra page at each end and takes all access away from those two.
// Failure aborts, so callers need not test the result.
KernelArea KernelAreaCreate(size_t bytes) {
  const size_t page = PageSize();
  // Rounded up to whole pages, because protection works by the page: with 4096-byte pages, 5000
  // bytes become 8192. The usable end then touches the back guard exactly.
  const size_t usable = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, usable + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::abort();
  }
  uint8_t* base = static_cast<uint8_t*>(p);
  if (mprotect(base, page, PROT_NONE) != 0 || mprotect(base + page + usable, page, PROT_NONE) != 0) {
    std::perror("mprotect");
    std::abort();
  }
  return {base + page, base + page + usable};
}

// Takes the area just as KernelAreaCreate returned it, since the mapping starts one page before
// begin and ends one page after end.
void KernelAreaFree(KernelArea area) {
  const size_t page = PageSize();
  munmap(area.begin - page, size_t(area.end - area.begin) + 2 * page);
}

// With a negative pitch the last row has the lowest address: a 4x4 block at pitch -16 starts at 3
// * -16 = -48 and ends at 4, while at pitch 16 it runs from 0 to 52.
ptrdiff_t KernelFootprintLow(const KernelFootprint& fp, ptrdiff_t pitch) {
  const int row = pitch >= 0 ? fp.row0 : fp.row0 + fp.rows - 1;
  return row * pitch + fp.col0;
}

ptrdiff_t KernelFootprintHigh(const KernelFootprint& fp, ptrdiff_t pitch) {
  const int row = pitch >= 0 ? fp.row0 + fp.rows - 1 : fp.row0;
  return row * pitch + fp.col0 + fp.cols;
}

KernelPlace KernelCheckRandomPlace(KernelCheck* kc) {
  static constexpr KernelPlace kPlaces[] = {KernelPlace::kFront, KernelPlace::kBack, KernelPlace::kAnywhere};
  return kPlaces[KernelCheckRandom(kc) % 3];
}

// Returns the address of row 0, column 0, which need not be the lowest byte. Subtracting lo
// corrects for that: the 4x4 block at pitch -16 has lo = -48, so at the front its pointer is begin
// + 48.
uint8_t* KernelCheckPlace(KernelCheck* kc, const KernelArea& area, const KernelFootprint& fp, ptrdiff_t pitch,
                          KernelPlace place) {
  const ptrdiff_t lo = KernelFootprintLow(fp, pitch), hi = KernelFootprintHigh(fp, pitch);
  // The bytes left over once the footprint is in: 4096 - 52 = 4044 for that block.
  const ptrdiff_t slack = (area.end - area.begin) - (hi - lo);
  if (slack < 0) {
    std::fprintf(stderr, "kernel area of %td bytes too small for a footprint of %td\n", area.end - area.begin, hi - lo);
    std::abort();
  }
  switch (place) {
    case KernelPlace::kFront: return area.begin - lo;
    case KernelPlace::kBack: return area.end - hi;
    case KernelPlace::kAnywhere: break;
  }
  // The remainder runs from 0 to slack, so both ends are among the possible places.
  return area.begin - lo + ptrdiff_t(KernelCheckRandom(kc) % uint32_t(slack + 1));
}

const uint8_t* KernelCheckSource(KernelCheck* kc, const KernelArea& area, const KernelFootprint& fp, ptrdiff_t pitch,
                                 KernelPlace place) {
  uint8_t* block = KernelCheckPlace(kc, area, fp, pitch, place);
  // Patterns 0 to 4 fall to the default, so half the blocks are uniform noise and each special
  // pattern comes up one time in ten.
  const int pattern = KernelCheckRandomIn(kc, 0, 9);
  const int base = KernelCheckRandomIn(kc, 0, 255);
  const int phase = KernelCheckRandomIn(kc, 0, 1);
  for (int r = fp.row0; r < fp.row0 + fp.rows; ++r) {
    // Just the footprint is written; bytes between rows keep what earlier trials left there.
    uint8_t* row = block + r * pitch;
    for (int c = fp.col0; c < fp.col0 + fp.cols; ++c) {
      int v;
      switch (pattern) {
        case 5: v = (KernelCheckRandom(kc) & 1) ? 255 : 0; break;      // extremes only
        case 6: v = ((r + c + phase) & 1) ? 255 : 0; break;             // checkerboard
        case 7: v = ((c + phase) % 3 == 1) ? 0 : 255; break;            // six-tap overshoot ripple
        case 8: v = base; break;                                        // flat
        case 9: v = base + KernelCheckRandomIn(kc, -3, 3); break;      // small ripple
        default: v = int(KernelCheckRandom(kc) & 255); break;           // uniform
      }
      // The ripple can leave the byte range: base 254 plus 3 is 257 and is held at 255, where a
      // bare cast would wrap it to 1.
      row[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return block;
}

namespace {

// The byte range painted with canaries around a footprint, clipped to the area.
void CanaryRange(const KernelArea& area, const uint8_t* block, const KernelFootprint& fp, ptrdiff_t pitch,
                 uint8_t** lo, uint8_t** hi) {
  const ptrdiff_t at = block - area.begin;
  // A block placed against a guard page has no margin on that side, and painting there would
  // fault, so both ends are clipped below.
  const ptrdiff_t first = at + KernelFootprintLow(fp, pitch) - kCanaryMargin;
  const ptrdiff_t last = at + KernelFootprintHigh(fp, pitch) + kCanaryMargin;
  *lo = area.begin + (first < 0 ? 0 : first);
  *hi = area.begin + (last > area.end - area.begin ? area.end - area.begin : last);
}

// Whether a byte offset from the block pointer lies in the footprint (rows never overlap: the pitch
// is at least the width).
bool InFootprint(const KernelFootprint& fp, ptrdiff_t pitch, ptrdiff_t offset, int* row, int* col) {
  // Division rounds toward zero, so the true row may be a neighbour of the guess. For a 4x4 block
  // at pitch -16, row 3 column 3 is offset -45; the guess is 2 and the loop finds the byte at row
  // 3.
  const ptrdiff_t guess = (offset - fp.col0) / pitch;
  for (ptrdiff_t r = guess - 1; r <= guess + 1; ++r) {
    const ptrdiff_t c = offset - r * pitch;
    if (r >= fp.row0 && r < fp.row0 + fp.rows && c >= fp.col0 && c < fp.col0 + fp.cols) {
      *row = int(r);
      *col = int(c);
      return true;
    }
  }
  return false;
}

// Whether every byte in [p, end) is the canary.
bool AllCanary(const uint8_t* p, const uint8_t* end) {
  // An empty range passes, as happens between rows that touch.
  for (; p < end; ++p)
    if (*p != kCanary) return false;
  return true;
}

}  // namespace

// Both areas must exist already and have the same size. Call it before every pair of runs:
// leftovers of the last trial would otherwise count as stray writes or hide missing ones.
void KernelOutputPrepare(KernelCheck* kc, KernelCheckOutput* out, const KernelFootprint& fp, ptrdiff_t pitch,
                         KernelPlace place) {
  out->fp = fp;
  out->pitch = pitch;
  out->ref = KernelCheckPlace(kc, out->ref_area, fp, pitch, place);
  // The same offset from a page boundary gives both kernels equal alignment.
  out->var = out->var_area.begin + (out->ref - out->ref_area.begin);
  uint8_t *lo, *hi;
  CanaryRange(out->ref_area, out->ref, fp, pitch, &lo, &hi);
  // The footprint is painted too, so a pixel the variant leaves out shows up as a canary unless
  // the reference has that very value there.
  std::memset(lo, kCanary, size_t(hi - lo));
  std::memset(out->var_area.begin + (lo - out->ref_area.begin), kCanary, size_t(hi - lo));
}

// Works in two stages. The areas are first compared with each other, canaries included; once they
// are equal, looking for stray writes in the reference alone covers both.
std::string KernelOutputCompare(const KernelCheckOutput& out) {
  uint8_t *lo, *hi;
  CanaryRange(out.ref_area, out.ref, out.fp, out.pitch, &lo, &hi);
  const uint8_t* var_lo = out.var_area.begin + (lo - out.ref_area.begin);
  char msg[160];
  if (std::memcmp(lo, var_lo, size_t(hi - lo)) != 0) {
    // The search needs no bound, since memcmp has just found a difference.
    ptrdiff_t i = 0;
    while (lo[i] == var_lo[i]) ++i;
    int row, col;
    if (InFootprint(out.fp, out.pitch, (lo + i) - out.ref, &row, &col))
      std::snprintf(msg, sizeof(msg), "row %d column %d: reference %d, variant %d (pitch %td)", row, col, lo[i],
                    var_lo[i], out.pitch);
    else
      std::snprintf(msg, sizeof(msg), "variant wrote byte %td outside its block (pitch %td)", (lo + i) - out.ref,
                    out.pitch);
    return msg;
  }
  // The reference's bytes between its rows, in address order, must all be canaries.
  const uint8_t* gap = lo;
  // A negative pitch is walked from the last row to the first, so that `gap` moves upward in
  // memory from the end of one row to the start of the next.
  for (int i = 0; i < out.fp.rows; ++i) {
    const int r = out.pitch >= 0 ? out.fp.row0 + i : out.fp.row0 + out.fp.rows - 1 - i;
    const uint8_t* row = out.ref + r * out.pitch + out.fp.col0;
    // Leaves `gap` before the stray byte, which makes the test after the loop fail as well; after
    // a full walk that test covers the margin behind the highest row.
    if (!AllCanary(gap, row)) break;
    gap = row + out.fp.cols;
  }
  if (!AllCanary(gap, hi)) {
    // Searches again from the start for the exact byte, passing over footprint bytes, which may
    // hold anything.
    const uint8_t* p = lo;
    int row, col;
    while (*p == kCanary || InFootprint(out.fp, out.pitch, p - out.ref, &row, &col)) ++p;
    std::snprintf(msg, sizeof(msg), "reference wrote byte %td outside its block (pitch %td)", p - out.ref, out.pitch);
    return msg;
  }
  return {};
}

// All of the level's bits must be set, and word 0 passes on any machine. Switching off ssse3
// therefore removes the avx and avx2 levels too, but leaves sse2 and f16c.
bool KernelCheckLevelAvailable(int level) {
  const uint32_t word = kKernelCheckLevels[level].feature_word;
  return (__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & word) == word;
}

// Must come before the kernel runs, as the fault handler can do no more than print this buffer.
// Longer names are cut to fit.
void KernelCheckRunning(const std::string& kernel, int level) {
  std::snprintf(running, sizeof(running), "%s [%s]", kernel.c_str(), kKernelCheckLevels[level].name);
}

void KernelCheckFail(KernelCheck* kc, const std::string& kernel, int level, const std::string& what) {
  ++kc->failures;
  std::printf("FAILED %s [%s]: %s\n", kernel.c_str(), kKernelCheckLevels[level].name, what.c_str());
}

double KernelCheckNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

namespace {

// Adds the bits of each comma-separated name to *off and returns false at the first unknown one,
// keeping bits already added. An empty list is accepted, while an empty name before a comma is
// not.
bool ParseWithout(const char* list, uint32_t* off) {
  static constexpr struct {
    const char* name;
    uint32_t bits;
  } kNames[] = {{"sse2", CPU_SSE2}, {"ssse3", CPU_SSSE3}, {"avx", CPU_AVX}, {"avx2", CPU_AVX2}, {"f16c", CPU_F16C}};
  std::string rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string name = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    bool known = false;
    for (const auto& n : kNames)
      if (name == n.name) *off |= n.bits, known = true;
    if (!known) return false;
  }
  return true;
}

// Heading and rows skip the same unavailable levels, which keeps the columns in line. A scalar
// time of 100 ns against 25 ns prints as 4.0x.
void PrintBench(const KernelCheck& kc) {
  std::printf("\n%-38s %10s", "kernel", "c ns/call");
  for (int level = 1; level < kKernelCheckLevelCount; ++level)
    if (KernelCheckLevelAvailable(level)) std::printf(" %8s", kKernelCheckLevels[level].name);
  std::printf("\n");
  for (const KernelCheckBenchRow& row : kc.bench_rows) {
    std::printf("%-38s %10.1f", row.kernel.c_str(), row.ns_per_call[0]);
    for (int level = 1; level < kKernelCheckLevelCount; ++level) {
      if (!KernelCheckLevelAvailable(level)) continue;
      if (row.ns_per_call[level] > 0)
        std::printf(" %7.1fx", row.ns_per_call[0] / row.ns_per_call[level]);
      else
        std::printf(" %8s", "-");
    }
    std::printf("\n");
  }
  std::printf("(speed of each variant relative to the scalar one; - : no variant of its own)\n");
}

}  // namespace

// Returns 0 when all variants match, 1 after a mismatch and 2 for a bad switch, the status a fault
// also ends with.
int KernelCheckMain(int argc, char** argv, const char* table_name, void (*check)(KernelCheck* kc)) {
  KernelCheck kc;
  // Differs from run to run unless --seed is given; the value is printed so that a failing run can
  // be repeated.
  kc.seed = uint64_t(KernelCheckNowNs());
  uint32_t off = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bench") {
      kc.bench = true;
    } else if (arg.rfind("--seed=", 0) == 0) {
      // Base 0 also accepts hexadecimal with 0x and octal with a leading 0.
      kc.seed = std::strtoull(arg.c_str() + 7, nullptr, 0);
    } else if (arg.rfind("--iterations=", 0) == 0) {
      kc.iterations = std::atoi(arg.c_str() + 13);
    } else if (arg.rfind("--without=", 0) == 0 && ParseWithout(arg.c_str() + 10, &off)) {
    } else {
      std::fprintf(stderr, "usage: %s [--bench] [--seed=N] [--iterations=N] [--without=sse2,ssse3,avx,avx2,f16c]\n",
                   argv[0]);
      return 2;
    }
  }
  // The generator cannot start from zero. The printed seed remains 0, and passing it again leads
  // to the same sequence.
  kc.rng = kc.seed ? kc.seed : 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines already printed survive a fault

  struct sigaction action {};
  action.sa_handler = OnFault;
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);

  // Has to precede the level list and the check, because both read the feature word to decide
  // which variants take part.
  CpuDetectFeatures(0, off);
  std::printf("%s kernels, seed %llu, %d trials per variant, levels:", table_name,
              static_cast<unsigned long long>(kc.seed), kc.iterations);
  for (int level = 0; level < kKernelCheckLevelCount; ++level)
    if (KernelCheckLevelAvailable(level)) std::printf(" %s", kKernelCheckLevels[level].name);
  std::printf("\n");

  check(&kc);

  if (kc.bench) PrintBench(kc);
  if (kc.failures) {
    std::printf("%d variant(s) FAILED\n", kc.failures);
    return 1;
  }
  std::printf("all %d variant(s) match the scalar kernels\n", kc.variants_checked);
  return 0;
}
