// A max-priority queue of (item, key) pairs with double keys: an AVL tree over nodes pooled in blocks
// of 512, so that a long run of pushes and pops allocates memory only once per 512 nodes.
//
// Among equal keys the pair pushed last pops first. A popped node keeps its key and item until the next
// push, which hands out that very node again.
#pragma once

#include <cstdint>

struct PrioQueueNode {
  double key;
  int32_t item;
  int32_t balance;  // height of the right subtree less that of the left: -1, 0 or +1
  PrioQueueNode* left;   // in a free node: the length of the run of free nodes it starts
  PrioQueueNode* right;  // in a free node: the next run
};

struct PrioQueue {
  PrioQueueNode* free_nodes;  // the first run of free nodes
  PrioQueueNode* largest;     // the rightmost node, null when empty
  PrioQueueNode* root;
  void* blocks;               // the node blocks, linked through their first word
};

// Empties the record and allocates a first block of n nodes (0 = 512). 1 done, 0 out of memory.
int PrioQueueInit(PrioQueue* queue, uint32_t node_count);
// The node that now holds the pair, or null when no node could be allocated.
PrioQueueNode* PrioQueuePush(PrioQueue* queue, int32_t item, double key);
// The node with the largest key, removed from the queue; null when the queue is empty.
PrioQueueNode* PrioQueuePopMax(PrioQueue* queue);
// Frees every node block and empties the record. Returns 0.
int PrioQueueFree(PrioQueue* queue);
