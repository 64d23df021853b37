// Our mutex, semaphore and millisecond clock beside std::mutex, POSIX sem_t and clock_gettime.
// Contended cases run on several threads sharing one lock or semaphore.
#include <benchmark/benchmark.h>
#include <semaphore.h>

#include <ctime>
#include <mutex>

#include "platform/threads.h"
#include "platform/timer.h"

namespace {

qxMutexRecord shared_qx_mutex;
std::mutex shared_std_mutex;
qxSemaphoreRecord shared_qx_semaphore;
sem_t shared_sem;
int64_t guarded_counter;  // changed only under the lock being measured

void QxMutex(benchmark::State& state) {
  if (state.thread_index() == 0) qxMutexCreate(&shared_qx_mutex, 0);
  for (auto _ : state) {
    qxMutexLock(&shared_qx_mutex);
    benchmark::DoNotOptimize(++guarded_counter);
    qxMutexUnlock(&shared_qx_mutex);
  }
}
BENCHMARK(QxMutex)->ThreadRange(1, 8)->UseRealTime();

void StdMutex(benchmark::State& state) {
  for (auto _ : state) {
    shared_std_mutex.lock();
    benchmark::DoNotOptimize(++guarded_counter);
    shared_std_mutex.unlock();
  }
}
BENCHMARK(StdMutex)->ThreadRange(1, 8)->UseRealTime();

// Every iteration gives a unit and takes one; with several threads they meet on one count.
void QxSemaphore(benchmark::State& state) {
  if (state.thread_index() == 0) qxSemaphoreCreate(&shared_qx_semaphore, 0, 0);
  for (auto _ : state) {
    qxSemaphoreIncrement(&shared_qx_semaphore, 1);
    qxSemaphoreDecrementOrWait(&shared_qx_semaphore, qxWaitForever);
  }
}
BENCHMARK(QxSemaphore)->ThreadRange(1, 8)->UseRealTime();

void PosixSemaphore(benchmark::State& state) {
  if (state.thread_index() == 0) sem_init(&shared_sem, 0, 0);
  for (auto _ : state) {
    sem_post(&shared_sem);
    sem_wait(&shared_sem);
  }
}
BENCHMARK(PosixSemaphore)->ThreadRange(1, 8)->UseRealTime();

// Two threads hand one unit back and forth through two semaphores: every wait sleeps.
template <class Give, class Take>
void PingPong(benchmark::State& state, Give give, Take take) {
  for (auto _ : state) {
    if (state.thread_index() == 0) {
      give(0);
      take(1);
    } else {
      take(0);
      give(1);
    }
  }
}

qxSemaphoreRecord ping_qx[2];
void QxSemaphorePingPong(benchmark::State& state) {
  if (state.thread_index() == 0)
    for (auto& s : ping_qx) qxSemaphoreCreate(&s, 0, 0);
  PingPong(
      state, [](int i) { qxSemaphoreIncrement(&ping_qx[i], 1); },
      [](int i) { qxSemaphoreDecrementOrWait(&ping_qx[i], qxWaitForever); });
}
BENCHMARK(QxSemaphorePingPong)->Threads(2)->UseRealTime();

sem_t ping_sem[2];
void PosixSemaphorePingPong(benchmark::State& state) {
  if (state.thread_index() == 0)
    for (auto& s : ping_sem) sem_init(&s, 0, 0);
  PingPong(
      state, [](int i) { sem_post(&ping_sem[i]); }, [](int i) { sem_wait(&ping_sem[i]); });
}
BENCHMARK(PosixSemaphorePingPong)->Threads(2)->UseRealTime();

void TimerRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TimerReadMs());
}
BENCHMARK(TimerRead)->ThreadRange(1, 4)->UseRealTime();

void ClockGettimeMonotonic(benchmark::State& state) {
  timespec now;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(ClockGettimeMonotonic)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
