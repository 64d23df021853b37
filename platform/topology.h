// The processor topology: how many logical processors there are (at most 64) and in which order
// threads should be spread over them — one processor of every core first, then the cores' other
// hardware threads — plus the spin count for spinning locks.
//
// The process topology is read once, from /sys/devices/system/cpu, by the first of qxCpuCount,
// qxCpuCoreForIndex, qxCpuSpinCount and qxCpuTopologyInit; callers that arrive while it is being read
// wait for it.
#pragma once

#include <sched.h>

#include <cstdint>
#include <string_view>

struct qxCpuTopology {
  uint32_t count;     // logical processors, 1 to 64
  uint8_t order[64];  // entry i is the processor number that index i stands for
};

// The processor count.
uint32_t qxCpuCount();
// The processor number for `index` modulo the processor count, from the order table.
uint32_t qxCpuCoreForIndex(uint32_t index);
// 1 when there is one processor, else 500.
int32_t qxCpuSpinCount();
// 1 when it read the topology now, 0 when that had been done before.
int qxCpuTopologyInit();

// As qxCpuTopologyInit, reading from another folder laid out as /sys/devices/system/cpu, so that tests
// can give the process the topology of another machine before anything asks for it.
int qxCpuTopologyInitFrom(const char* cpu_folder);

// Reads the topology under a folder laid out as /sys/devices/system/cpu: the online processors from
// "online", each one's core from "cpuN/topology/core_cpus_list" (or "thread_siblings_list") and its
// package from "cpuN/topology/package_cpus_list" (or "core_siblings_list"). Only processors 0 to 63
// count. A processor without topology files is a core of its own in a package of its own.
// Returns 0 when the online list is missing or unreadable.
int qxCpuTopologyRead(const char* cpu_folder, qxCpuTopology* topology);

// Parses a kernel CPU list such as "0-3,8,10-11\n" into a mask of its processors below 64.
// Returns false for text that is not such a list.
bool qxCpuListParse(std::string_view text, uint64_t* mask);
// The same into a set of the processors below CPU_SETSIZE.
bool qxCpuListParseSet(std::string_view text, cpu_set_t* set);

// The physical cores, for sizing and placing the job pool's workers: in the order of their lowest
// logical processor, at most qxCpuMaxCores of them, with every processor number the system has.
inline constexpr uint32_t qxCpuMaxCores = 128;
struct qxCpuCores {
  uint32_t count;          // cores kept
  uint32_t hyperthreaded;  // cores with more than one logical processor
  uint16_t first[qxCpuMaxCores];  // each core's lowest logical processor
  cpu_set_t processors[qxCpuMaxCores];
};
// Reads the cores under a folder laid out as /sys/devices/system/cpu (the online processors, and each
// one's "topology/core_cpus_list" or "thread_siblings_list"); a processor without those files is a
// core of its own. Returns 0 when the online list is missing or unreadable.
int qxCpuCoresRead(const char* cpu_folder, qxCpuCores* cores);
