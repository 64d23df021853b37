#include "platform/mem_alloc.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>

// Each heap block carries the caller's bytes at the first 32-byte boundary that leaves at least 33
// bytes in front; the byte just before the returned pointer holds that distance (33 to 64).
namespace {
constexpr uint64_t kFrontArea = 64;
// Blocks of a huge page or more (frame planes, encoder state) take whole huge pages, start on a
// huge-page boundary and ask for huge pages: their first touch then takes one page fault per 2 MiB
// instead of one per 4 KiB, which on a fresh block of tens of megabytes saves the better part of a
// hundred milliseconds. What the rounding adds costs memory only where it is touched.
constexpr uint64_t kHugePage = uint64_t{2} << 20;

void* HeapBlock(uint64_t bytes) {
  if (bytes < kHugePage) return std::malloc(bytes);
  bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, bytes) != 0) return nullptr;
  madvise(block, bytes, MADV_HUGEPAGE);  // only advice: without huge pages the block is as good
  return block;
}
}  // namespace

void* MemAlloc(uint64_t size) {
  if (size == 0 || size == 0xFFFFFFFF) return nullptr;
  // No block can exceed PTRDIFF_MAX; checking here also keeps size + the front area from wrapping.
  if (size > uint64_t(PTRDIFF_MAX) - kFrontArea) return nullptr;
  auto* heap_block = static_cast<uint8_t*>(HeapBlock(size + kFrontArea));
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
