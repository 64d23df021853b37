// The input reader's own whole-frame passes on the registered dispatcher: "Kivo to BGRA" (a decoded
// main-format frame into 32-bit B, G, R, A rows, in bands of 32 rows) and "Clearing" (zeroing a new
// output buffer, in 1 MB ranges by at most four threads).
#pragma once

#include <cstdint>

struct KivoHandle;

constexpr uint32_t INPUT_KIVO_BAND_ROWS = 32;
constexpr uint64_t INPUT_CLEAR_PASS_ABOVE = 0x400000;  // larger buffers are cleared by the pass
constexpr uint64_t INPUT_CLEAR_RANGE = 0x100000;
constexpr uint32_t INPUT_CLEAR_MAX_PARTICIPANTS = 4;

// Converts the handle's decoded frame into the destination (pitch in bytes, `height` rows): bands on
// the dispatcher when one is registered, else one whole-frame conversion.
void InputKivoToBgra(KivoHandle* handle, void* destination, int32_t pitch, uint32_t height);

// Zeroes a buffer: with one memset up to 4 MB or without a dispatcher, else with the "Clearing" pass.
void InputClearBuffer(void* buffer, uint64_t size);
