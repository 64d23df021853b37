#include "platform/mem_alloc.h"

#include <cstddef>
#include <cstdlib>

// Each heap block carries the caller's bytes at the first 32-byte boundary that leaves at least 33
// bytes in front; the byte just before the returned pointer holds that distance (33 to 64).
namespace {
constexpr uint64_t kFrontArea = 64;
}

void* MemAlloc(uint64_t size) {
  if (size == 0 || size == 0xFFFFFFFF) return nullptr;
  // No block can exceed PTRDIFF_MAX; checking here also keeps size + the front area from wrapping.
  if (size > uint64_t(PTRDIFF_MAX) - kFrontArea) return nullptr;
  auto* heap_block = static_cast<uint8_t*>(std::malloc(size + kFrontArea));
  if (!heap_block) return nullptr;
  unsigned distance = unsigned(kFrontArea - (reinterpret_cast<uintptr_t>(heap_block) & 31));
  uint8_t* block = heap_block + distance;
  block[-1] = uint8_t(distance);
  return block;
}

void MemFree(void* block) {
  if (!block) return;
  auto* bytes = static_cast<uint8_t*>(block);
  std::free(bytes - bytes[-1]);
}

void* MemAllocBlock(uint32_t size) {
  return MemAlloc(size);
}

void MemFreeBlock(void* block) {
  MemFree(block);
}
