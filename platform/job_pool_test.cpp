#include "platform/job_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/testing/fake_cpu_folder_test.h"
#include "platform/topology.h"

namespace {

constexpr uint32_t kCores = 8;

// Every test of running work gives the process's pool eight cores, whatever the machine has, and sets
// the pool size it wants; the sizes themselves are tested in fresh processes.
void UsePool(uint32_t size) {
  static const bool injected = [] {
    FakeCpuFolder folder;
    folder.Machine(kCores, 1);
    return JobsTopologyInitFrom(folder.Path().c_str()) == 1;
  }();
  ASSERT_TRUE(injected) << "the pool read its topology before the tests could give it one";
  JobsSetWorkerLimit(size);
  ASSERT_EQ(JobsWorkerCount(), size);
}

// A pass over `count` items that takes them by an atomic next-index counter and records who did what.
struct CountedPass {
  explicit CountedPass(uint32_t count) : done(count) {}
  std::vector<std::atomic<int>> done;
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> max_slot{0};
  std::mutex slots_lock;
  std::set<uint32_t> slots;
  bool slot_twice = false;

  static void Run(void* argument, uint32_t slot) {
    auto* pass = static_cast<CountedPass*>(argument);
    pass->calls++;
    {
      std::lock_guard<std::mutex> lock(pass->slots_lock);
      pass->slot_twice |= !pass->slots.insert(slot).second;
    }
    for (uint32_t i; (i = pass->next++) < pass->done.size();) pass->done[i]++;
  }
  bool EveryItemOnce() const {
    for (const auto& d : done)
      if (d != 1) return false;
    return true;
  }
};

TEST(JobPool, PassesCoverEveryItemOnce) {
  for (uint32_t size : {1u, 2u, 8u}) {
    UsePool(size);
    uint32_t most_participants = 0;
    for (uint32_t items : {0u, 1u, 7u, 1080u, 100000u}) {
      for (uint32_t limit : {0u, 1u, 2u}) {
        CountedPass pass(items);
        JobsRunAllLimited(CountedPass::Run, &pass, limit);
        const uint32_t allowed = limit ? std::min(limit, size) : size;
        EXPECT_TRUE(pass.EveryItemOnce()) << size << " " << items << " " << limit;
        EXPECT_FALSE(pass.slot_twice);
        EXPECT_GE(pass.calls, 1u);
        EXPECT_LE(pass.calls, allowed) << size << " " << items << " " << limit;
        EXPECT_LT(*pass.slots.rbegin(), size);
        if (limit == 0) most_participants = std::max(most_participants, pass.calls.load());
      }
    }
    // Workers are idle between passes (but for a moment when one looks for a pass to join), so
    // full passes get every worker.
    EXPECT_EQ(most_participants, size);
  }
}

// A pass whose every item runs a pass of its own, and single jobs that run passes.
TEST(JobPool, NestedPassesFinish) {
  UsePool(8);
  struct Outer {
    std::atomic<uint32_t> next{0};
    std::atomic<uint64_t> sum{0};
    static void Inner(void* argument, uint32_t) {
      auto* pass = static_cast<CountedPass*>(argument);
      CountedPass::Run(pass, 0);
    }
    static void Run(void* argument, uint32_t) {
      auto* outer = static_cast<Outer*>(argument);
      for (uint32_t i; (i = outer->next++) < 64;) {
        CountedPass inner(100 + i);
        JobsRunAll(CountedPass::Run, &inner);
        if (inner.EveryItemOnce()) outer->sum += 100 + i;
      }
    }
  } outer;
  JobsRunAll(Outer::Run, &outer);
  EXPECT_EQ(outer.sum, 64u * 100 + 63 * 64 / 2);

  std::vector<std::unique_ptr<CountedPass>> passes;
  std::vector<JobsDoneHandle> handles(4, nullptr);
  for (int j = 0; j < 4; ++j) {
    passes.push_back(std::make_unique<CountedPass>(5000));
    ASSERT_EQ(JobsStartAsync([](void* p, uint32_t) { JobsRunAll(CountedPass::Run, p); }, passes[j].get(), &handles[j]),
              1);
  }
  for (auto& handle : handles) JobsWait(&handle);
  for (auto& pass : passes) EXPECT_TRUE(pass->EveryItemOnce());
}

// Blocks the workers that take it until released, counting those that run it.
struct Blocker {
  std::atomic<int> running{0};
  std::atomic<bool> release{false};
  static void Run(void* argument, uint32_t) {
    auto* blocker = static_cast<Blocker*>(argument);
    blocker->running++;
    while (!blocker->release) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
};

TEST(JobPool, RingRefusesThe257thJob) {
  UsePool(8);
  Blocker blocker;
  std::vector<JobsDoneHandle> handles(kCores - 1 + 257, nullptr);
  for (uint32_t w = 0; w < kCores - 1; ++w) ASSERT_EQ(JobsStartAsync(Blocker::Run, &blocker, &handles[w]), 1);
  while (blocker.running < int(kCores - 1)) std::this_thread::yield();

  std::atomic<int> ran{0};
  auto count = [](void* argument, uint32_t) { ++*static_cast<std::atomic<int>*>(argument); };
  for (int j = 0; j < 256; ++j) ASSERT_EQ(JobsStartAsync(count, &ran, &handles[kCores - 1 + j]), 1) << j;
  JobsDoneHandle refused = nullptr;
  EXPECT_EQ(JobsStartAsync(count, &ran, &refused), 0);
  EXPECT_EQ(refused, nullptr) << "a refused job creates nothing";

  blocker.release = true;
  for (auto& handle : handles) JobsWait(&handle);
  EXPECT_EQ(ran, 256);
}

// A worker whose fellow workers are all busy with jobs: queuing would wait on itself, so a job it
// starts is refused and a job it runs runs on itself.
TEST(JobPool, WorkerWithEveryWorkerBusyRunsJobsItself) {
  UsePool(8);
  Blocker blocker;
  std::vector<JobsDoneHandle> handles(kCores - 2, nullptr);
  for (auto& handle : handles) ASSERT_EQ(JobsStartAsync(Blocker::Run, &blocker, &handle), 1);
  while (blocker.running < int(kCores - 2)) std::this_thread::yield();

  struct Probe {
    int started = -1;
    std::thread::id ran_on, asked_from;
    uint32_t index = 99;
  } probe;
  auto probe_job = [](void* argument, uint32_t) {
    auto* p = static_cast<Probe*>(argument);
    p->asked_from = std::this_thread::get_id();
    p->started = JobsStartAsync([](void*, uint32_t) {}, nullptr, nullptr);
    JobsDoneHandle done = nullptr;
    JobsRunOnWorker(
        [](void* a, uint32_t index) {
          auto* q = static_cast<Probe*>(a);
          q->ran_on = std::this_thread::get_id();
          q->index = index;
        },
        p, &done);
    JobsWait(&done);
  };
  JobsDoneHandle done = nullptr;
  JobsRunOnWorker(probe_job, &probe, &done);
  JobsWait(&done);
  EXPECT_EQ(probe.started, 0);
  EXPECT_EQ(probe.ran_on, probe.asked_from);
  EXPECT_EQ(probe.index, 0u);
  blocker.release = true;
  for (auto& handle : handles) JobsWait(&handle);
}

TEST(JobPool, AsyncJobsAndWaits) {
  UsePool(8);
  struct Job {
    std::atomic<int> value{0};
    uint32_t index = 999;
    static void Run(void* argument, uint32_t index) {
      auto* job = static_cast<Job*>(argument);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      job->index = index;
      job->value = 42;
    }
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<Job> jobs(20);
    std::vector<JobsDoneHandle> handles(jobs.size(), nullptr);
    for (size_t j = 0; j < jobs.size(); ++j) {
      if (round == 0) {
        ASSERT_EQ(JobsStartAsync(Job::Run, &jobs[j], &handles[j]), 1);
      } else {
        JobsRunOnWorker(Job::Run, &jobs[j], round == 1 ? &handles[j] : nullptr);
      }
    }
    for (auto& handle : handles) {
      JobsWait(&handle);
      EXPECT_EQ(handle, nullptr);
      JobsWait(&handle);  // a second wait returns at once
    }
    if (round == 2) {  // nothing to wait on
      for (const Job& job : jobs)
        while (job.value != 42) std::this_thread::yield();
    }
    for (const Job& job : jobs) {
      EXPECT_EQ(job.value, 42);
      EXPECT_LT(job.index, kCores - 1) << "a worker's number";
    }
  }
  JobsWait(nullptr);
}

TEST(JobPool, PoolOfOneRunsEverythingOnTheCaller) {
  UsePool(1);
  JobsDoneHandle done = reinterpret_cast<JobsDoneHandle>(0x1);
  EXPECT_EQ(JobsStartAsync([](void*, uint32_t) {}, nullptr, &done), 0);
  EXPECT_EQ(done, reinterpret_cast<JobsDoneHandle>(0x1)) << "left alone";

  std::thread::id ran_on;
  uint32_t index = 99;
  struct Seen {
    std::thread::id* ran_on;
    uint32_t* index;
  } seen{&ran_on, &index};
  done = nullptr;
  JobsRunOnWorker(
      [](void* a, uint32_t i) {
        auto* s = static_cast<Seen*>(a);
        *s->ran_on = std::this_thread::get_id();
        *s->index = i;
      },
      &seen, &done);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(index, 0u);
  JobsWait(&done);
  EXPECT_EQ(JobsShouldYield(), 0);
  UsePool(8);
}

// A top-level pass that finds every worker busy in a nested pass wants late joiners: the nested
// shares are told to yield (never the thread that started the nested pass), their items are still all
// done, and the yielding workers join the top-level pass.
TEST(JobPool, NestedSharesYieldToATopLevelPass) {
  UsePool(8);
  constexpr uint32_t kItems = 300;
  struct Top {
    CountedPass items{3 * kItems};
    std::atomic<bool> started{false};
    static void Share(void* argument, uint32_t slot) {
      auto* top = static_cast<Top*>(argument);
      top->started = true;
      top->items.calls++;
      {
        std::lock_guard<std::mutex> lock(top->items.slots_lock);
        top->items.slots.insert(slot);
      }
      for (uint32_t i; (i = top->items.next++) < top->items.done.size();) {
        top->items.done[i]++;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
  } top;
  struct Nested {
    CountedPass items{kItems};
    Top* top;
    std::atomic<int> yields{0};
    std::atomic<bool> owner_told_to_yield{false};
    std::thread::id owner;
    std::atomic<int> started{0};
    static void Share(void* argument, uint32_t) {
      auto* n = static_cast<Nested*>(argument);
      n->started++;
      // The items wait until the top-level pass runs, so that every share meets it.
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           !n->top->started && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      bool owner = std::this_thread::get_id() == n->owner;
      for (uint32_t i; (i = n->items.next++) < kItems;) {
        n->items.done[i]++;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (JobsShouldYield()) {
          if (owner) {
            n->owner_told_to_yield = true;
          } else {
            n->yields++;
            break;
          }
        }
      }
    }
    static void Job(void* argument, uint32_t) {
      auto* n = static_cast<Nested*>(argument);
      n->owner = std::this_thread::get_id();
      JobsRunAll(Share, n);
    }
  } nested;
  nested.top = &top;
  JobsDoneHandle done = nullptr;
  ASSERT_EQ(JobsStartAsync(Nested::Job, &nested, &done), 1);
  // Every worker goes into the nested pass, but for one that was just then looking for a pass to join.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       nested.started < int(kCores - 1) && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();

  JobsRunAll(Top::Share, &top);
  JobsWait(&done);
  EXPECT_TRUE(nested.items.EveryItemOnce());
  EXPECT_TRUE(top.items.EveryItemOnce());
  EXPECT_FALSE(nested.owner_told_to_yield);
  if (nested.started > 1) {
    EXPECT_GT(nested.yields, 0);
    EXPECT_GT(top.items.calls, 1u) << "workers that yielded joined the top-level pass";
  }
  EXPECT_EQ(JobsShouldYield(), 0) << "not a worker";
}

// Single jobs and passes from several threads at once: every job runs once, every pass covers its
// items, even while passes take back shares of workers that then get jobs.
TEST(JobPool, JobsAndPassesFromManyThreads) {
  UsePool(8);
  std::atomic<int> started{0}, ran{0};
  std::atomic<bool> stop{false}, passes_ok{true};
  auto count = [](void* argument, uint32_t) { ++*static_cast<std::atomic<int>*>(argument); };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      while (!stop) {
        if (t == 0 ? JobsStartAsync(count, &ran, nullptr) : (JobsRunOnWorker(count, &ran, nullptr), 1)) {
          started++;
        } else {
          count(&ran, 0);
          started++;
        }
      }
    });
    threads.emplace_back([&, t] {
      while (!stop) {
        CountedPass pass(t == 0 ? 0 : 50);
        JobsRunAll(CountedPass::Run, &pass);
        if (!pass.EveryItemOnce()) passes_ok = false;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (auto& thread : threads) thread.join();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       ran != started && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran, started);
  EXPECT_TRUE(passes_ok);
  EXPECT_GT(started, 0);
}

// Sizes and limits from the topology; each case reads its own in a fresh process.
TEST(JobPool, SizesFollowTheCores) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    int cores, threads;
    uint32_t size, default_workers;
  } cases[] = {
      {"one core", 1, 1, 1, 1},        {"two cores", 2, 1, 2, 1},         {"three cores", 3, 1, 3, 2},
      {"8 cores, 16 threads", 8, 2, 8, 6}, {"16 cores", 16, 2, 16, 13},   {"128 cores", 128, 2, 128, 124},
      {"150 cores, 300 threads", 150, 2, 128, 124},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          FakeCpuFolder folder;
          folder.Machine(c.cores, c.threads);
          bool ok = JobsTopologyInitFrom(folder.Path().c_str()) == 1 && JobsWorkerCount() == c.size &&
                    JobsDefaultWorkers() == c.default_workers;
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.what;
  }
}

TEST(JobPool, LimitsAndWidening) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    int cores, threads;
    uint32_t limit;  // for JobsSetWorkerLimit before widening, 0 = none
    uint32_t items;
    uint32_t size;  // after JobsAllowHyperthreads(items)
  } cases[] = {
      {"8 hyperthreaded cores, 13 items: widened to 15", 8, 2, 0, 13, 15},
      {"12 items are too few", 8, 2, 0, 12, 8},
      {"a smaller requested limit stays", 8, 2, 4, 13, 4},
      {"a larger requested limit is capped at the widened size", 8, 2, 40, 100, 15},
      {"cores without hyperthreads", 8, 1, 0, 100, 8},
      {"two cores never widen", 2, 2, 0, 100, 2},
      {"33 cores widen to 65", 33, 2, 0, 100, 65},
      {"34 cores never widen", 34, 2, 0, 100, 34},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          FakeCpuFolder folder;
          folder.Machine(c.cores, c.threads);
          JobsTopologyInitFrom(folder.Path().c_str());
          if (c.limit) JobsSetWorkerLimit(c.limit);
          JobsAllowHyperthreads(c.items);
          uint32_t size = JobsWorkerCount();
          if (size != c.size) std::fprintf(stderr, "size %u\n", size);
          std::exit(size == c.size ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.what;
  }
  // "CPUs" 4 on 8 cores: the pool has 4 participants, so the first pass starts three workers, and a
  // limit of 0 changes nothing; raising the limit starts the others at the next pass.
  EXPECT_EXIT(
      {
        FakeCpuFolder folder;
        folder.Machine(8, 2);
        JobsTopologyInitFrom(folder.Path().c_str());
        auto threads = [] {
          return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
        };
        auto empty = [](void*, uint32_t) {};
        auto before = threads();
        bool ok = JobsSetWorkerLimit(4) == 8 && JobsSetWorkerLimit(0) == 4 && JobsWorkerCount() == 4;
        JobsRunAll(empty, nullptr);
        auto first = threads();  // a sanitizer may add a thread of its own here
        JobsRunAll(empty, nullptr);
        ok &= first - before >= 3 && first - before <= 4 && threads() == first;
        ok &= JobsSetWorkerLimit(100) == 4 && JobsWorkerCount() == 8;
        JobsRunAll(empty, nullptr);
        ok &= threads() == first + 4;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// On this machine: each worker runs on a whole core of its own, and the first core is left to the
// thread that drives the work.
TEST(JobPool, WorkersGetACoreEach) {
  qxCpuCores cores;
  cpu_set_t allowed;
  ASSERT_EQ(qxCpuCoresRead("/sys/devices/system/cpu", &cores), 1);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (cores.count < 3 || uint32_t(CPU_COUNT(&allowed)) != uint32_t(sysconf(_SC_NPROCESSORS_ONLN)))
    GTEST_SKIP() << "fewer than 3 cores, or the process may not run on every processor";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        JobsTopologyInitFrom("/sys/devices/system/cpu");
        uint32_t size = std::min(cores.count, 128u);
        struct Seen {
          uint32_t size;
          std::mutex lock;
          std::thread::id caller = std::this_thread::get_id();
          std::vector<cpu_set_t> sets;
        } seen;
        seen.size = size;
        JobsRunAll(
            [](void* argument, uint32_t) {
              auto* s = static_cast<Seen*>(argument);
              cpu_set_t set;
              sched_getaffinity(0, sizeof set, &set);
              if (std::this_thread::get_id() != s->caller) {
                std::lock_guard<std::mutex> lock(s->lock);
                s->sets.push_back(set);
                return;
              }
              // The caller waits for the workers, so that none of their shares comes back to it.
              for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                   std::chrono::steady_clock::now() < until;) {
                std::lock_guard<std::mutex> lock(s->lock);
                if (s->sets.size() + 1 >= s->size) break;
              }
            },
            &seen);
        std::vector<int> used(size, 0);
        for (const cpu_set_t& set : seen.sets)
          for (uint32_t c = 0; c < size; ++c) used[c] += CPU_EQUAL(&set, &cores.processors[c]);
        bool ok = seen.sets.size() == size - 1 && used[0] == 0;
        for (uint32_t c = 1; c < size; ++c) ok &= used[c] == 1;
        if (!ok) std::fprintf(stderr, "%zu workers seen\n", seen.sets.size());
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
