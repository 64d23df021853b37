/*
 * Tests the topology code mostly on made-up machines: a test writes an online list and
 * per-processor core and package lists into a FakeCpuFolder, reads that folder and compares the
 * order table or the core list that comes out. The list parser is also tested directly on text. A
 * process reads its topology once and keeps it, so the test that supplies a made-up process
 * topology runs in a child process, while two others query the process topology in the test
 * process itself. The last test covers the separate core reader, which is not bound to 64
 * processors.
 */
#include "platform/topology.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fake_cpu_folder_test.h"

namespace {

namespace fs = std::filesystem;

// Stops at count, because the reader fills only that many entries of the order array.
std::vector<int> Order(const qxCpuTopology& topology) {
  return std::vector<int>(topology.order, topology.order + topology.count);
}

// The table fills from both ends. With two packages, package 4-7 is walked first: 4 goes to index
// 0 and its sibling 5 to index 7, then 6 to index 1 and 7 to index 6; package 0-3 fills the middle
// the same way. With three threads a core's siblings are taken from the highest down, so 2 lands
// at index 5 and 1 at index 4.
TEST(CpuTopology, OrdersCoresBeforeTheirSiblings) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> cpus;  // core and package list of cpu 0, 1, ...
    std::vector<int> order;
  } cases[] = {
      {"four cores of two threads numbered pairwise",
       {{"0-1", "0-7"}, {"0-1", "0-7"}, {"2-3", "0-7"}, {"2-3", "0-7"},
        {"4-5", "0-7"}, {"4-5", "0-7"}, {"6-7", "0-7"}, {"6-7", "0-7"}},
       {0, 2, 4, 6, 7, 5, 3, 1}},
      {"four cores of two threads, siblings numbered after the cores",
       {{"0,4", "0-7"}, {"1,5", "0-7"}, {"2,6", "0-7"}, {"3,7", "0-7"},
        {"0,4", "0-7"}, {"1,5", "0-7"}, {"2,6", "0-7"}, {"3,7", "0-7"}},
       {0, 1, 2, 3, 7, 6, 5, 4}},
      {"two packages, the last listed comes first",
       {{"0-1", "0-3"}, {"0-1", "0-3"}, {"2-3", "0-3"}, {"2-3", "0-3"},
        {"4-5", "4-7"}, {"4-5", "4-7"}, {"6-7", "4-7"}, {"6-7", "4-7"}},
       {4, 6, 0, 2, 3, 1, 7, 5}},
      {"cores of three threads",
       {{"0-2", "0-5"}, {"0-2", "0-5"}, {"0-2", "0-5"}, {"3-5", "0-5"}, {"3-5", "0-5"}, {"3-5", "0-5"}},
       {0, 3, 4, 5, 1, 2}},
      {"no hardware threads", {{"0", "0-3"}, {"1", "0-3"}, {"2", "0-3"}, {"3", "0-3"}}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    FakeCpuFolder folder;
    folder.Write("online", "0-" + std::to_string(c.cpus.size() - 1));
    for (size_t n = 0; n < c.cpus.size(); ++n) folder.Cpu(int(n), c.cpus[n].first, c.cpus[n].second);
    qxCpuTopology topology;
    // A failed read leaves the topology unset, so the test must stop here before Order uses its
    // count.
    ASSERT_EQ(qxCpuTopologyRead(folder.Path().c_str(), &topology), 1) << c.what;
    EXPECT_EQ(Order(topology), c.order) << c.what;
  }
}

TEST(CpuTopology, ReadsOlderFileNamesAndToleratesMissingOnes) {
  FakeCpuFolder folder;
  folder.Write("online", "0-3");
  for (int n = 0; n < 4; ++n) {
    std::string topology = "cpu" + std::to_string(n) + "/topology/";
    // The core_cpus_list and package_cpus_list files are absent here, which makes the reader fall
    // back to these two names.
    folder.Write(topology + "thread_siblings_list", n < 2 ? "0-1" : "2-3");
    folder.Write(topology + "core_siblings_list", "0-3");
  }
  qxCpuTopology topology;
  ASSERT_EQ(qxCpuTopologyRead(folder.Path().c_str(), &topology), 1);
  EXPECT_EQ(Order(topology), (std::vector<int>{0, 2, 3, 1}));

  // Processors without topology files are cores and packages of their own; packages are walked
  // from the last one, so the highest comes first.
  FakeCpuFolder bare;
  bare.Write("online", "0-2");
  ASSERT_EQ(qxCpuTopologyRead(bare.Path().c_str(), &topology), 1);
  EXPECT_EQ(Order(topology), (std::vector<int>{2, 1, 0}));

  FakeCpuFolder empty;
  EXPECT_EQ(qxCpuTopologyRead(empty.Path().c_str(), &topology), 0);
  // A list that does not parse yields an empty mask, the same as a missing file, and the read
  // returns 0 for both.
  empty.Write("online", "garbage");
  EXPECT_EQ(qxCpuTopologyRead(empty.Path().c_str(), &topology), 0);
}

TEST(CpuTopology, KeepsOnlineProcessorsBelow64) {
  FakeCpuFolder folder;
  folder.Write("online", "0-71");
  for (int n = 0; n < 72; ++n) folder.Cpu(n, std::to_string(n), "0-71");
  qxCpuTopology topology;
  ASSERT_EQ(qxCpuTopologyRead(folder.Path().c_str(), &topology), 1);
  // The parser drops 64 to 71 from the online mask, so those processors are neither counted nor
  // looked up, though their files exist.
  EXPECT_EQ(topology.count, 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(topology.order[i], i);

  // An offline processor is left out, also where its core's list still names it.
  FakeCpuFolder sparse;
  sparse.Write("online", "0-2,4");
  // The core list is cut down to the online processors, which leaves core 0 with processor 0
  // alone.
  sparse.Cpu(0, "0,3", "0-4");
  sparse.Cpu(1, "1", "0-4");
  sparse.Cpu(2, "2", "0-4");
  sparse.Cpu(4, "4", "0-4");
  ASSERT_EQ(qxCpuTopologyRead(sparse.Path().c_str(), &topology), 1);
  // Index and processor number part here: the table has four entries, and index 3 stands for
  // processor 4.
  EXPECT_EQ(Order(topology), (std::vector<int>{0, 1, 2, 4}));
}

TEST(CpuTopology, ParsesCpuLists) {
  struct Case {
    const char* text;
    bool ok;
    // Compared only for accepted text. For "0-3,8,10-11" it is 0xF + 0x100 + 0xC00 = 0xD0F.
    // "100-200" is a valid list with nothing below 64, so it is accepted with mask 0, while the
    // long row of nines is refused as soon as the number passes the parser's limit.
    uint64_t mask;
  } cases[] = {
      {"0", true, 0x1},
      {"0-3,8,10-11\n", true, 0xD0F},
      {"", true, 0},
      {"\n", true, 0},
      {"60-70", true, 0xF000'0000'0000'0000},
      {"100-200", true, 0},
      {"3-1", false, 0},
      {"1,", false, 0},
      {",1", false, 0},
      {"1-", false, 0},
      {"a", false, 0},
      {"0 - 3", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t mask = 0;
    EXPECT_EQ(qxCpuListParse(c.text, &mask), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(mask, c.mask) << c.text;
    }
  }
}

// The process topology against /sys: every online processor once, one processor of every core
// before any core's second one, and the spin count that goes with the count.
TEST(CpuTopology, ProcessTopologyAgreesWithTheSystem) {
  const uint32_t count = qxCpuCount();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(count, uint32_t(std::min(online, 64L)));
  EXPECT_EQ(qxCpuSpinCount(), count == 1 ? 1 : 500);

  const fs::path sys = "/sys/devices/system/cpu";
  auto read_id = [&](uint32_t cpu, const char* name) {
    std::ifstream in(sys / ("cpu" + std::to_string(cpu)) / "topology" / name);
    // Stays -1 when the file cannot be opened, since extraction from a failed stream leaves the
    // variable alone.
    long id = -1;
    in >> id;
    return id;
  };
  std::set<uint32_t> seen;
  std::set<std::pair<long, long>> cores_seen;
  bool second_threads_started = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t cpu = qxCpuCoreForIndex(i);
    EXPECT_TRUE(seen.insert(cpu).second) << "processor " << cpu << " twice";
    EXPECT_TRUE(fs::exists(sys / ("cpu" + std::to_string(cpu)))) << cpu;
    // Core ids can repeat in different packages, so only the pair identifies a core.
    auto core = std::make_pair(read_id(cpu, "physical_package_id"), read_id(cpu, "core_id"));
    bool new_core = cores_seen.insert(core).second;
    // From the first repeated core onwards, a core not seen before breaks the expected order.
    if (!new_core) second_threads_started = true;
    EXPECT_FALSE(new_core && second_threads_started) << "a new core at index " << i << " after a sibling";
  }
  // Three laps over the table show that the index wraps at the count.
  for (uint32_t i = 0; i < 3 * count; ++i) EXPECT_EQ(qxCpuCoreForIndex(i), qxCpuCoreForIndex(i % count));
}

// Another module's test can give the process a machine of its choice before anything asks.
TEST(CpuTopology, ProcessTopologyCanComeFromAnotherFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose topology is still unread
  // Cores {0,2} and {1,3} give the order 0, 1, 3, 2, and index 5 wraps to 1. The first init
  // returns 1 and the second 0, so the later queries keep this folder's table instead of reading
  // /sys. The inner block ends before std::exit, which would not destroy the local folder.
  EXPECT_EXIT(
      {
        bool ok;
        {
          FakeCpuFolder folder;
          folder.Write("online", "0-3");
          for (int n = 0; n < 4; ++n) folder.Cpu(n, n % 2 ? "1,3" : "0,2", "0-3");
          ok = qxCpuTopologyInitFrom(folder.Path().c_str()) == 1 && qxCpuTopologyInit() == 0 &&
               qxCpuCount() == 4 && qxCpuCoreForIndex(0) == 0 && qxCpuCoreForIndex(1) == 1 &&
               qxCpuCoreForIndex(2) == 3 && qxCpuCoreForIndex(3) == 2 && qxCpuCoreForIndex(5) == 1;
        }
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Threads that ask at the same moment all see the complete table.
TEST(CpuTopology, ConcurrentFirstCallersSeeTheWholeTable) {
  constexpr int kThreads = 4;
  std::barrier start(kThreads);
  // Sized before the threads start, so each thread appends to its own element and the outer vector
  // never moves.
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // The table holds at most 64 entries, so 64 indices visit every one, wrapping on smaller
      // machines.
      for (uint32_t i = 0; i < 64; ++i) seen[t].push_back(qxCpuCoreForIndex(i));
    });
  for (auto& t : threads) t.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(qxCpuTopologyInit(), 0);
}

}  // namespace

namespace {

std::vector<int> CoreFirsts(const qxCpuCores& cores) {
  return std::vector<int>(cores.first, cores.first + cores.count);
}

TEST(CpuCores, ReadsCoresWithAllTheirProcessors) {
  {
    FakeCpuFolder folder;
    folder.Machine(4, 2);
    qxCpuCores cores;
    ASSERT_EQ(qxCpuCoresRead(folder.Path().c_str(), &cores), 1);
    EXPECT_EQ(CoreFirsts(cores), (std::vector<int>{0, 2, 4, 6}));
    EXPECT_EQ(cores.hyperthreaded, 4u);
    // Entry 2 is the third core, processors 4 and 5; the array is indexed by core, not by
    // processor number.
    EXPECT_TRUE(CPU_ISSET(5, &cores.processors[2]) && CPU_ISSET(4, &cores.processors[2]));
    EXPECT_EQ(CPU_COUNT(&cores.processors[2]), 2);
  }
  {
    // Siblings numbered after the cores, one processor offline, one without topology files.
    FakeCpuFolder folder;
    // Processor 3 is offline and 6 gets no files. Core 1 lists 1, 3 and 5 but keeps 1 and 5;
    // processors 4 and 5 are skipped as already seen, so the cores start at 0, 1, 2 and 6, and two
    // of them have two threads.
    folder.Write("online", "0-2,4-6");
    for (auto [n, core] : {std::pair{0, "0,4"}, {1, "1,3,5"}, {2, "2"}, {4, "0,4"}, {5, "1,3,5"}})
      folder.Cpu(n, core, "0-7");
    qxCpuCores cores;
    ASSERT_EQ(qxCpuCoresRead(folder.Path().c_str(), &cores), 1);
    EXPECT_EQ(CoreFirsts(cores), (std::vector<int>{0, 1, 2, 6}));
    EXPECT_EQ(cores.hyperthreaded, 2u);
    EXPECT_EQ(CPU_COUNT(&cores.processors[1]), 2) << "offline processors belong to no core";
    EXPECT_EQ(CPU_COUNT(&cores.processors[3]), 1);
  }
  {
    // 130 cores of two threads: processor numbers far above 64, and only the first 128 cores kept.
    FakeCpuFolder folder;
    folder.Machine(130, 2);
    qxCpuCores cores;
    ASSERT_EQ(qxCpuCoresRead(folder.Path().c_str(), &cores), 1);
    EXPECT_EQ(cores.count, 128u);
    // With two threads per core, core 127 starts at 2 * 127 = 254; the reader stops once 128 cores
    // are stored.
    EXPECT_EQ(cores.first[127], 254);
    EXPECT_TRUE(CPU_ISSET(255, &cores.processors[127]));
  }
  FakeCpuFolder empty;
  qxCpuCores cores;
  EXPECT_EQ(qxCpuCoresRead(empty.Path().c_str(), &cores), 0);
}

}  // namespace
