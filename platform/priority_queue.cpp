#include "platform/priority_queue.h"

#include "platform/mem_alloc.h"

namespace {

using Node = PrioQueueNode;

constexpr uint32_t kBlockNodes = 512;
// Deeper than any AVL tree that fits in memory (one of height 64 needs more than 2^44 nodes).
constexpr int kMaxDepth = 64;

struct BlockHeader {
  void* next;
  uint64_t node_count;
  uint64_t unused[2];  // the nodes start 32 bytes in
};
static_assert(sizeof(BlockHeader) == 32 && sizeof(Node) == 32);

uintptr_t RunLength(const Node* node) {
  return reinterpret_cast<uintptr_t>(node->left);
}

void MakeRun(Node* first, uintptr_t length, Node* next_run) {
  first->left = reinterpret_cast<Node*>(length);
  first->right = next_run;
}

bool AddBlock(PrioQueue* queue, uint32_t node_count) {
  auto* header = static_cast<BlockHeader*>(MemAlloc(sizeof(BlockHeader) + uint64_t(node_count) * sizeof(Node)));
  if (!header) return false;
  header->next = queue->blocks;
  header->node_count = node_count;
  queue->blocks = header;
  MakeRun(reinterpret_cast<Node*>(header + 1), node_count, queue->free_nodes);
  queue->free_nodes = reinterpret_cast<Node*>(header + 1);
  return true;
}

Node* RotateLeft(Node* p) {
  Node* r = p->right;
  p->right = r->left;
  r->left = p;
  return r;
}

Node* RotateRight(Node* p) {
  Node* l = p->left;
  p->left = l->right;
  l->right = p;
  return l;
}

// Restores the balance of a subtree whose root leans by 2; returns the new root. *shrank tells whether
// the subtree is now one level lower than it was before the change that unbalanced it.
Node* Rebalance(Node* p, bool* shrank) {
  const int side = p->balance > 0 ? 1 : -1;
  Node* child = side > 0 ? p->right : p->left;
  if (child->balance == -side) {  // the child leans the other way: double rotation
    Node* grandchild = side > 0 ? child->left : child->right;
    if (side > 0) {
      p->right = RotateRight(child);
    } else {
      p->left = RotateLeft(child);
    }
    Node* top = side > 0 ? RotateLeft(p) : RotateRight(p);
    p->balance = grandchild->balance == side ? -side : 0;
    child->balance = grandchild->balance == -side ? side : 0;
    grandchild->balance = 0;
    *shrank = true;
    return top;
  }
  Node* top = side > 0 ? RotateLeft(p) : RotateRight(p);
  if (child->balance == 0) {  // only after a removal
    p->balance = side;
    child->balance = -side;
    *shrank = false;
  } else {
    p->balance = child->balance = 0;
    *shrank = true;
  }
  return top;
}

void Insert(PrioQueue* queue, Node* node) {
  Node** path[kMaxDepth];
  int depth = 0;
  bool turned_left = false;
  Node** link = &queue->root;
  while (*link) {
    path[depth++] = link;
    if (node->key < (*link)->key) {
      link = &(*link)->left;
      turned_left = true;
    } else {
      link = &(*link)->right;
    }
  }
  node->left = node->right = nullptr;
  node->balance = 0;
  *link = node;
  if (!turned_left) queue->largest = node;

  // Walk back up while the subtree grew; one rotation restores the height it had.
  for (Node* child = node; depth-- > 0;) {
    Node* p = *path[depth];
    p->balance += p->right == child ? 1 : -1;
    if (p->balance == 0) break;
    if (p->balance == 2 || p->balance == -2) {
      bool shrank;
      *path[depth] = Rebalance(p, &shrank);
      break;
    }
    child = p;
  }
}

}  // namespace

int PrioQueueInit(PrioQueue* queue, uint32_t node_count) {
  *queue = PrioQueue{};
  return AddBlock(queue, node_count ? node_count : kBlockNodes) ? 1 : 0;
}

PrioQueueNode* PrioQueuePush(PrioQueue* queue, int32_t item, double key) {
  if (!queue->free_nodes && !AddBlock(queue, kBlockNodes)) return nullptr;
  Node* node = queue->free_nodes;
  if (RunLength(node) > 1) {
    MakeRun(node + 1, RunLength(node) - 1, node->right);
    queue->free_nodes = node + 1;
  } else {
    queue->free_nodes = node->right;
  }
  node->key = key;
  node->item = item;
  Insert(queue, node);
  return node;
}

PrioQueueNode* PrioQueuePopMax(PrioQueue* queue) {
  if (!queue->largest) return nullptr;
  Node** path[kMaxDepth];
  int depth = 0;
  Node** link = &queue->root;
  while ((*link)->right) {
    path[depth++] = link;
    link = &(*link)->right;
  }
  Node* max = *link;
  *link = max->left;  // a single leaf or nothing
  queue->largest = max->left ? max->left : depth ? *path[depth - 1] : nullptr;

  // Walk back up while the subtree shrank: each ancestor's right side is one level lower.
  while (depth-- > 0) {
    Node* p = *path[depth];
    p->balance -= 1;
    if (p->balance == -1) break;
    if (p->balance == -2) {
      bool shrank;
      *path[depth] = Rebalance(p, &shrank);
      if (!shrank) break;
    }
  }
  MakeRun(max, 1, queue->free_nodes);
  queue->free_nodes = max;
  return max;
}

int PrioQueueFree(PrioQueue* queue) {
  for (void* block = queue->blocks; block;) {
    void* next = static_cast<BlockHeader*>(block)->next;
    MemFree(block);
    block = next;
  }
  *queue = PrioQueue{};
  return 0;
}
