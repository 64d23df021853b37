// Inside the output writer: the allocator of the ring's slot buffers (MemAlloc), which tests replace
// to make a slot buffer fail.
#pragma once

#include <cstdint>

extern void* (*gWriterSlotAllocate)(uint64_t bytes);
