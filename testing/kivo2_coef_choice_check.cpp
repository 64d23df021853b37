// Check program of the second-generation encoder's coefficient choice: random areas, quantised at
// every quantiser and matrix kind and weighed at lambdas from tiny to huge, their candidate lists built
// by the encoder (from the weighted scan) and by the plain model of kivo/encode/testing (from the
// coefficients) and chosen by both (the encoder under both run code sets, the second from the first's
// work or on its own). Then areas made for ties, whose candidate lists are given to both as they are.
// Lists (the encoder's may leave out top entries), results, bits, distortion, cost and the rebuild left
// in place must be the same. The encoder
// chooses with the form of its kernel table that the processor allows, or the base form with
// --without=avx2.
//
//   kivo2_coef_choice_check [--areas=N] [--seed=S] [--without=avx2]
//
// Prints a summary line; exits 1 at the first difference (with the case), 0 when every area agrees.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "kivo/encode/kivo2_enc_kernels.h"
#include "kivo/encode/kivo2_transform.h"
#include "kivo/encode/testing/kivo2_coef_choice_reference.h"
#include "platform/cpu_features.h"

namespace {

// What a distortion callback was last asked to rebuild, and a distortion that depends on it alone.
struct Rebuilds {
  int16_t coefs[4][64];
  uint32_t lastPos;
  uint32_t calls;
  float spread;  // distortions lie in [0, spread)
};

float Rebuild(void* user, int16_t (*coefs)[64], uint32_t lastPos) {
  auto* r = static_cast<Rebuilds*>(user);
  std::memcpy(r->coefs, coefs, sizeof r->coefs);
  r->lastPos = lastPos;
  ++r->calls;
  uint64_t h = 0xCBF29CE484222325ull ^ lastPos;
  const auto* bytes = reinterpret_cast<const uint8_t*>(coefs);
  for (size_t i = 0; i < sizeof r->coefs; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return float(h >> 40) * (r->spread / float(1 << 24));
}

// Coefficients of one area: Laplacian with a random size that falls with the frequency at a random
// rate, sometimes with a burst of large values, sometimes white up to the last scan index.
void RandomArea(std::mt19937_64& rng, Kivo2EncFloatArea* area) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double size = std::exp(unit(rng) * std::log(400.0)) * 0.5;
  const double fall = unit(rng) < 0.2 ? 0 : unit(rng) * 0.3;
  const bool burst = unit(rng) < 0.1;
  for (int k = 0; k < 64; ++k) {
    const int row = k / 8, column = k % 8;
    for (int b = 0; b < 4; ++b) {
      const double u = unit(rng);
      double v = (u < 0.5 ? 1 : -1) * -std::log(1 - std::abs(2 * u - 1) + 1e-12) * size *
                 std::exp(-fall * (row + column));
      if (burst && unit(rng) < 0.05) v *= 20;
      area->v[k][b] = float(v);
    }
  }
}

// The encoder's list against the model's, whose entries it may leave out at the top: its entries are
// the model's last ones, and the totals equal, bit for bit (a NaN saving equals a NaN).
bool SameList(const Kivo2EncCoefCandidates& a, const Kivo2EncCoefCandidates& b) {
  const int leftOut = b.count - a.count;
  if (leftOut < 0 || std::memcmp(&a.total, &b.total, sizeof a.total) != 0) return false;
  for (int i = 0; i < a.count; ++i) {
    const Kivo2EncCoefCandidate &x = a.entry[i], &y = b.entry[leftOut + i];
    const bool sameSums = std::memcmp(&x.saving, &y.saving, sizeof x.saving) == 0 &&
                          std::memcmp(&x.before, &y.before, sizeof x.before) == 0;
    if (x.pos != y.pos || x.bits != y.bits || x.cls != y.cls || !sameSums) return false;
  }
  return true;
}

bool Same(const Kivo2EncCoefChoice& a, const Kivo2EncCoefChoice& b) {
  return std::memcmp(a.kept, b.kept, sizeof a.kept) == 0 && std::memcmp(a.bits, b.bits, sizeof a.bits) == 0 &&
         std::memcmp(a.count, b.count, sizeof a.count) == 0 && a.flags == b.flags;
}

// Block b of an area made for ties: mostly magnitude 1 in long stretches of neighbouring scan indexes
// (seven in a row is often possible), savings in halves of a bit. Every cost the programmes form is
// then exact, and codings of equal cost are common, seven in a row against the others included.
void TieBlock(std::mt19937_64& rng, Kivo2EncQuantArea* quant, Kivo2EncCoefCandidates* list, int b) {
  const int from = 1 + int(rng() % 40), to = from + 7 + int(rng() % 20);
  *list = {};
  double sum = 0;
  for (int i = 63; i >= 1; --i) {
    const bool nonzero = i >= from && i <= to ? rng() % 8 != 0 : rng() % 10 == 0;
    quant->value[i][b] = 0;
    quant->cls[i][b] = 0;
    if (!nonzero) continue;
    const int magnitude = rng() % 6 == 0 ? 2 + int(rng() % 6) : 1;
    const int c = Kivo2EncMagnitudeClass(uint32_t(magnitude));
    quant->value[i][b] = int16_t(rng() & 1 ? magnitude : -magnitude);
    quant->cls[i][b] = uint8_t(c);
    quant->nonzero[b] |= uint64_t(1) << i;
    const double saving = 0.5 * double(rng() % 24);
    list->entry[list->count++] = {i, c + 1 + (c > 3 ? c - 3 : 0), c, saving, sum};
    sum += saving;
  }
  list->entry[list->count++] = {0, 0, 0, 0.0, sum};
  list->total = sum;
  list->margin = 0x1p-6;
}

// Chooses an area's coefficients by the encoder and by the model, for set 0 and then set 1 or for set
// 1 alone. Returns the set of the first difference, or -1 when every result is the same; counts the
// blocks kept.
int ChooseAlike(Kivo2EncCoefSettings* settings, Rebuilds* want, bool skip, bool setOneAlone, long* keptBlocks) {
  const auto* got = static_cast<const Rebuilds*>(settings->user);
  for (int set = setOneAlone ? 1 : 0; set < 2; ++set) {
    Kivo2EncCoefChoice gotChoice, wantChoice;
    float gotDist = -1, wantDist = -1;
    double gotCost = 0.5, wantCost = 0.5;
    const int gotBits = Kivo2EncChooseCoefs(settings, &gotChoice, &gotDist, &gotCost, set, skip);
    Kivo2EncCoefSettings model = *settings;
    model.user = want;
    const int wantBits = Kivo2EncChooseCoefsReference(model, &wantChoice, &wantDist, &wantCost, set, skip);
    const bool same = gotBits == wantBits && Same(gotChoice, wantChoice) && gotDist == wantDist &&
                      gotCost == wantCost && got->lastPos == want->lastPos &&
                      std::memcmp(got->coefs, want->coefs, sizeof got->coefs) == 0;
    if (!same) {
      std::printf("set %d: encoder %d bits, distortion %g, cost %.17g; model %d bits, distortion %g, cost %.17g\n",
                  set, gotBits, double(gotDist), gotCost, wantBits, double(wantDist), wantCost);
      return set;
    }
    for (int b = 0; b < 4; ++b) *keptBlocks += gotChoice.flags >> b & 1;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  long areas = 300000;
  uint64_t seed = 1;
  uint32_t off = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--areas=", 0) == 0) {
      areas = std::atol(arg.c_str() + 8);
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::strtoull(arg.c_str() + 7, nullptr, 10);
    } else if (arg == "--without=avx2") {
      off = CPU_AVX2;
    } else {
      std::fprintf(stderr, "usage: kivo2_coef_choice_check [--areas=N] [--seed=S] [--without=avx2]\n");
      return 2;
    }
  }
  CpuDetectFeatures(0, off);
  Kivo2EncSelectKernels();
  Kivo2EncInitRunCosts();
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  long keptBlocks = 0, unboundedBlocks = 0, blocks = 0, leftOutEntries = 0;
  for (long n = 0; n < areas; ++n) {
    Kivo2EncFloatArea area;
    RandomArea(rng, &area);
    const int q = int(rng() % 37);
    const auto kind = Kivo2MatrixSet(rng() % 3);
    Kivo2EncScanArea scan;
    Kivo2EncWeighArea(&scan, area, kind);
    Kivo2EncQuantArea quant;
    float gain[64][4];
    Kivo2EncQuantiseScan(&quant, gain, scan, q, kind);
    Kivo2EncCoefSettings settings;
    Rebuilds got{}, want{};
    got.spread = want.spread = float(std::exp(unit(rng) * std::log(1e5)));
    const double x = std::exp((unit(rng) - 0.5) * std::log(1e6)), scale = std::exp((unit(rng) - 0.3) * std::log(1e5));
    Kivo2EncSetBlockLambda(&settings, Rebuild, &got, x, scale);
    // Mostly inside a 64x64 picture; sometimes partly or wholly beyond its right or lower edge.
    const int areaX = unit(rng) < 0.1 ? 56 + int(rng() % 16) : 16, areaY = unit(rng) < 0.1 ? 56 + int(rng() % 16) : 16;
    Kivo2EncCoefCosts(&settings, &quant, gain, areaX, areaY, 64, 64);
    for (int b = 0; b < 4; ++b) {
      const Kivo2EncCoefCandidates& list = settings.blocks[b];
      const bool visible = areaX + 8 * (b & 1) < 64 && areaY + 8 * (b >> 1) < 64;
      const Kivo2EncCoefCandidates wantList = Kivo2EncCoefCandidatesReference(quant, area, b, settings.lambda, visible);
      if (!SameList(list, wantList)) {
        std::printf("area %ld (seed %llu), quantiser %d, kind %d, x %g, scale %g, block %d: candidate list differs "
                    "from the model\n",
                    n, (unsigned long long)seed, q, int(kind), x, scale, b);
        return 1;
      }
      leftOutEntries += wantList.count - list.count;
      unboundedBlocks += std::isinf(list.margin);
      ++blocks;
    }
    const bool skip = unit(rng) < 0.02;
    const bool setOneAlone = unit(rng) < 0.2;
    if (ChooseAlike(&settings, &want, skip, setOneAlone, &keptBlocks) >= 0) {
      std::printf("  at area %ld (seed %llu), quantiser %d, kind %d, x %g, scale %g\n", n,
                  (unsigned long long)seed, q, int(kind), x, scale);
      return 1;
    }
  }
  // Areas made for ties, their candidate lists given to both choices as they are.
  long tieKeptBlocks = 0;
  const long tieAreas = areas / 3;
  for (long n = 0; n < tieAreas; ++n) {
    Kivo2EncQuantArea quant{};
    quant.quantiser = int(rng() % 37);
    quant.kind = uint8_t(rng() % 3);
    Kivo2EncCoefSettings settings;
    Rebuilds got{}, want{};
    got.spread = want.spread = float(1 + rng() % 64);
    Kivo2EncSetBlockLambda(&settings, Rebuild, &got, 1.0, 1.0 / double(1 + rng() % 8));
    settings.quant = &quant;
    settings.areaX = settings.areaY = 16;
    settings.width = settings.height = 64;
    for (int b = 0; b < 4; ++b) TieBlock(rng, &quant, &settings.blocks[b], b);
    if (ChooseAlike(&settings, &want, false, rng() % 5 == 0, &tieKeptBlocks) >= 0) {
      std::printf("  at tie area %ld (seed %llu)\n", n, (unsigned long long)seed);
      return 1;
    }
  }
  std::printf("%ld areas: every choice equal to the model (%ld of %ld blocks kept coefficients under a set, "
              "%ld with savings too large for the search to stop "
              "on bounds, %ld entries left out at the top); %ld areas made for ties: equal too (%ld blocks kept)\n",
              areas, keptBlocks, blocks, unboundedBlocks, leftOutEntries, tieAreas, tieKeptBlocks);
  return 0;
}
