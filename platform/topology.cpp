#include "platform/topology.h"

#include <sched.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/atomics.h"

namespace {

constexpr uint64_t Bit(unsigned n) {
  return uint64_t(1) << n;
}

// The whole of a small text file, or false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  char buffer[4096];
  text->clear();
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text->size() < (1u << 16))
    text->append(buffer, got);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// The mask of the first of `names` under `folder` that holds a CPU list; 0 when none does.
uint64_t ReadCpuList(const std::string& folder, std::initializer_list<const char*> names) {
  std::string text;
  uint64_t mask;
  for (const char* name : names)
    if (ReadSmallFile(folder + name, &text) && qxCpuListParse(text, &mask)) return mask;
  return 0;
}

void AddUnique(std::vector<uint64_t>& masks, uint64_t mask) {
  for (uint64_t m : masks)
    if (m == mask) return;
  masks.push_back(mask);
}

// Fills the order table from two ends: the front gets the lowest-numbered processor of every core,
// package by package from the last listed to the first; the back, read from the end, gets the cores'
// other processors in the same order. A processor is written once even when the lists overlap, and
// processors that no package lists follow at the front.
void FillOrder(uint64_t online, std::vector<uint64_t> cores, const std::vector<uint64_t>& packages,
               qxCpuTopology* topology) {
  topology->count = unsigned(std::popcount(online));
  uint64_t unwritten = online;
  unsigned front = 0, back = topology->count - 1;
  auto write_front = [&](unsigned m) {
    topology->order[front++] = uint8_t(m);
    unwritten &= ~Bit(m);
  };
  for (size_t p = packages.size(); p-- > 0;) {
    uint64_t package = packages[p] & unwritten;
    while (package) {
      unsigned m = unsigned(std::countr_zero(package));
      write_front(m);
      package &= ~Bit(m);
      for (uint64_t& core : cores) {
        if (!(core & Bit(m))) continue;
        uint64_t siblings = core & unwritten & ~(Bit(m) | (Bit(m) - 1));  // above m only
        core &= ~(siblings | Bit(m));
        while (siblings) {
          unsigned s = 63 - unsigned(std::countl_zero(siblings));
          topology->order[back--] = uint8_t(s);
          unwritten &= ~Bit(s);
          siblings &= ~Bit(s);
          package &= ~Bit(s);
        }
        break;
      }
    }
  }
  while (unwritten) write_front(unsigned(std::countr_zero(unwritten)));
}

qxCpuTopology process_topology = {1, {0}};
uint32_t topology_state = 0;  // 0 not read, 1 being read, 2 ready

int TopologyInit(const char* cpu_folder) {
  if (qxAtomicLoad32(&topology_state) == 2) return 0;
  if (qxAtomicCompareExchange32(&topology_state, 1u, 0u) != 0) {
    while (qxAtomicLoad32(&topology_state) != 2) sched_yield();
    return 0;
  }
  qxCpuTopology topology;
  if (!qxCpuTopologyRead(cpu_folder, &topology)) {
    // Without topology information every processor counts as a core.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    topology.count = online < 1 ? 1 : online > 64 ? 64 : unsigned(online);
    for (unsigned i = 0; i < topology.count; ++i) topology.order[i] = uint8_t(i);
  }
  process_topology = topology;
  qxAtomicStore32(&topology_state, 2u);
  return 1;
}

}  // namespace

bool qxCpuListParseSet(std::string_view text, cpu_set_t* set) {
  constexpr unsigned kLimit = 1u << 20;  // far above any processor number; keeps numbers from wrapping
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  CPU_ZERO(set);
  size_t at = 0;
  auto number = [&](unsigned* value) {
    size_t start = at;
    *value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      *value = *value * 10 + unsigned(text[at++] - '0');
      if (*value > kLimit) return false;
    }
    return at > start;
  };
  while (at < text.size()) {
    unsigned first, last;
    if (!number(&first)) return false;
    last = first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!number(&last) || last < first) return false;
    }
    for (unsigned n = first; n <= last && n < CPU_SETSIZE; ++n) CPU_SET(n, set);
    if (at < text.size() && text[at++] != ',') return false;
    if (at == text.size() && text[at - 1] == ',') return false;
  }
  return true;
}

bool qxCpuListParse(std::string_view text, uint64_t* mask) {
  cpu_set_t set;
  *mask = 0;
  if (!qxCpuListParseSet(text, &set)) return false;
  for (unsigned n = 0; n < 64; ++n)
    if (CPU_ISSET(n, &set)) *mask |= Bit(n);
  return true;
}

int qxCpuCoresRead(const char* cpu_folder, qxCpuCores* cores) {
  const std::string folder = cpu_folder;
  std::string text;
  cpu_set_t online, seen, core;
  if (!ReadSmallFile(folder + "/online", &text) || !qxCpuListParseSet(text, &online) || CPU_COUNT(&online) == 0)
    return 0;
  CPU_ZERO(&seen);
  cores->count = cores->hyperthreaded = 0;
  for (unsigned n = 0; n < CPU_SETSIZE && cores->count < qxCpuMaxCores; ++n) {
    if (!CPU_ISSET(n, &online) || CPU_ISSET(n, &seen)) continue;
    const std::string dir = folder + "/cpu" + std::to_string(n) + "/topology/";
    if (!(ReadSmallFile(dir + "core_cpus_list", &text) && qxCpuListParseSet(text, &core)) &&
        !(ReadSmallFile(dir + "thread_siblings_list", &text) && qxCpuListParseSet(text, &core)))
      CPU_ZERO(&core);
    CPU_SET(n, &core);
    for (unsigned m = 0; m < CPU_SETSIZE; ++m)  // a processor belongs to the first core that lists it
      if (CPU_ISSET(m, &core) && (!CPU_ISSET(m, &online) || CPU_ISSET(m, &seen))) CPU_CLR(m, &core);
    CPU_OR(&seen, &seen, &core);
    cores->first[cores->count] = uint16_t(n);
    cores->processors[cores->count] = core;
    cores->hyperthreaded += CPU_COUNT(&core) > 1;
    cores->count++;
  }
  return 1;
}

int qxCpuTopologyRead(const char* cpu_folder, qxCpuTopology* topology) {
  const std::string folder = cpu_folder;
  uint64_t online = ReadCpuList(folder, {"/online"});
  if (online == 0) return 0;
  std::vector<uint64_t> cores, packages;
  for (uint64_t left = online; left; left &= left - 1) {
    unsigned n = unsigned(std::countr_zero(left));
    const std::string dir = folder + "/cpu" + std::to_string(n) + "/topology/";
    AddUnique(cores, (ReadCpuList(dir, {"core_cpus_list", "thread_siblings_list"}) | Bit(n)) & online);
    AddUnique(packages, (ReadCpuList(dir, {"package_cpus_list", "core_siblings_list"}) | Bit(n)) & online);
  }
  FillOrder(online, cores, packages, topology);
  return 1;
}

int qxCpuTopologyInit() {
  return TopologyInit("/sys/devices/system/cpu");
}

int qxCpuTopologyInitFrom(const char* cpu_folder) {
  return TopologyInit(cpu_folder);
}

uint32_t qxCpuCount() {
  qxCpuTopologyInit();
  return process_topology.count;
}

uint32_t qxCpuCoreForIndex(uint32_t index) {
  qxCpuTopologyInit();
  return process_topology.order[index % process_topology.count];
}

int32_t qxCpuSpinCount() {
  return qxCpuCount() == 1 ? 1 : 500;
}
