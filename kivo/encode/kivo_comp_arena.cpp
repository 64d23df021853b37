/*
 * Gathers buffer requests and then carves the buffers, behind a main object, out of a single
 * allocation. Init lays the two request arrays directly after the arena header; both push forms
 * record a target and a padded size there; the allocation walks them in order, writes each address
 * and empties the arena for reuse. Bit 0 of a size tells the two target forms apart, which works
 * because padded sizes are multiples of 32.
 */
#include "kivo/encode/kivo_comp_arena.h"

#include <cstring>

#include "platform/mem_alloc.h"

namespace {

constexpr uint64_t kOffsetForm = 1;

void push(KivoCompArena* arena, uintptr_t where, uint64_t size, uint64_t form) {
  if (arena->pending >= arena->capacity) {
    arena->overflow = 1;
    return;
  }
  // T blocks of 32 so far and R for this request: the pad of (T - R + 1) mod 32 blocks moves each
  // buffer to another 32-byte offset of a kilobyte than the one before it.
  uint64_t t = arena->total / 32, r = (size + 31) / 32;
  // The subtraction may wrap, but the mask still gives the right remainder. Three 32-byte requests
  // take 32, 64 and 128 bytes and so start at 0, 32 and 96.
  uint64_t padded = 32 * r + 32 * ((t - r + 1) & 31);
  arena->total += padded;
  arena->where[arena->pending] = where;
  arena->sizes[arena->pending] = padded | form;
  arena->pending++;
}

}  // namespace

KivoCompArena* KivoCompArenaInit(void* memory, uint32_t capacity) {
  auto* arena = static_cast<KivoCompArena*>(memory);
  auto* arrays = reinterpret_cast<uint8_t*>(arena + 1);
  arena->where = reinterpret_cast<uintptr_t*>(arrays);
  arena->sizes = reinterpret_cast<uint64_t*>(arrays + size_t{capacity} * sizeof(uintptr_t));
  arena->capacity = capacity;
  arena->pending = 0;
  arena->total = 0;
  arena->overflow = 0;
  return arena;
}

void KivoCompArenaPush(KivoCompArena* arena, void* pointer, uint64_t size) {
  push(arena, reinterpret_cast<uintptr_t>(pointer), size, 0);
}

void KivoCompArenaPushOffset(KivoCompArena* arena, uint64_t offset, uint64_t size) {
  push(arena, static_cast<uintptr_t>(offset), size, kOffsetForm);
}

void* KivoCompArenaAlloc(KivoCompArena* arena, uint64_t mainSize) {
  uint64_t main = (mainSize + 31) & ~uint64_t{31};
  if (!arena) return MemAlloc(main);
  uint64_t total = arena->total;
  bool overflow = arena->overflow;
  arena->total = 0;
  arena->overflow = 0;
  // The sum is tested before it is formed, so a wrapped size never reaches MemAlloc.
  auto* block = overflow || total > ~uint64_t{0} - main ? nullptr : static_cast<uint8_t*>(MemAlloc(main + total));
  if (block) {
    uint8_t* cursor = block + main;
    for (uint32_t i = 0; i < arena->pending; ++i) {
      uint64_t size = arena->sizes[i];
      // Offset targets lie in the new block itself, so a caller that clears the main object
      // afterwards loses these pointers.
      void* target = (size & kOffsetForm) ? block + arena->where[i] : reinterpret_cast<void*>(arena->where[i]);
      std::memcpy(target, &cursor, sizeof cursor);
      cursor += size & ~kOffsetForm;
    }
  }
  arena->pending = 0;
  return block;
}
