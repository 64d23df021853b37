// The process allocator: blocks aligned to 32 bytes so that any block can hold SSE2 and AVX2 vectors.
// The memory is not cleared. Any thread may allocate and free.
#pragma once

#include <cstdint>

// A block of `size` bytes at a multiple of 32, or null when the size is 0 or 0xFFFFFFFF, when the
// size is too large for any block, or when memory is exhausted.
void* MemAlloc(uint64_t size);
// Frees a block from MemAlloc; null does nothing.
void MemFree(void* block);

void* MemAllocBlock(uint32_t size);
void MemFreeBlock(void* block);
