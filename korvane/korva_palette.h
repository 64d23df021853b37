// Palette chunks of Korvane frames. Byte 0 is the chunk's length in units of 4 bytes (itself and the
// padding included); the commands that follow define the palette's 256 entries in order, each from
// the palette before this chunk: 0x80 + (n - 1) keeps the next n entries, 0x40 + (n - 1) and s copy
// the previous entries s, s + 1, ... (a missing s counts as 0), anything else with the next two bytes
// is a colour of three 6-bit values. Counts stop at entry 256; entries not reached keep their values.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t KorvaPaletteBytes = 256 * 3;

// Applies the palette chunk at `chunk` to `palette` (256 x red, green, blue). `available` is what is
// left of the frame chunk from there. Gives the palette chunk's length in bytes, or 0 when it does
// not fit (longer than what is available, or a length byte of 0); the palette is then unchanged.
size_t KorvaApplyPaletteChunk(uint8_t palette[KorvaPaletteBytes], const uint8_t* chunk, size_t available);

// A 6-bit colour value widened to 8 bits.
constexpr uint8_t KorvaWiden6(uint32_t v) { return uint8_t((v & 63) << 2 | (v & 63) >> 4); }
