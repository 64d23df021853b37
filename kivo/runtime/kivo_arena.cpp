#include "kivo/runtime/kivo_arena.h"

#include <algorithm>

#include "platform/mem_alloc.h"

namespace {

constexpr uint64_t kNodeBytes = 16;
constexpr uint64_t kFirstAllocation = 80;  // node and arena record come first in the arena's block
static_assert(kNodeBytes + sizeof(KivoArena) <= kFirstAllocation);
static_assert(sizeof(KivoArenaNode) <= kNodeBytes);

constexpr uint64_t kNoColour = ~uint64_t{0};

uint8_t* alignUp(uint8_t* p, uint64_t alignment) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((v + alignment - 1) & ~(alignment - 1));
}

// p aligned and then moved forward to the page offset `colour` when there is one.
uint8_t* place(uint8_t* p, uint64_t alignment, uint64_t colour) {
  p = alignUp(p, alignment);
  if (colour != kNoColour) p += (colour - reinterpret_cast<uintptr_t>(p)) & 0xFFF;
  return p;
}

bool takeChunk(KivoArena* arena) {
  auto* chunk = static_cast<uint8_t*>(MemAlloc(arena->chunkSize));
  if (!chunk) return false;
  auto* node = reinterpret_cast<KivoArenaNode*>(chunk);
  *node = {chunk, arena->blocks};
  arena->blocks = node;
  arena->bump = chunk + kNodeBytes;
  arena->chunkEnd = chunk + arena->chunkSize;
  arena->total += arena->chunkSize;
  return true;
}

void* fail(KivoArena* arena) {
  arena->failed = 1;
  return nullptr;
}

}  // namespace

KivoArena* KivoArenaCreate(uint64_t initialSize, uint64_t chunkSize) {
  uint64_t blockSize = std::max<uint64_t>(chunkSize ? initialSize + 88 : 88, 512);
  auto* block = static_cast<uint8_t*>(MemAlloc(blockSize));
  if (!block) return nullptr;
  auto* node = reinterpret_cast<KivoArenaNode*>(block);
  *node = {block, nullptr};
  auto* arena = reinterpret_cast<KivoArena*>(block + kNodeBytes);
  *arena = {};
  arena->blocks = node;
  arena->bump = block + kFirstAllocation;
  arena->chunkEnd = block + blockSize;
  arena->chunkSize = std::max<uint64_t>(chunkSize, 512);
  arena->separateBlocks = chunkSize == 0;
  arena->total = blockSize;
  return arena;
}

void* KivoArenaAlloc(KivoArena* arena, uint64_t size, uint64_t alignment) {
  size = std::max<uint64_t>(size, 16);
  alignment = std::max<uint64_t>(alignment, 16);
  uint64_t slack = alignment;
  uint64_t colour = kNoColour;
  if (size >= 1024) {
    alignment = std::max<uint64_t>(alignment, 64);
    slack = alignment < 4096 ? alignment + 4096 : alignment;
    if (alignment < 4096) {
      // The page offset is kept a multiple of this request's alignment, so moving to it never
      // breaks the alignment asked for.
      colour = (arena->colourOffset + alignment - 1) & ~(alignment - 1) & 0xFFF;
      arena->colourOffset = static_cast<uint32_t>((colour + alignment) & 0xFFF);
    }
  }
  if (size > UINT64_MAX / 2) return fail(arena);

  if (!arena->separateBlocks) {
    uint8_t* p = place(arena->bump, alignment, colour);
    if (p <= arena->chunkEnd && static_cast<uint64_t>(arena->chunkEnd - p) >= size) {
      arena->bump = p + size;
      return p;
    }
    if (arena->chunkSize >= size + kNodeBytes + slack) {
      if (!takeChunk(arena)) return fail(arena);
      p = place(arena->bump, alignment, colour);
      arena->bump = p + size;
      return p;
    }
  }

  // A block of its own, listed by a node taken from the current chunk.
  uint8_t* nodeAt = alignUp(arena->bump, kNodeBytes);
  if (nodeAt > arena->chunkEnd || static_cast<uint64_t>(arena->chunkEnd - nodeAt) < kNodeBytes) {
    if (!takeChunk(arena)) return fail(arena);
    nodeAt = arena->bump;
  }
  auto* block = static_cast<uint8_t*>(MemAlloc(size + slack));
  if (!block) return fail(arena);
  arena->bump = nodeAt + kNodeBytes;
  auto* node = reinterpret_cast<KivoArenaNode*>(nodeAt);
  *node = {block, arena->blocks};
  arena->blocks = node;
  arena->total += size + slack;
  return place(block, alignment, colour);
}

void* KivoArenaAlloc16(KivoArena* arena, uint64_t size) { return KivoArenaAlloc(arena, size, 16); }

uint32_t KivoArenaTakeFailure(KivoArena* arena) {
  uint32_t failed = arena->failed;
  arena->failed = 0;
  return failed;
}

void KivoArenaFree(KivoArena* arena) {
  if (!arena) return;
  // Nodes live in blocks at least as old as the block they list, so newest-first never reads a
  // node after its storage is gone; the arena's own block, which holds the record, goes last.
  for (KivoArenaNode* node = arena->blocks; node;) {
    KivoArenaNode* next = node->next;
    MemFree(node->block);
    node = next;
  }
}

uint64_t KivoArenaTotal(const KivoArena* arena) { return arena ? arena->total : 0; }

void* KivoMemAlloc(uint64_t size) { return MemAlloc(size); }
