// What the parts of the Korvane library share inside it: file reading and frame stepping
// (korva_read.cpp) for the open and the entry points (korva_open.cpp).
#pragma once

#include <cstdint>

#include "korvane/korva_library.h"

// Allocations of the handle, counted in MemoryNow and MemoryPeak; null bytes of 0 or no memory.
void* KorvaAllocate(KorvaHandle* h, uint64_t bytes);
void KorvaRelease(KorvaHandle* h, void* block, uint64_t bytes);

// Where the main-format sound decoder may read up to its slack past a chunk: the caller's memory
// ends somewhere, the library's own chunk buffers carry the slack (null).
inline const uint8_t* KorvaReadableEnd(const KorvaHandle* h) { return h->memory ? h->memory + h->memoryBytes : nullptr; }

// Milliseconds of the library's clock (KivoUseIoClock; tests drive it).
uint32_t KorvaNowMs();

// Reads the next `bytes` bytes of the file through the ring (or directly without one); the bytes
// delivered, fewer (and ReadError set) when the file came up short.
uint64_t KorvaRead(KorvaHandle* h, uint8_t* destination, uint64_t bytes);
// One background read of a 4096-byte block into the ring; the bytes read.
uint32_t KorvaReadAhead(KorvaHandle* h);
// Positions reading at the file offset `target`; the bytes up to the next 4096 boundary go into the ring.
void KorvaSeekFile(KorvaHandle* h, uint64_t target);
// Positions reading at CurrentFrame and loads its chunk; `wrap`: the step from the last frame to the
// first while playing on, after which the sound carries on (KorvaSoundSeam).
void KorvaSeekFrame(KorvaHandle* h, bool wrap = false);
// Loads the chunk of CurrentFrame from the current reading position.
void KorvaLoadChunk(KorvaHandle* h);
// Handles the wrap at the end, then parses the current chunk into its parts.
void KorvaParseChunk(KorvaHandle* h);
// Closes the current frame's timing (slowest frames, video time).
void KorvaCloseFrameTiming(KorvaHandle* h);
