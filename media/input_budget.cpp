/*
 * Holds the process-wide state behind the reader's read-ahead and the writer's write-behind. A
 * side asks InputBudgetFit how many items it may take and reports bytes taken or released through
 * InputBudgetCharge; asking reserves nothing. The counters and the limit are lone atomics, and the
 * limit is computed at its first use and then kept. The worker split changes several fields
 * together, so it sits under a spin lock, and it moves when a side calls InputSplitWorkers with
 * its own load.
 */
#include "media/input_budget.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "filters/frame_job.h"
#include "platform/atomics.h"

namespace {

int64_t gUsed[2] = {0, 0};
uint64_t gLimit = 0;  // 0 until computed
uint64_t gInjectedPhysical = 0;

// The split state, changed by the reader's list thread and the writer's thread under a spin lock.
struct Split {
  uint32_t share[2];
  int32_t active[2];
  uint32_t fill[2];
  // The total that share[] was cut from: the two shares add up to it. 0 means not yet split, which
  // forces a halving.
  uint32_t lastTotal;
};
Split gSplit{};
int32_t gSplitLock = 0;

struct SplitLock {
  SplitLock() {
    while (qxAtomicExchange32(&gSplitLock, 1)) qxCpuPause();
  }
  ~SplitLock() { qxAtomicStore32(&gSplitLock, 0); }
};

// The value of the "0::/path" line of a /proc/self/cgroup text, or "" without one.
std::string UnifiedGroup(const char* procSelfCgroup) {
  std::ifstream in(procSelfCgroup);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  return "";
}

// The number in a memory.max file; 0 for "max", a missing file or anything else.
uint64_t MemoryMax(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  // 19 digits stay below 2^64, so std::stoull cannot throw; a longer number counts as no limit.
  if (text.size() > 19) return 0;
  return std::stoull(text);
}

}  // namespace

uint64_t InputPhysicalMemory(const char* cgroupRoot, const char* procSelfCgroup) {
  const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
  uint64_t physical = pages > 0 && pageBytes > 0 ? uint64_t(pages) * uint64_t(pageBytes) : 0;
  // The tightest memory.max from the process's group up to the root.
  std::string group = UnifiedGroup(procSelfCgroup);
  if (!group.empty() && group.find("..") == std::string::npos) {
    // For "/a/b" this reads the memory.max of /a/b, then of /a, then of the root, where group has
    // become empty.
    for (;;) {
      while (group.size() > 1 && group.back() == '/') group.pop_back();
      const uint64_t max = MemoryMax(std::string(cgroupRoot) + (group == "/" ? "" : group) + "/memory.max");
      if (max && (!physical || max < physical)) physical = max;
      if (group.empty() || group == "/") break;
      group.erase(group.rfind('/'));
    }
  }
  return physical;
}

uint64_t InputBudgetLimitFor(uint64_t physicalBytes) {
  // 16 GB gives 4 GB, 4 GB is raised to 2 GB and 64 GB is cut to 6 GB. An unknown size of 0 gives
  // 2 GB.
  return std::clamp(physicalBytes / 4, INPUT_BUDGET_MIN, INPUT_BUDGET_MAX);
}

uint64_t InputBudgetLimit() {
  uint64_t limit = qxAtomicLoad64(&gLimit);
  if (!limit) {
    const uint64_t physical =
        gInjectedPhysical ? gInjectedPhysical : InputPhysicalMemory("/sys/fs/cgroup", "/proc/self/cgroup");
    limit = InputBudgetLimitFor(physical);
    qxAtomicStore64(&gLimit, limit);
  }
  return limit;
}

void InputBudgetSetPhysicalMemory(uint64_t bytes) {
  gInjectedPhysical = bytes;
  qxAtomicStore64(&gLimit, uint64_t{0});
}

uint64_t InputBudgetUsed(int32_t side) { return uint64_t(qxAtomicLoad64(&gUsed[side & 1])); }

uint32_t InputBudgetFit(int32_t side, uint64_t bytesPerItem, uint32_t maxItems) {
  const uint64_t reader = InputBudgetUsed(INPUT_SIDE_READER), writer = InputBudgetUsed(INPUT_SIDE_WRITER);
  const uint64_t limit = InputBudgetLimit();
  uint64_t free = reader + writer < limit ? limit - (reader + writer) : 0;
  // With a limit of 4 GB, 1.5 GB read and 1 GB written, 1.5 GB is free, but the reader gets 0.5
  // GB: five items of 100 MB.
  if (side == INPUT_SIDE_READER) free = std::min(free, reader < INPUT_BUDGET_MIN ? INPUT_BUDGET_MIN - reader : 0);
  const uint64_t items = free / std::max<uint64_t>(bytesPerItem, 1);
  return uint32_t(std::min<uint64_t>(items, maxItems));
}

void InputBudgetCharge(int32_t side, int64_t deltaBytes) {
  int64_t* counter = &gUsed[side & 1];
  int64_t before = qxAtomicLoad64(counter);
  for (;;) {
    const int64_t after = deltaBytes < 0 && -deltaBytes > before ? 0 : before + deltaBytes;
    // A failed exchange reloads before, so the clamp at 0 is worked out again from the other
    // thread's value.
    if (qxAtomicCompareExchange64Expected(counter, &before, after)) return;
  }
}

uint32_t InputSplitWorkers(int32_t side, bool busy, uint32_t queued) {
  side &= 1;
  const int32_t other = side ^ 1;
  uint32_t total = InputDefaultWorkerShare();
  if (qxAtomicLoad32(InputBoostCountdown())) total = std::max(total, InputBoostWorkerShare());
  SplitLock lock;
  Split& s = gSplit;
  const uint32_t fill = std::min(queued, INPUT_SPLIT_MAX_FILL);
  const bool wasActive = s.active[side] != 0;
  s.active[side] = busy || fill > 0;
  s.fill[side] = fill;
  // From here total is at least 2, so both sides can keep one worker.
  if (total < 2) return 1;
  if (!s.active[other]) return total;
  // A side that was idle starts from an even split, not from its old share; an odd worker goes to
  // side 1 (7 gives 3 and 4).
  if (!wasActive || !s.lastTotal) {
    s.share[0] = total / 2;
    s.share[1] = total - s.share[0];
  } else if (total != s.lastTotal) {
    // Keeps the proportion, rounded: 5 of 8 workers become (5 x 12 + 4) / 8 = 8 of 12.
    const uint64_t scaled = (uint64_t(s.share[0]) * total + s.lastTotal / 2) / s.lastTotal;
    s.share[0] = uint32_t(std::clamp<uint64_t>(scaled, 1, total - 1));
    s.share[1] = total - s.share[0];
  } else {
    // The margin of 32 keeps nearly equal queues from passing a worker back and forth. The calling
    // side can gain here, not give.
    if (s.fill[side] > s.fill[other] + 32 && s.share[other] > 1) {
      s.share[other] -= 1;
      s.share[side] += 1;
    }
    return s.share[side];
  }
  s.lastTotal = total;
  return s.share[side];
}

void InputSplitReset() {
  SplitLock lock;
  gSplit = {};
}

uint32_t InputSplitShare(int32_t side) {
  SplitLock lock;
  return gSplit.share[side & 1];
}
