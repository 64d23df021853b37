/*
 * Exercises the queue through its public calls and also walks its nodes and block list directly. A
 * long random run is compared pop by pop with a multimap, sorted input tests the height bound, and
 * small cases pin down ties, emptiness and node reuse. The last test counts blocks to show when
 * the pool grows. Each queue is initialised before use and freed at the end, since the record has
 * no destructor.
 */
#include "platform/priority_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

// The height of a subtree, checking every node's balance, AVL shape and key order on the way.
int CheckedHeight(const PrioQueueNode* node, bool* ok) {
  if (!node) return 0;
  int left = CheckedHeight(node->left, ok), right = CheckedHeight(node->right, ok);
  *ok &= node->balance == right - left && std::abs(right - left) <= 1;
  *ok &= !node->left || node->left->key <= node->key;
  *ok &= !node->right || node->right->key >= node->key;
  return 1 + std::max(left, right);
}

// Follows the links in the first word of each block, so it relies on the header keeping its next
// pointer there.
size_t BlockCount(const PrioQueue& queue) {
  size_t count = 0;
  for (void* block = queue.blocks; block; block = *static_cast<void**>(block)) ++count;
  return count;
}

TEST(PrioQueue, PopsInTheOrderOfAMultimap) {
  std::mt19937 random(7);
  PrioQueue queue;
  ASSERT_EQ(PrioQueueInit(&queue, 0), 1);
  // Keys from a small range, so that many are equal; the multimap keeps equal keys in push order,
  // and the queue pops the last pushed of them first.
  std::multimap<double, int32_t> reference;
  // An action below 6 pushes, so the queue gains about 0.2 nodes a step and nears 8000 by step
  // 40000; after that only 3 in 10 push and it shrinks by about 0.4 a step, back towards empty.
  std::uniform_int_distribution<int> key(0, 200), action(0, 9);
  int32_t next_item = 0;
  for (int step = 0; step < 60000; ++step) {
    bool push = reference.empty() || action(random) < (step < 40000 ? 6 : 3);
    if (push) {
      // Quarter steps from -10 to 40 are exact in a double, so the keys can be compared with plain
      // equality.
      double k = key(random) * 0.25 - 10;
      PrioQueueNode* node = PrioQueuePush(&queue, next_item, k);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->item, next_item);
      reference.emplace(k, next_item++);
    } else {
      auto last = std::prev(reference.end());
      PrioQueueNode* node = PrioQueuePopMax(&queue);
      ASSERT_NE(node, nullptr);
      ASSERT_EQ(node->key, last->first) << step;
      ASSERT_EQ(node->item, last->second) << step;
      reference.erase(last);
    }
    // The check visits the whole tree, so it runs only once in 5000 steps.
    if (step % 5000 == 0) {
      bool ok = true;
      CheckedHeight(queue.root, &ok);
      ASSERT_TRUE(ok) << step;
    }
  }
  while (!reference.empty()) {
    PrioQueueNode* node = PrioQueuePopMax(&queue);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->item, std::prev(reference.end())->second);
    reference.erase(std::prev(reference.end()));
  }
  EXPECT_EQ(PrioQueuePopMax(&queue), nullptr);
  EXPECT_EQ(queue.root, nullptr);
  EXPECT_EQ(PrioQueueFree(&queue), 0);
  EXPECT_EQ(queue.blocks, nullptr);
}

TEST(PrioQueue, StaysBalancedOnSortedInput) {
  for (bool ascending : {true, false}) {
    PrioQueue queue;
    PrioQueueInit(&queue, 0);
    constexpr int kCount = 1 << 16;
    for (int i = 0; i < kCount; ++i) PrioQueuePush(&queue, i, ascending ? i : kCount - i);
    bool ok = true;
    int height = CheckedHeight(queue.root, &ok);
    EXPECT_TRUE(ok);
    EXPECT_LE(height, 23) << "an AVL tree of 2^16 nodes is at most 1.44 log2 n high";
    // Descending input pushes key kCount - i, which makes the keys 1 to kCount; the pop at index i
    // therefore gives i + 1.
    for (int i = kCount; i-- > 0;) ASSERT_EQ(PrioQueuePopMax(&queue)->key, ascending ? i : i + 1);
    PrioQueueFree(&queue);
  }
}

TEST(PrioQueue, SmallCases) {
  PrioQueue queue;
  ASSERT_EQ(PrioQueueInit(&queue, 100), 1);
  EXPECT_EQ(PrioQueuePopMax(&queue), nullptr);

  PrioQueuePush(&queue, 5, 1.5);
  PrioQueueNode* only = PrioQueuePopMax(&queue);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->item, 5);
  EXPECT_EQ(PrioQueuePopMax(&queue), nullptr);

  // Key 2 lands to the right of 1, itself left of 3, which forces a double rotation.
  for (auto [item, key] : {std::pair{3, 3.0}, {1, 1.0}, {2, 2.0}}) PrioQueuePush(&queue, item, key);
  for (int expected : {3, 2, 1}) EXPECT_EQ(PrioQueuePopMax(&queue)->item, expected);

  PrioQueuePush(&queue, 7, 4.0);
  PrioQueuePush(&queue, 8, 4.0);
  EXPECT_EQ(PrioQueuePopMax(&queue)->item, 8);
  // The pointer stays readable after the pop because the node goes back to the pool, not to the
  // allocator.
  PrioQueueNode* popped = PrioQueuePopMax(&queue);
  EXPECT_EQ(popped->item, 7);
  EXPECT_EQ(popped->key, 4.0);
  EXPECT_EQ(PrioQueuePush(&queue, 9, -1.0), popped) << "the next push reuses the popped node";
  PrioQueueFree(&queue);
}

TEST(PrioQueue, GrowsByBlocksOf512) {
  // A first_block of 0 means 512 nodes, and later blocks hold 512 whatever the first held: 100 +
  // 512 = 612 pushes fit in two blocks, while 1025 need a third.
  struct Case {
    uint32_t first_block;
    int pushes;
    size_t blocks;
  } cases[] = {{0, 512, 1}, {0, 513, 2}, {0, 1024, 2}, {0, 1025, 3}, {100, 100, 1}, {100, 101, 2}, {100, 612, 2}};
  for (const Case& c : cases) {
    PrioQueue queue;
    ASSERT_EQ(PrioQueueInit(&queue, c.first_block), 1);
    for (int i = 0; i < c.pushes; ++i) ASSERT_NE(PrioQueuePush(&queue, i, i % 17), nullptr);
    EXPECT_EQ(BlockCount(queue), c.blocks) << c.first_block << " " << c.pushes;
    // Pops and pushes reuse the freed nodes.
    for (int round = 0; round < 3; ++round) {
      // Emptying the queue first returns every node to the free runs, so the same number of pushes
      // needs no new block.
      for (int i = 0; i < c.pushes; ++i) PrioQueuePopMax(&queue);
      for (int i = 0; i < c.pushes; ++i) PrioQueuePush(&queue, i, -i);
    }
    EXPECT_EQ(BlockCount(queue), c.blocks);
    PrioQueueFree(&queue);
  }
}

}  // namespace
