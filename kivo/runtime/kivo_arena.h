// The allocator of one open handle: the handle, its frame index, buffers, decoder states and track
// states all come from it, and freeing the arena frees them all in one walk. Allocations are bumped
// from chunks; a request too large for a chunk gets a block of its own. Large buffers (1024 bytes and
// more) are spread over the offsets of a 4096-byte page in steps of their alignment, so that the
// planes of one frame do not all start at the same cache set. One thread at a time uses an arena.
#pragma once

#include <cstdint>

struct KivoArenaNode {
  void* block;
  KivoArenaNode* next;
};

struct KivoArena {
  KivoArenaNode* blocks;  // newest first; the arena's own block is the last node
  uint8_t* bump;
  uint8_t* chunkEnd;
  uint64_t chunkSize;  // at least 512
  uint64_t total;      // bytes obtained from MemAlloc
  uint32_t colourOffset;    // 0 .. 4095: the page offset of the next large buffer
  uint32_t separateBlocks;  // 1: every allocation gets its own block (made without a chunk size)
  uint32_t failed;          // set by an allocation that fails, cleared by KivoArenaTakeFailure
};

// An arena whose first block has room for `initialSize` bytes of allocations; later chunks have
// `chunkSize` bytes (0: every allocation gets a block of its own). Null when memory runs out.
KivoArena* KivoArenaCreate(uint64_t initialSize, uint64_t chunkSize);
// `size` bytes at a multiple of `alignment` (a power of two; at least 16, at least 64 for 1024 bytes
// and more), or null with the failure flag raised.
void* KivoArenaAlloc(KivoArena* arena, uint64_t size, uint64_t alignment);
void* KivoArenaAlloc16(KivoArena* arena, uint64_t size);
// The failure flag since the last call; callers allocate a group and then check once.
uint32_t KivoArenaTakeFailure(KivoArena* arena);
// Frees every block, the arena's own last. Null does nothing.
void KivoArenaFree(KivoArena* arena);
// Bytes obtained from MemAlloc; 0 for null.
uint64_t KivoArenaTotal(const KivoArena* arena);

// The library's allocation entry for callers outside it.
void* KivoMemAlloc(uint64_t size);
