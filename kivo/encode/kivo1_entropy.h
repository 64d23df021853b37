// The first-generation encoder's entropy estimate of a byte histogram, also the compressor's
// frame-complexity measure.
#pragma once

#include <cstdint>

// Bytes to code the histogram's values (256 bins, their total in bin 256): dense runs of bins are
// merged first, then each non-empty bin costs -log2(count / total) bits a value, at most 32. Works on
// the histogram in place.
uint32_t Kivo1EncEntropyBytes(uint32_t* histogram);
