// The memory budget and the worker split that the input reader's read-ahead (side 0) and the still
// writer's write-behind (side 1) share.
//
// Budget: one byte counter per side against a limit of physical memory / 4, at least 2 GB and at most
// 6 GB; the reader's side alone is also held to 2 GB. Physical memory is the machine's, lowered to
// the cgroup's "memory.max" when one is set (a container's limit would otherwise invite the
// out-of-memory killer).
//
// Worker split: the job-pool workers that the two sides may use. A side alone gets the whole share;
// when both are active the share is halved, then moves one worker at a time toward the side whose
// queue is fuller.
#pragma once

#include <cstdint>

enum InputBudgetSide : int32_t { INPUT_SIDE_READER = 0, INPUT_SIDE_WRITER = 1 };

constexpr uint64_t INPUT_BUDGET_MIN = uint64_t{1} << 31;  // also the reader's own cap
constexpr uint64_t INPUT_BUDGET_MAX = 0x180000000;
constexpr uint32_t INPUT_SPLIT_MAX_FILL = 256;
constexpr uint32_t INPUT_BOOST_FILLS = 32;

// How many more items of bytesPerItem (0 counts as 1) fit in the side's budget, at most maxItems.
uint32_t InputBudgetFit(int32_t side, uint64_t bytesPerItem, uint32_t maxItems);
// Adds a signed amount to a side's counter; a release larger than the counter leaves 0.
void InputBudgetCharge(int32_t side, int64_t deltaBytes);
// The side's counter.
uint64_t InputBudgetUsed(int32_t side);
// The limit of both sides together.
uint64_t InputBudgetLimit();
// The limit for a machine of that much physical memory.
uint64_t InputBudgetLimitFor(uint64_t physicalBytes);
// Physical memory as the budget sees it: the machine's, lowered to the cgroup's memory.max found
// under cgroupRoot (the mount of the cgroup v2 hierarchy, "/sys/fs/cgroup") for the group that
// procSelfCgroup ("/proc/self/cgroup") names.
uint64_t InputPhysicalMemory(const char* cgroupRoot, const char* procSelfCgroup);

// The workers the side may use now, given whether it has work running and how full its queue is.
uint32_t InputSplitWorkers(int32_t side, bool busy, uint32_t queued);

// Test hooks: the limit is computed again from this physical memory size (0: from the machine), and
// the worker split starts over.
void InputBudgetSetPhysicalMemory(uint64_t bytes);
void InputSplitReset();
// The split's shares as they stand.
uint32_t InputSplitShare(int32_t side);
