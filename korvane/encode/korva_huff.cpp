#include "korvane/encode/korva_huff.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/mem_alloc.h"

namespace {

// Child references of the merge: a value, or an internal node numbered from 0 plus kNodeBase.
constexpr uint32_t kNodeBase = 0x10000;
// Internal nodes that a first child of the root's chain of second children may hold.
constexpr uint32_t kMaxFirstChildNodes = 65535;

struct BitOut {
  BufFile* file;
  uint64_t bits = 0;
  // A length of 0 (the only value of a tree) writes nothing, nor does a value without a code.
  void Put(uint32_t value, uint32_t count) {
    if (count == 0 || count == KorvaHuffNoCode) return;
    BufFileWriteBits(file, value, count);
    bits += count;
  }
};

void ShiftCache(KorvaHuffTree* tree, uint32_t value) {
  tree->cache[2] = tree->cache[1];
  tree->cache[1] = tree->cache[0];
  tree->cache[0] = uint16_t(value);
}

void ClearCounts(KorvaHuffTree* tree) {
  std::memset(tree->counts, 0, sizeof(uint32_t) * tree->valueCount);
  tree->hasValues = false;
  std::memset(tree->cache, 0, sizeof tree->cache);
  std::memset(tree->escapeCounts, 0, sizeof tree->escapeCounts);
}

// Puts a leaf value: 8 raw bits, or the two bytes through the sub-trees.
void PutLeaf(const KorvaHuffTree* tree, BitOut& out, uint32_t value) {
  if (!tree->wide) {
    out.Put(value, 8);
    return;
  }
  const uint32_t low = value & 0xFF, high = value >> 8;
  out.Put(tree->low->counts[low], tree->low->lengths[low]);
  out.Put(tree->high->counts[high], tree->high->lengths[high]);
}

int32_t Build(KorvaHuffTree* tree, BitOut& out);

// The merge of the values with a non-zero count into a code: the two smallest entries become the
// children of a new node (the smallest the second child), leaves taken before nodes of an equal
// count. Leaves sorted by count and nodes made in order of their counts make two queues.
struct Merge {
  std::vector<uint32_t> leaves;
  std::vector<uint64_t> nodeCount;
  std::vector<uint32_t> first, second, nodesBelow;

  uint64_t CountOf(const KorvaHuffTree* tree, uint32_t ref) const {
    return ref >= kNodeBase ? nodeCount[ref - kNodeBase] : tree->counts[ref];
  }

  // Returns false when a code is longer than the limit or a first child of the chain too large.
  bool Run(KorvaHuffTree* tree) {
    std::stable_sort(leaves.begin(), leaves.end(),
                     [&](uint32_t a, uint32_t b) { return tree->counts[a] < tree->counts[b]; });
    const size_t n = leaves.size();
    nodeCount.assign(n - 1, 0);
    first.assign(n - 1, 0);
    second.assign(n - 1, 0);
    nodesBelow.assign(n - 1, 0);
    size_t nextLeaf = 0, nextNode = 0, made = 0;
    const auto take = [&]() -> uint32_t {
      if (nextLeaf < n && (nextNode == made || tree->counts[leaves[nextLeaf]] <= nodeCount[nextNode]))
        return leaves[nextLeaf++];
      return uint32_t(kNodeBase + nextNode++);
    };
    const auto below = [&](uint32_t ref) { return ref >= kNodeBase ? nodesBelow[ref - kNodeBase] : 0u; };
    while (made < n - 1) {
      const uint32_t smaller = take(), larger = take();
      second[made] = smaller;
      first[made] = larger;
      nodeCount[made] = CountOf(tree, smaller) + CountOf(tree, larger);
      nodesBelow[made] = 1 + below(smaller) + below(larger);
      ++made;
    }
    const uint32_t root = uint32_t(kNodeBase + n - 2);
    for (uint32_t at = root; at >= kNodeBase; at = second[at - kNodeBase])
      if (below(first[at - kNodeBase]) > kMaxFirstChildNodes) return false;
    // Codes from the root down: a first child adds bit 0, a second child bit 1, at the depth's bit.
    struct Visit {
      uint32_t ref, depth, code;
    };
    std::vector<Visit> stack{{root, 0, 0}};
    while (!stack.empty()) {
      const Visit v = stack.back();
      stack.pop_back();
      if (v.ref < kNodeBase) {
        if (v.depth > KorvaHuffMaxCodeLength) return false;
        tree->lengths[v.ref] = uint8_t(v.depth);
        tree->counts[v.ref] = v.code;
        continue;
      }
      const uint32_t k = v.ref - kNodeBase;
      stack.push_back({second[k], v.depth + 1, v.code | 1u << (v.depth & 31)});
      stack.push_back({first[k], v.depth + 1, v.code});
    }
    return true;
  }

  // The structure below the root: children in preorder, a node as bit 1, a leaf as bit 0 and its value.
  void Describe(const KorvaHuffTree* tree, BitOut& out) const {
    const uint32_t root = uint32_t(first.size() - 1);
    std::vector<uint32_t> stack{second[root], first[root]};
    while (!stack.empty()) {
      const uint32_t ref = stack.back();
      stack.pop_back();
      if (ref >= kNodeBase) {
        out.Put(1, 1);
        stack.push_back(second[ref - kNodeBase]);
        stack.push_back(first[ref - kNodeBase]);
      } else {
        out.Put(0, 1);
        PutLeaf(tree, out, ref);
      }
    }
  }
};

// Escapes take the lowest unused values; with fewer than three, the last one repeats and the repeats
// get no code (the decoder matches the first escape first). False when every value is used.
bool ChooseEscapes(KorvaHuffTree* tree) {
  uint32_t found = 0;
  for (uint32_t v = 0; v < tree->valueCount && found < 3; ++v)
    if (tree->counts[v] == 0) tree->escapes[found++] = uint16_t(v);
  if (found == 0) return false;
  for (uint32_t i = 0; i < 3; ++i) {
    const bool repeat = i >= found;
    if (repeat) tree->escapes[i] = tree->escapes[found - 1];
    tree->escapeCoded[i] = !repeat && tree->escapeCounts[i] >= KorvaHuffEscapeMinUses;
  }
  for (uint32_t i = 0; i < found; ++i)
    if (tree->escapeCoded[i]) tree->counts[tree->escapes[i]] = tree->escapeCounts[i];
  return true;
}

int32_t Build(KorvaHuffTree* tree, BitOut& out) {
  std::memset(tree->cache, 0, sizeof tree->cache);
  std::memset(tree->lengths, KorvaHuffNoCode, tree->valueCount);
  std::memset(tree->escapeCoded, 0, sizeof tree->escapeCoded);
  if (!tree->hasValues) {
    out.Put(0, 1);
    return tree->size = 12;
  }
  out.Put(1, 1);
  if (tree->wide) {
    ClearCounts(tree->low);
    ClearCounts(tree->high);
    if (!ChooseEscapes(tree)) return tree->size = -1;
  }
  Merge merge;
  for (uint32_t v = 0; v < tree->valueCount; ++v) {
    if (tree->counts[v] == 0) continue;
    merge.leaves.push_back(v);
    if (tree->wide) {
      tree->low->counts[v & 0xFF] = 1;
      tree->high->counts[v >> 8] = 1;
    }
  }
  if (tree->wide) {
    tree->low->hasValues = tree->high->hasValues = true;
    if (Build(tree->low, out) < 0 || Build(tree->high, out) < 0) return tree->size = -1;
  }
  const auto putEscapes = [&] {
    if (tree->wide)
      for (uint16_t e : tree->escapes) out.Put(e, 16);
  };
  if (merge.leaves.size() == 1) {
    const uint32_t only = merge.leaves[0];
    tree->lengths[only] = 0;
    tree->counts[only] = 0;
    putEscapes();
    out.Put(0, 1);
    PutLeaf(tree, out, only);
    out.Put(0, 1);
    return tree->size = 20;
  }
  try {
    if (!merge.Run(tree)) return tree->size = -1;
  } catch (const std::bad_alloc&) {
    return tree->size = -1;
  }
  putEscapes();
  out.Put(1, 1);
  merge.Describe(tree, out);
  out.Put(0, 1);
  return tree->size = int32_t(16 + 8 * (merge.leaves.size() - 1));
}

}  // namespace

KorvaHuffTree* KorvaHuffCreate(bool wide) {
  auto* tree = static_cast<KorvaHuffTree*>(MemAlloc(sizeof(KorvaHuffTree)));
  if (!tree) return nullptr;
  std::memset(tree, 0, sizeof *tree);
  tree->wide = wide;
  tree->valueCount = wide ? 65536 : 256;
  tree->counts = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * tree->valueCount));
  tree->lengths = static_cast<uint8_t*>(MemAlloc(tree->valueCount));
  if (wide) {
    tree->low = KorvaHuffCreate(false);
    tree->high = KorvaHuffCreate(false);
  }
  if (!tree->counts || !tree->lengths || (wide && (!tree->low || !tree->high))) {
    KorvaHuffFree(tree);
    return nullptr;
  }
  ClearCounts(tree);
  std::memset(tree->lengths, KorvaHuffNoCode, tree->valueCount);
  return tree;
}

void KorvaHuffFree(KorvaHuffTree* tree) {
  if (!tree) return;
  KorvaHuffFree(tree->low);
  KorvaHuffFree(tree->high);
  MemFree(tree->counts);
  MemFree(tree->lengths);
  MemFree(tree);
}

void KorvaHuffBindStream(KorvaHuffTree* tree, BufFile* file) {
  tree->file = file;
  if (tree->low) KorvaHuffBindStream(tree->low, file);
  if (tree->high) KorvaHuffBindStream(tree->high, file);
}

void KorvaHuffResetCounts(KorvaHuffTree* tree) { ClearCounts(tree); }

void KorvaHuffResetCache(KorvaHuffTree* tree) { std::memset(tree->cache, 0, sizeof tree->cache); }

void KorvaHuffCount(KorvaHuffTree* tree, uint32_t value) {
  tree->hasValues = true;
  if (!tree->wide) {
    ++tree->counts[value & 0xFF];
    return;
  }
  value &= 0xFFFF;
  for (uint32_t i = 0; i < 3; ++i) {
    if (tree->cache[i] != value) continue;
    if (tree->counts[value] == 0) tree->counts[value] = 1;
    ++tree->escapeCounts[i];
    if (i > 0) ShiftCache(tree, value);
    return;
  }
  ShiftCache(tree, value);
  ++tree->counts[value];
}

int32_t KorvaHuffBuild(KorvaHuffTree* tree) {
  BitOut out{tree->file};
  const int32_t size = Build(tree, out);
  tree->descriptionBits = out.bits;
  return size;
}

void KorvaHuffPutValue(KorvaHuffTree* tree, uint32_t value) {
  BitOut out{tree->file};
  if (!tree->wide) {
    value &= 0xFF;
    out.Put(tree->counts[value], tree->lengths[value]);
    return;
  }
  value &= 0xFFFF;
  uint32_t coded = value;
  for (uint32_t i = 0; i < 3; ++i)
    if (tree->cache[i] == value && tree->escapeCoded[i] && tree->lengths[tree->escapes[i]] < tree->lengths[value]) {
      coded = tree->escapes[i];
      break;
    }
  out.Put(tree->counts[coded], tree->lengths[coded]);
  if (value != tree->cache[0]) ShiftCache(tree, value);
}
