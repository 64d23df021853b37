#include "kivo/encode/kivo1_entropy.h"

#include <algorithm>
#include <cmath>

uint32_t Kivo1EncEntropyBytes(uint32_t* h) {
  uint32_t& total = h[256];
  // Merge dense groups: a group of three bins and the next that together hold at least half of the
  // values becomes one bin.
  uint32_t a = h[0] + h[1] + h[2];
  for (int i = 3; i < 256; ++i) {
    if (2 * uint64_t{h[i] + a} < total) {
      a += h[i] - h[i - 3];
    } else {
      h[i - 3] = a + h[i];
      h[i - 2] = h[i - 1] = h[i] = 0;
      a = 0;
    }
  }
  for (int end : {0, 255})
    if (h[end] == 0) h[end] = 1, total += 1;
  double bits = 0;
  for (int i = 0; i < 256; ++i) {
    if (!h[i]) continue;
    const float r = float(double(h[i]) / double(total));
    bits += double(h[i]) * std::min(32.0, -std::log(double(r)) / 0.6931471824645996);
  }
  return uint32_t(bits / 8);
}
