// The AVL max-queue beside std::priority_queue: filling with random keys and popping everything, and
// the compressor's steady pattern of popping the best entry and pushing its successor.
#include <benchmark/benchmark.h>

#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "platform/priority_queue.h"

namespace {

// Gives both queues the same work: the fixed seed yields identical keys for a given count, and
// each item is the index of its key. The fill-and-drain pair empties its queue in every iteration,
// so one queue object serves the whole run. The pop-and-push pair fills the queue untimed and then
// holds its size constant, counting each step as one item.
std::vector<double> RandomKeys(size_t count) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> key(0, 1000);
  std::vector<double> keys(count);
  for (double& k : keys) k = key(random);
  return keys;
}

using StdQueue = std::priority_queue<std::pair<double, int32_t>>;

void PrioQueueFillDrain(benchmark::State& state) {
  const auto keys = RandomKeys(size_t(state.range(0)));
  PrioQueue queue;
  PrioQueueInit(&queue, 0);
  for (auto _ : state) {
    for (size_t i = 0; i < keys.size(); ++i) PrioQueuePush(&queue, int32_t(i), keys[i]);
    while (PrioQueueNode* node = PrioQueuePopMax(&queue)) benchmark::DoNotOptimize(node->item);
  }
  PrioQueueFree(&queue);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PrioQueueFillDrain)->Arg(1000)->Arg(100000);

void StdPriorityQueueFillDrain(benchmark::State& state) {
  const auto keys = RandomKeys(size_t(state.range(0)));
  StdQueue queue;
  for (auto _ : state) {
    // The key goes first because pairs compare by their first member; equal keys are ordered by
    // index.
    for (size_t i = 0; i < keys.size(); ++i) queue.emplace(keys[i], int32_t(i));
    while (!queue.empty()) {
      benchmark::DoNotOptimize(queue.top().second);
      queue.pop();
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StdPriorityQueueFillDrain)->Arg(1000)->Arg(100000);

// range(0) entries stay in the queue; each step pops the best and pushes a lower key for the same item.
void PrioQueuePopPush(benchmark::State& state) {
  const auto keys = RandomKeys(size_t(state.range(0)));
  PrioQueue queue;
  PrioQueueInit(&queue, 0);
  for (size_t i = 0; i < keys.size(); ++i) PrioQueuePush(&queue, int32_t(i), keys[i]);
  for (auto _ : state) {
    PrioQueueNode* best = PrioQueuePopMax(&queue);
    // The node's item and key are read as arguments, before the push can change the queue. The key
    // shrinks a little each time, 1000 to 999 to 998.001, so other entries get their turn at the
    // top.
    PrioQueuePush(&queue, best->item, best->key * 0.999);
  }
  PrioQueueFree(&queue);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PrioQueuePopPush)->Arg(1000)->Arg(100000);

void StdPriorityQueuePopPush(benchmark::State& state) {
  const auto keys = RandomKeys(size_t(state.range(0)));
  StdQueue queue;
  for (size_t i = 0; i < keys.size(); ++i) queue.emplace(keys[i], int32_t(i));
  for (auto _ : state) {
    // A copy, since pop ends the life of the element that top refers to.
    auto best = queue.top();
    queue.pop();
    queue.emplace(best.first * 0.999, best.second);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StdPriorityQueuePopPush)->Arg(1000)->Arg(100000);

}  // namespace
