// The constant tables of the FFT, computed by the compiler: no trigonometric function runs at run time.
#include <array>

#include "kivo/runtime/fft_kernels.h"

namespace {

// cos(pi * j / 8192) for 0 <= j <= 4096 by Taylor series around 0 or pi/2, in long double, then
// rounded once to float: every twiddle angle is such a multiple of pi/8192.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

constexpr long double SeriesCos(long double x) {
  long double term = 1, sum = 1;
  for (int i = 1; i < 14; ++i) {
    term *= -x * x / ((2 * i - 1) * (2 * i));
    sum += term;
  }
  return sum;
}

constexpr long double SeriesSin(long double x) {
  long double term = x, sum = x;
  for (int i = 1; i < 14; ++i) {
    term *= -x * x / ((2 * i) * (2 * i + 1));
    sum += term;
  }
  return sum;
}

// cos(pi*j/8192), 0 <= j <= 4096.
constexpr float CosStep(int j) {
  if (j <= 2048) return float(SeriesCos(kPi * j / 8192));
  return float(SeriesSin(kPi * (4096 - j) / 8192));
}

constexpr std::array<float, 5120 * 2> MakeTwiddles() {
  std::array<float, 5120 * 2> t{};
  auto put = [&t](int entry, int p, int k) {
    int j = k * (4096 / p);  // angle pi*k/(2p) = pi*j/8192
    t[2 * entry] = CosStep(j);
    t[2 * entry + 1] = -CosStep(4096 - j);
  };
  for (int p = 1; p <= 1024; p *= 2)
    for (int k = 0; k < p; ++k) put(p + k, p, k);
  for (int k = 0; k < 1024; ++k) put(2048 + k, 2048, k);
  for (int k = 0; k < 2048; ++k) put(3072 + k, 4096, k);
  return t;
}

// Walks the split-radix tree of an m-point FFT: a node transforms inputs s, s+t, s+2t, ... (modulo m)
// into outputs o .. o+size-1; its children are the half (s, 2t) and the quarters (s+t, 4t), (s-t, 4t).
constexpr void PlaceLeaves(std::array<uint16_t, 1024>& table, int m, int s, int size, int o) {
  int d = m / 4;
  if (size == 4) {
    table[d + (s >= 0 ? s : s + d)] = uint16_t(o);
    return;
  }
  if (size == 8) {
    PlaceLeaves(table, m, s, 4, o);
    table[d + s + d / 2] = uint16_t(o + 4);  // the two 2-point quarters form one pair group
    return;
  }
  int t = m / size;
  PlaceLeaves(table, m, s, size / 2, o);
  PlaceLeaves(table, m, s + t, size / 4, o + size / 2);
  PlaceLeaves(table, m, s - t, size / 4, o + 3 * size / 4);
}

constexpr std::array<uint16_t, 1024> MakeLeafPositions() {
  std::array<uint16_t, 1024> table{};
  for (int m = 4; m <= 2048; m *= 2) PlaceLeaves(table, m, 0, m, 0);
  return table;
}

constexpr void ScheduleSteps(std::array<FftCombineStep, 44>& list, int& count, int size, int o) {
  if (size < 8) return;
  ScheduleSteps(list, count, size / 2, o);
  ScheduleSteps(list, count, size / 4, o + size / 2);
  ScheduleSteps(list, count, size / 4, o + 3 * size / 4);
  list[count++] = FftCombineStep{uint16_t(o), uint16_t(size / 4)};
}

constexpr std::array<FftCombineStep, 44> MakeSchedule() {
  std::array<FftCombineStep, 44> list{};
  int count = 0;
  ScheduleSteps(list, count, 256, 0);
  return list;  // the last two records stay (0, 0)
}

}  // namespace

constexpr std::array<float, 5120 * 2> kFftTwiddles = MakeTwiddles();
constexpr std::array<uint16_t, 1024> kFftLeafPositions = MakeLeafPositions();
constexpr std::array<FftCombineStep, 44> kFftCombineSchedule = MakeSchedule();
static_assert(kFftCombineSchedule[41].offset == 0 && kFftCombineSchedule[41].m == 64 &&
              kFftCombineSchedule[42].m == 0);
