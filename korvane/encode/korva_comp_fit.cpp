/*
 * Finds the closest palette colours for 4 x 4 blocks and measures the error of the result. The
 * tables come first, since fitting, the skip test and the job read distances, brightness and
 * window from them. A fit gathers pixels or distinct indices into weighted rows of the distance
 * table, and a kernel searches the window for the colour with the least sum. Job participants
 * share an atomic counter and write to separate blocks, so their number does not change the
 * results.
 */
#include "korvane/encode/korva_comp_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "korvane/encode/korva_fit_kernels.h"
#include "platform/atomics.h"

namespace {

// A weighted set of indices: the distance-table rows and the counts.
struct Group {
  // Pointers into the distance table, so the tables must outlive the group. Sixteen places are
  // enough because a block has at most 16 distinct indices; Add does not check.
  const uint32_t* rows[16];
  uint32_t weights[16];
  uint32_t n = 0;
  void Add(const KorvaFitTables& t, uint32_t index, uint32_t count) {
    rows[n] = t.distance[index];
    weights[n++] = count;
  }
};

uint32_t Best(const Group& g, const KorvaFitTables& t, uint32_t* colour) {
  uint32_t error = 0;
  *colour = KorvaFitKernels().bestColour(g.rows, g.weights, g.n, t.windowFirst, t.windowEnd, &error);
  return error;
}

// A squared distance of 3 has root 1 and 3 > 2, so it gives 200; 6 has root 2 and 6 > 6 fails, so
// it also gives 200.
uint32_t RoundedDistance100(int32_t dr, int32_t dg, int32_t db) {
  // At most 3 x 255 x 255 = 195075, which makes the largest table entry 44200 and 16 pixels at
  // most 707200, well below KorvaFitNotFitted.
  const uint32_t squared = uint32_t(dr * dr + dg * dg + db * db);
  // The integer square root: the floating-point one, corrected by at most a step either way.
  uint32_t root = uint32_t(std::sqrt(double(squared)));
  while (root * root > squared) --root;
  while ((root + 1) * (root + 1) <= squared) ++root;
  // Rounds to the nearest: the square root reaches root + 0.5 exactly when squared > root^2 + root.
  return (squared > root * root + root ? root + 1 : root) * 100;
}

}  // namespace

void KorvaCompFitTablesFill(KorvaFitTables* t, const uint8_t* palette, uint32_t windowFirst, uint32_t windowEnd) {
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t* a = palette + 3 * i;
    t->brightness[i] = uint32_t(a[0]) + a[1] + a[2];
    // The distance is symmetric, so half the pairs and the diagonal fill the whole table.
    for (uint32_t j = 0; j <= i; ++j) {
      const uint8_t* b = palette + 3 * j;
      t->distance[i][j] = t->distance[j][i] =
          RoundedDistance100(int32_t(a[0]) - b[0], int32_t(a[1]) - b[1], int32_t(a[2]) - b[2]);
    }
  }
  // The distances cover all 256 entries whatever the window is, so a caller may move the window
  // later without filling the table again.
  t->windowFirst = windowFirst;
  t->windowEnd = windowEnd;
}

uint32_t KorvaCompBestQuadColour(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const KorvaFitTables& t,
                                 uint8_t* colour) {
  Group g;
  // A repeated index goes in as several rows of weight 1, which adds up to the same sum as one row
  // with its count.
  for (uint32_t index : {a, b, c, d}) g.Add(t, index, 1);
  uint32_t chosen = 0;
  const uint32_t error = Best(g, t, &chosen);
  *colour = uint8_t(chosen);
  return error;
}

void KorvaCompFitBlock(const uint8_t* p, const KorvaFitTables& t, KorvaBlockFit* fit) {
  // Clears the padding as well, so that equal fits compare equal as bytes, and starts the error
  // sums below at 0.
  std::memset(fit, 0, sizeof *fit);
  uint32_t index[16], count[16], n = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    uint32_t i = 0;
    while (i < n && index[i] != p[k]) ++i;
    // Distinct indices are kept in the order they first appear; the two-colour fit starts from the
    // first two.
    if (i == n) index[n] = p[k], count[n++] = 0;
    ++count[i];
  }
  // One index is exact as a solid block: solidError stays 0 and the colour is the index itself,
  // without a look at the window.
  if (n == 1) {
    fit->solidColour = uint8_t(index[0]);
    fit->twoError = fit->quadsError = fit->doubledError = KorvaFitNotFitted;
    return;
  }
  Group all;
  for (uint32_t i = 0; i < n; ++i) all.Add(t, index[i], count[i]);
  uint32_t colour = 0;
  fit->solidError = Best(all, t, &colour);
  fit->solidColour = uint8_t(colour);

  // With exactly two distinct indices these stay the two colours, which makes twoError 0 even when
  // they lie outside the window.
  uint32_t x = index[0], y = index[1];
  if (n >= 3) {
    uint32_t total = 0;
    // The counts add up to 16, so total is 16 times the mean brightness and the test for isDark
    // needs no division. Twelve pixels of 30 and four of 90 give 720: 480 is dark, 1440 is bright.
    for (uint32_t i = 0; i < n; ++i) total += count[i] * t.brightness[index[i]];
    // The extremes: the pair farthest apart; with every pair at distance 0, the first two.
    uint32_t far = 0, first = 0, second = 1;
    for (uint32_t i = 1; i < n; ++i)
      for (uint32_t j = 0; j < i; ++j)
        if (t.distance[index[i]][index[j]] > far) far = t.distance[index[i]][index[j]], first = j, second = i;
    const bool laterBrighter = t.brightness[index[second]] >= t.brightness[index[first]];
    const uint32_t bright = index[laterBrighter ? second : first], dark = index[laterBrighter ? first : second];
    Group a, b, darkGroup, brightGroup;
    bool sameMembers = true;
    for (uint32_t i = 0; i < n; ++i) {
      // Splits by the nearer extreme, with ties going to the dark one. The count is on both sides
      // and does not change the outcome.
      const bool inA = count[i] * t.distance[index[i]][dark] <= count[i] * t.distance[index[i]][bright];
      const bool isDark = 16 * t.brightness[index[i]] <= total;
      (inA ? a : b).Add(t, index[i], count[i]);
      (isDark ? darkGroup : brightGroup).Add(t, index[i], count[i]);
      sameMembers = sameMembers && inA == isDark;
    }
    const uint32_t errorA = Best(a, t, &x), errorB = Best(b, t, &y);
    // The split by mean brightness is tried only if it differs, and replaces the first only if its
    // error is strictly less. The bright search is left out when the dark half alone already costs
    // more.
    if (!sameMembers) {
      uint32_t darkColour = 0, brightColour = 0;
      const uint32_t errorDark = Best(darkGroup, t, &darkColour);
      if (errorDark <= errorA + errorB) {
        const uint32_t errorBright = Best(brightGroup, t, &brightColour);
        if (errorDark + errorBright < errorA + errorB) x = darkColour, y = brightColour;
      }
    }
  }
  uint32_t pattern = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t toX = t.distance[p[k]][x], toY = t.distance[p[k]][y];
    // A pixel equally far from both colours goes to y.
    if (toY <= toX) pattern |= 1u << k;
    fit->twoError += toY <= toX ? toY : toX;
  }
  // Bit 15 must be clear, as a set one marks the other block kinds. Inverting the pattern and
  // swapping the colours shows the same pixels: 0x8106 becomes 0x7EF9.
  if (pattern & 0x8000) {
    pattern ^= 0xFFFF;
    const uint32_t swap = x;
    x = y;
    y = swap;
  }
  fit->twoWord = y << 24 | x << 16 | pattern;

  static constexpr uint8_t kQuarters[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
  for (uint32_t q = 0; q < 4; ++q) {
    const uint8_t* k = kQuarters[q];
    fit->quadsError += KorvaCompBestQuadColour(p[k[0]], p[k[1]], p[k[2]], p[k[3]], t, &fit->quads[q]);
  }
  if (fit->quadsError == 0 || fit->twoError == 0) {
    fit->doubledError = KorvaFitNotFitted;
    return;
  }
  // Pairs a pixel with the one below it: half 1 and k 2 join pixels 10 and 14 into doubled[6].
  for (uint32_t half = 0; half < 2; ++half)
    for (uint32_t k = 0; k < 4; ++k) {
      Group pair;
      pair.Add(t, p[8 * half + k], 1);
      pair.Add(t, p[8 * half + k + 4], 1);
      fit->doubledError += Best(pair, t, &colour);
      fit->doubled[4 * half + k] = uint8_t(colour);
    }
}

bool KorvaCompBlockNeedsFit(const uint8_t* previousDecoded, const uint8_t* current, const uint8_t* previousInput,
                            bool key, bool paletteChanged, const KorvaFitTables& t) {
  if (key) return true;
  // Comes before the comparison of the blocks, so a block that is already shown exactly is still
  // fitted if a pixel has left the window.
  for (uint32_t k = 0; k < 16; ++k)
    if (previousDecoded[k] < t.windowFirst || previousDecoded[k] >= t.windowEnd) return true;
  if (std::memcmp(previousDecoded, current, 16) == 0) return false;
  uint32_t skipError = 0;
  for (uint32_t k = 0; k < 16; ++k) skipError += t.distance[previousDecoded[k]][current[k]];
  if (skipError == 0) return false;
  if (paletteChanged) return true;
  // When this gives false, the block's fit slot keeps what an earlier frame stored, and the frame
  // encoder reads its errors from there.
  return std::memcmp(current, previousInput, 16) != 0;
}

void KorvaCompFitBlocksJob(void* argument, uint32_t) {
  auto* job = static_cast<KorvaFitJob*>(argument);
  for (;;) {
    const uint32_t item = qxAtomicAdd32(&job->next, 1u);
    // The counter runs past the last item, so the product is taken in 64 bits. With 700 blocks,
    // item 10 covers 640 to 699 and item 11 ends the loop.
    const uint64_t begin = uint64_t(item) * KorvaFitItemBlocks;
    if (begin >= job->blocks) return;
    const uint32_t end = uint32_t(std::min<uint64_t>(job->blocks, begin + KorvaFitItemBlocks));
    for (uint32_t b = uint32_t(begin); b < end; ++b) {
      const uint8_t* block = job->current + 16 * size_t(b);
      if (!KorvaCompBlockNeedsFit(job->previousDecoded + 16 * size_t(b), block, job->previousInput + 16 * size_t(b),
                                  job->key, job->paletteChanged, *job->tables)) {
        job->fitted[b] = 0;
        continue;
      }
      // Copies the neighbour's fit only within the item, because the block before begin may belong
      // to another participant that is still writing it.
      if (b > begin && job->fitted[b - 1] && std::memcmp(block, block - 16, 16) == 0)
        job->fits[b] = job->fits[b - 1];
      else
        KorvaCompFitBlock(block, *job->tables, &job->fits[b]);
      job->fitted[b] = 1;
    }
  }
}

// For colours 200 (high) and 10 and pattern 0x0106, row 0 reads bits 0, 1, 1, 0 and gives 10, 200,
// 200, 10.
uint32_t KorvaCompTwoColourRow(uint32_t word, uint32_t row) {
  uint32_t out = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t colour = (word >> (4 * row + k) & 1) ? word >> 24 : (word >> 16) & 255;
    out |= colour << (8 * k);
  }
  return out;
}
