// The compressor's block arena: an object and every buffer it points to come from one MemAlloc block.
// A caller pushes one request per buffer (naming the pointer that is to receive its address), then
// allocates the block with the main object at its start; the buffers follow in request order, each
// padded so that consecutive buffers start at different 32-byte offsets of a kilobyte. Freeing the
// main object (MemFree) frees them all.
#pragma once

#include <cstddef>
#include <cstdint>

struct KivoCompArena {
  uintptr_t* where;  // per request: the address of the pointer to fill, or a byte offset in the main object
  uint64_t* sizes;   // per request: the padded size; bit 0 set for the offset form
  uint32_t capacity;
  uint32_t pending;  // requests so far
  uint64_t total;    // padded bytes requested so far
  uint32_t overflow;  // a request beyond the capacity was made: the next allocation fails
};

// Bytes of caller memory (8-byte aligned) for an arena of `capacity` requests.
constexpr size_t KivoCompArenaBytes(uint32_t capacity) {
  return sizeof(KivoCompArena) + size_t{capacity} * (sizeof(uintptr_t) + sizeof(uint64_t));
}

// An empty arena in `memory` of KivoCompArenaBytes(capacity) bytes.
KivoCompArena* KivoCompArenaInit(void* memory, uint32_t capacity);

// One request of `size` bytes; *pointer receives the buffer's address when the block is allocated.
void KivoCompArenaPush(KivoCompArena* arena, void* pointer, uint64_t size);
// One request whose pointer lies inside the main object, `offset` bytes from its start.
void KivoCompArenaPushOffset(KivoCompArena* arena, uint64_t offset, uint64_t size);

// The block: the main object (its size rounded up to 32) followed by every requested buffer, whose
// pointers are filled. Without an arena a block of the rounded main size. Null when memory runs out
// (the pointers are then untouched). Either way the arena is empty afterwards.
void* KivoCompArenaAlloc(KivoCompArena* arena, uint64_t mainSize);
