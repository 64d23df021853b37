/*
 * Writes complete Korvane test files from 8-bit pictures and sound samples, and records what
 * decoding them must give. KorvaTestWriteFile drives the rest: KorvaTestCodeFrame turns each
 * picture into symbols against the one before, and KorvaTestWriteVideo counts the symbols of all
 * frames, builds four shared trees and only then writes bits. Palette and sound parts are coded
 * entry by entry and joined with the video into chunks. The file's bytes are assembled at the end,
 * because the header and tables depend on the tree and chunk sizes. One Huffman builder serves
 * video values, sub-tree bytes and sound deltas.
 */
#include "korvane/testing/korva_test_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <tuple>

#include "kivo/encode/kivo_audio_encoder.h"
#include "korvane/encode/korva_comp_frame.h"
#include "korvane/encode/korva_comp_palette.h"
#include "platform/mem_alloc.h"

namespace {

constexpr uint32_t kMaxCodeLength = 30;

// Gives each leaf below the node its path as code: bit d is 1 where the path takes the second
// child at depth d. The stored length stops at 254 because 255 marks a value without a code, while
// maxLength keeps the true depth for the limit check. A tree of one leaf gets length 0, so its
// value costs no bits.
void Assign(KorvaTestHuffman* out, int32_t node, uint32_t depth, uint32_t code) {
  const KorvaTestHuffman::Node n = out->nodes[size_t(node)];
  if (n.first < 0) {
    out->code[n.value] = code;
    out->length[n.value] = uint8_t(std::min<uint32_t>(depth, 254));
    out->maxLength = std::max(out->maxLength, depth);
    return;
  }
  Assign(out, n.first, depth + 1, code);
  // The depth limit is checked only after this walk, so depth can pass 31 here. Shifting by 32 or
  // more is undefined; such branches keep the code unchanged, and KorvaTestBuildHuffman then
  // rejects the tree.
  Assign(out, n.second, depth + 1, depth < 32 ? code | 1u << depth : code);
}

// The description of a node and its children in preorder: 1 and the children, or 0 and the leaf.
void Describe(BlockBits& bits, const KorvaTestHuffman& tree, int32_t node,
              const std::function<void(uint32_t)>& leaf) {
  const KorvaTestHuffman::Node& n = tree.nodes[size_t(node)];
  if (n.first < 0) {
    bits.Put(0, 1);
    leaf(n.value);
    return;
  }
  bits.Put(1, 1);
  Describe(bits, tree, n.first, leaf);
  Describe(bits, tree, n.second, leaf);
}

// Parents are pushed after their children, so the last node is the root. The tree must not be
// empty; the callers return early in that case.
int32_t Root(const KorvaTestHuffman& tree) { return int32_t(tree.nodes.size()) - 1; }

struct BlockCode {
  uint32_t kind;
  uint32_t detail;  // solid: the colour; full: the mode
  uint8_t pixels[16];
  // Pixels are left out on purpose of the comparison: blocks share a run when kind and detail
  // agree, and PushBlockValues still writes the pixel values of each block in it.
  bool operator==(const BlockCode& o) const { return kind == o.kind && detail == o.detail; }
};

bool QuadsExact(const uint8_t* p) {
  for (uint32_t y = 0; y < 4; y += 2)
    for (uint32_t x = 0; x < 4; x += 2) {
      const uint8_t c = p[y * 4 + x];
      if (p[y * 4 + x + 1] != c || p[y * 4 + x + 4] != c || p[y * 4 + x + 5] != c) return false;
    }
  return true;
}

bool RowPairsExact(const uint8_t* p) {
  return std::memcmp(p, p + 4, 4) == 0 && std::memcmp(p + 8, p + 12, 4) == 0;
}

uint32_t PairValue(uint8_t low, uint8_t high) { return uint32_t(low) | uint32_t(high) << 8; }

// Appends what a block needs after its type symbol: colour pairs on tree 1, patterns on tree 0,
// full-block pixels on tree 2. Solid and skipped blocks add nothing, since the type symbol carries
// the solid colour. A one-colour block forced to this two-colour kind yields two equal colours and
// pattern 0.
void PushBlockValues(const BlockCode& b, std::vector<KorvaTestSymbol>* out) {
  const uint8_t* p = b.pixels;
  if (b.kind == KORVA_BLOCK_TWO_COLOUR) {
    uint8_t clear = p[0], set = p[0];
    for (uint32_t i = 0; i < 16; ++i)
      if (p[i] != clear) set = p[i];
    uint32_t pattern = 0;
    for (uint32_t i = 0; i < 16; ++i)
      if (p[i] != clear) pattern |= 1u << i;
    // Bit 15 is kept clear by inverting the pattern and swapping the colours, which describes the
    // same pixels. Fifteen pixels of 7 and a last one of 9 give pattern 0x8000 with clear 7 and
    // set 9, which becomes 0x7FFF with clear 9 and set 7.
    if (pattern & 0x8000) {
      pattern ^= 0xFFFF;
      std::swap(clear, set);
    }
    out->push_back({1, PairValue(clear, set), 0});
    out->push_back({0, pattern, 0});
    return;
  }
  if (b.kind != KORVA_BLOCK_FULL) return;
  if (b.detail == KORVA_FULL_QUADS) {
    out->push_back({2, PairValue(p[0], p[2]), 0});
    out->push_back({2, PairValue(p[8], p[10]), 0});
    return;
  }
  // Within a row the right pair goes before the left one. Row pairs write only rows 0 and 2, so
  // they take four values where single pixels take eight.
  const uint32_t step = b.detail == KORVA_FULL_ROW_PAIRS ? 2 : 1;
  for (uint32_t y = 0; y < 4; y += step) {
    out->push_back({2, PairValue(p[y * 4 + 2], p[y * 4 + 3]), 0});
    out->push_back({2, PairValue(p[y * 4], p[y * 4 + 1]), 0});
  }
}

void PutLE32(KorvaBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PadTo4(KorvaBytes& out) {
  while (out.size() % 4) out.push_back(0);
}

// Main-format blocks of a track, continuing over its chunks: each chunk gets the blocks that bring the
// coded sound up to the end of its samples.
struct KivoChunkCoder {
  // Not freed by this struct: KorvaTestWriteFile opens it and frees it after the last entry.
  KivoAudioEncoder* encoder = nullptr;
  KorvaBytes pcm;  // all samples handed in so far
  // Both are byte positions in pcm: fed is what was handed to the encoder, used what it reported
  // as consumed. used may end past the samples so far: at 4096 after a first chunk of 4000 bytes,
  // a second chunk of 4000 has 3904 left to cover. The decoded size of a chunk can therefore
  // differ from the size of its samples.
  uint64_t fed = 0, used = 0;

  KorvaBytes Chunk(const KorvaBytes& samples, uint32_t* decoded) {
    pcm.insert(pcm.end(), samples.begin(), samples.end());
    KorvaBytes blocks;
    const uint64_t start = used;
    while (used < pcm.size()) {
      uint8_t* in;
      uint32_t room;
      KivoAudioEncoderInput(encoder, &in, &room);
      // fed advances by the whole room, zero fill included, so it can lie past the end of pcm;
      // without the test the unsigned subtraction would wrap.
      const uint64_t n = fed < pcm.size() ? std::min<uint64_t>(room, pcm.size() - fed) : 0;
      std::memcpy(in, pcm.data() + fed, n);
      std::memset(in + n, 0, room - n);
      fed += room;
      const uint8_t* block;
      uint32_t size, consumed;
      KivoAudioEncode(encoder, 4, room, &block, &size, &consumed);
      blocks.insert(blocks.end(), block, block + size);
      used += consumed;
    }
    *decoded = uint32_t(used - start);
    return blocks;
  }
};

uint32_t RateWord(const KorvaTestTrack& t) {
  uint32_t word = t.rate | (t.channels == 2 ? KORVA_RATE_STEREO : 0) | (t.is16 ? KORVA_RATE_16BIT : 0);
  switch (t.coding) {
    case KorvaTestSoundCoding::Raw: return word | KORVA_RATE_OWN_CODEC;
    case KorvaTestSoundCoding::Own: return word | KORVA_RATE_OWN_CODEC | KORVA_RATE_COMPRESSED;
    case KorvaTestSoundCoding::Kivo: return word | KORVA_RATE_KIVO | KORVA_RATE_COMPRESSED;
  }
  return word;
}

}  // namespace

// Joins the two lowest counts until one node is left; the first one taken becomes the first child.
// Counts {5, 2, 1} join value 2 with value 1, then that node (3) with value 0 (5): value 0 gets
// code 1 in one bit, value 2 gets 0 and value 1 gets 2 (binary 10), both in two bits.
bool KorvaTestBuildHuffman(const std::vector<uint64_t>& counts, KorvaTestHuffman* out) {
  *out = KorvaTestHuffman{};
  out->code.assign(counts.size(), 0);
  out->length.assign(counts.size(), 255);
  // Lowest count first; ties go to the older entry, so the shape is reproducible.
  using Entry = std::tuple<uint64_t, uint32_t, int32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  uint32_t order = 0;
  for (uint32_t v = 0; v < counts.size(); ++v) {
    if (counts[v] == 0) continue;
    out->nodes.push_back({-1, -1, v});
    queue.emplace(counts[v], order++, int32_t(out->nodes.size() - 1));
  }
  // Having no counted value is a success: the tree stays empty, and the tree writers mark it with
  // a single 0 bit.
  if (out->nodes.empty()) return true;
  while (queue.size() > 1) {
    const auto [countA, orderA, a] = queue.top();
    queue.pop();
    const auto [countB, orderB, b] = queue.top();
    queue.pop();
    out->nodes.push_back({a, b, 0});
    ++out->internalNodes;
    queue.emplace(countA + countB, order++, int32_t(out->nodes.size() - 1));
  }
  Assign(out, Root(*out), 0, 0);
  return out->maxLength <= kMaxCodeLength;
}

void KorvaTestWriteTree8(BlockBits& bits, const KorvaTestHuffman& tree) {
  if (tree.nodes.empty()) {
    bits.Put(0, 1);
    return;
  }
  bits.Put(1, 1);
  Describe(bits, tree, Root(tree), [&](uint32_t v) { bits.Put(v, 8); });
  bits.Put(0, 1);
}

void KorvaTestPutCode(BlockBits& bits, const KorvaTestHuffman& tree, uint32_t value) {
  if (tree.length[value] == 255) std::abort();  // a value the tree was not built for
  bits.Put(tree.code[value], tree.length[value]);
}

// A single value has no internal node and gets 20, not the 16 the general formula would give.
// Three values have two internal nodes and give 16 + 8 * 2 = 32.
uint32_t KorvaTestTree16::TreeSize() const {
  if (values.nodes.empty()) return 12;
  if (values.internalNodes == 0) return 20;
  return 16 + 8 * values.internalNodes;
}

bool KorvaTestBuildTree16(const std::vector<uint64_t>& counts, const uint64_t escapeCounts[3], KorvaTestTree16* out,
                          const KorvaTestTreeOptions& options) {
  *out = KorvaTestTree16{};
  std::vector<uint64_t> all(counts);
  all.resize(65536, 0);
  uint32_t k = 0;
  // An escape must be a value without a count, or its code could not be told from that value
  // itself. With 0, 1 and 3 counted, the escapes are 2, 4 and 5. Their uses are added only after
  // the choice. An escape without uses gets no leaf, but KorvaTestWriteTree16 still writes its
  // number.
  for (uint32_t v = 0; v < 65536 && k < 3; ++v)
    if (all[v] == 0) out->escapes[k++] = uint16_t(v);
  for (k = 0; k < 3; ++k) all[out->escapes[k]] += escapeCounts[k];
  if (!KorvaTestBuildHuffman(all, &out->values)) return false;
  // The sub-trees code the low and high bytes of the leaf values. A byte that occurs counts as 1
  // however many leaves share it, and escapes in use are included because they are leaves too.
  std::vector<uint64_t> low(256, 0), high(256, 0);
  for (const auto& n : out->values.nodes)
    if (n.first < 0) {
      low[n.value & 0xFF] = 1;
      high[n.value >> 8] = 1;
    }
  if (!KorvaTestBuildHuffman(low, &out->low) || !KorvaTestBuildHuffman(high, &out->high)) return false;
  // A sub-tree may be dropped only when 0 is its single byte, since just one bit saying it is
  // absent remains in the file. A lone byte other than 0 has to be written.
  out->lowPresent = !(options.omitZeroSubTrees && low[0] && out->low.nodes.size() == 1);
  out->highPresent = !(options.omitZeroSubTrees && high[0] && out->high.nodes.size() == 1);
  return true;
}

void KorvaTestWriteTree16(BlockBits& bits, const KorvaTestTree16& tree) {
  if (tree.values.nodes.empty()) {
    bits.Put(0, 1);
    return;
  }
  bits.Put(1, 1);
  tree.lowPresent ? KorvaTestWriteTree8(bits, tree.low) : bits.Put(0, 1);
  tree.highPresent ? KorvaTestWriteTree8(bits, tree.high) : bits.Put(0, 1);
  for (uint16_t e : tree.escapes) bits.Put(e, 16);
  // A leaf is written as the code of its low byte, then that of its high byte, so both sub-trees
  // must come earlier in the stream. A sub-tree holding one byte adds no bits here.
  Describe(bits, tree.values, Root(tree.values), [&](uint32_t v) {
    if (tree.lowPresent) KorvaTestPutCode(bits, tree.low, v & 0xFF);
    if (tree.highPresent) KorvaTestPutCode(bits, tree.high, v >> 8);
  });
  bits.Put(0, 1);
}

// Classifies each 4x4 block first, then joins equal neighbours in row order into runs, which may
// continue from one block row into the next. Columns and rows beyond the last whole block are not
// coded: a width of 66 gives 16 blocks and leaves two columns out.
std::vector<KorvaTestSymbol> KorvaTestCodeFrame(const uint8_t* picture, const uint8_t* previous, uint32_t width,
                                                uint32_t height, bool isVersion4, const KorvaTestCoding& coding) {
  const uint32_t wide = width / 4, high = height / 4;
  std::vector<BlockCode> blocks(size_t(wide) * high);
  for (uint32_t by = 0; by < high; ++by)
    for (uint32_t bx = 0; bx < wide; ++bx) {
      BlockCode& b = blocks[size_t(by) * wide + bx];
      bool same = previous != nullptr;
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          const size_t at = size_t(by * 4 + y) * width + bx * 4 + x;
          b.pixels[y * 4 + x] = picture[at];
          if (previous && previous[at] != picture[at]) same = false;
        }
      const uint8_t* p = b.pixels;
      // Counts a pixel only if its colour differs from p[0] and has not appeared between p[1] and
      // the pixel itself.
      uint32_t colours = 1;
      for (uint32_t i = 1; i < 16; ++i)
        if (p[i] != p[0] && std::find(p + 1, p + i, p[i]) == p + i) ++colours;
      const auto exact = [&](int32_t kind) {
        switch (kind) {
          case KORVA_BLOCK_SKIP: return same;
          case KORVA_BLOCK_SOLID: return colours == 1;
          case KORVA_BLOCK_TWO_COLOUR: return colours <= 2;
          default: return kind == KORVA_BLOCK_FULL;
        }
      };
      // A forced kind goes before skipping and applies even when coding.skips is off, but only
      // where it reproduces the block exactly; otherwise the normal choice follows. Without a
      // previous picture same is false, so no block is skipped.
      if (coding.forceKind >= 0 && exact(coding.forceKind))
        b.kind = uint32_t(coding.forceKind);
      else if (same && coding.skips)
        b.kind = KORVA_BLOCK_SKIP;
      else
        b.kind = colours == 1 ? KORVA_BLOCK_SOLID : colours == 2 ? KORVA_BLOCK_TWO_COLOUR : KORVA_BLOCK_FULL;
      b.detail = b.kind == KORVA_BLOCK_SOLID ? p[0] : 0;
      if (b.kind == KORVA_BLOCK_FULL && isVersion4) {
        // Four uniform 2x2 quads also make the row pairs equal, so the default choice tests quads
        // first; in the other order they would not be picked. A forced mode that does not fit the
        // pixels ends in this default too.
        const bool quads = QuadsExact(p), rows = RowPairsExact(p);
        const int32_t mode = coding.forceFullMode;
        if (mode == KORVA_FULL_PIXELS || (mode == KORVA_FULL_ROW_PAIRS && rows))
          b.detail = uint32_t(mode);
        else if (mode == KORVA_FULL_QUADS && quads)
          b.detail = KORVA_FULL_QUADS;
        else
          b.detail = quads ? KORVA_FULL_QUADS : rows ? KORVA_FULL_ROW_PAIRS : KORVA_FULL_PIXELS;
      }
    }

  std::vector<KorvaTestSymbol> out;
  for (size_t start = 0; start < blocks.size();) {
    size_t end = start + 1;
    while (end < blocks.size() && blocks[end] == blocks[start]) ++end;
    size_t at = start;
    // A run is cut into the lengths KorvaCompRunPiece gives, and each piece repeats the type
    // symbol and any mode bits. The symbol holds the kind from bit 0, the run index from bit 2 and
    // the solid colour from bit 8.
    for (uint32_t left = uint32_t(end - start); left > 0;) {
      const uint32_t length = KorvaCompRunPiece(left);
      left -= length;
      const BlockCode& b = blocks[at];
      const uint32_t colour = b.kind == KORVA_BLOCK_SOLID ? b.detail : 0;
      out.push_back({3, b.kind | KorvaCompRunIndex(length) << 2 | colour << 8, 0});
      // The mode covers the whole piece, which works because detail is part of the run comparison.
      // Quads take one bit of value 1; the other modes take two bits whose low bit is 0, so the
      // low bit alone separates them.
      if (b.kind == KORVA_BLOCK_FULL && isVersion4) {
        if (b.detail == KORVA_FULL_QUADS)
          out.push_back({-1, 1, 1});
        else
          out.push_back({-1, b.detail == KORVA_FULL_ROW_PAIRS ? 2u : 0u, 2});
      }
      for (uint32_t i = 0; i < length; ++i) PushBlockValues(blocks[at + i], &out);
      at += length;
    }
    start = end;
  }
  return out;
}

bool KorvaTestWriteVideo(const std::vector<std::vector<KorvaTestSymbol>>& frames, const KorvaTestCoding& coding,
                         KorvaTestVideo* out) {
  std::vector<uint64_t> counts[4];
  uint64_t escapeCounts[4][3] = {};
  for (uint32_t t = 0; t < 4; ++t) {
    counts[t].assign(65536, 0);
    for (const auto& [value, count] : coding.extraCounts[t]) counts[t][value & 0xFFFF] += count;
  }
  // Which escape (1 to 3) each tree value is coded as, 0 for itself.
  std::vector<std::vector<uint8_t>> escapes(frames.size());
  // First pass: decides on escapes and counts values over all frames, since the trees are shared
  // and no code exists until every count is known.
  for (size_t f = 0; f < frames.size(); ++f) {
    // Slots 1 to 3 hold the recent values of a tree, newest first; slot 0 is unused. They start at
    // 0, so a first value of 0 is already coded as escape 1 when escapes are on.
    uint32_t recent[4][4] = {};
    for (const KorvaTestSymbol& s : frames[f]) {
      if (s.tree < 0) {
        // Raw bits get an entry as well, so that escapes[f][i] belongs to frames[f][i] in the
        // second pass.
        escapes[f].push_back(0);
        continue;
      }
      uint32_t* list = recent[s.tree];
      uint8_t escape = 0;
      for (uint8_t k = 1; k <= 3 && coding.useEscapes; ++k)
        if (list[k] == s.value) {
          escape = k;
          break;
        }
      escapes[f].push_back(escape);
      if (escape)
        ++escapeCounts[s.tree][escape - 1];
      else
        ++counts[s.tree][s.value];
      // Only a value differing from the newest shifts the list, and an older match is not removed
      // from its place: with 5, 7, 9 the value 7 is coded as escape 2 and leaves 7, 5, 7. Coder
      // and reader must update alike or later escapes mean other values.
      if (s.value != list[1]) {
        list[3] = list[2];
        list[2] = list[1];
      }
      list[1] = s.value;
    }
  }
  BlockBits treeBits;
  for (uint32_t t = 0; t < 4; ++t) {
    if (!KorvaTestBuildTree16(counts[t], escapeCounts[t], &out->trees[t], coding.trees)) return false;
    KorvaTestWriteTree16(treeBits, out->trees[t]);
  }
  out->treeData = treeBits.bytes;
  out->frames.clear();
  // Second pass: writes each frame into its own bit stream, using the escape decisions of the
  // first pass so that the codes match the counts the trees were built from.
  for (size_t f = 0; f < frames.size(); ++f) {
    BlockBits bits;
    for (size_t i = 0; i < frames[f].size(); ++i) {
      const KorvaTestSymbol& s = frames[f][i];
      if (s.tree < 0) {
        bits.Put(s.value, int(s.bits));
        continue;
      }
      const KorvaTestTree16& tree = out->trees[s.tree];
      const uint8_t escape = escapes[f][i];
      KorvaTestPutCode(bits, tree.values, escape ? tree.escapes[escape - 1] : s.value);
    }
    out->frames.push_back(bits.bytes);
  }
  return true;
}

KorvaBytes KorvaTestPaletteChunk(const std::array<uint8_t, 768>& previous, const std::array<uint8_t, 768>& next,
                                 bool allColours) {
  // The compressor's chunk coder works on 8-bit entries and stores their top 6 bits: widened 6-bit
  // values come back as themselves.
  const std::array<uint8_t, 768> before = KorvaTestWidenPalette(previous), after = KorvaTestWidenPalette(next);
  KorvaBytes out(KorvaPaletteChunkMax);
  const uint32_t size = KorvaPaletteChunkEncode(before.data(), after.data(), allColours, out.data());
  // The first byte is the chunk's size in 4-byte units, as KorvaTestSplitChunk reads it, so 1
  // covers these four bytes and the last 0 is filler.
  if (size == 0) return {1, 0x80 + 127, 0x80 + 127, 0};  // equal palettes: keep all 256 entries
  out.resize(size);
  return out;
}

std::array<uint8_t, 768> KorvaTestWidenPalette(const std::array<uint8_t, 768>& palette6) {
  std::array<uint8_t, 768> out;
  for (size_t i = 0; i < 768; ++i) {
    const uint8_t v = palette6[i] & 63;
    // Repeating the top bits below spreads 0..63 over 0..255: 63 becomes 255 and 32 becomes 130.
    // Shifting right by 2 gives the 6-bit value back.
    out[i] = uint8_t(v << 2 | v >> 4);
  }
  return out;
}

// Codes the first sample of each channel as it is and the rest as differences from the sample
// before in the same channel. channels must be 1 or 2, as there is room for four trees; bytes
// after the last whole sample frame are ignored.
KorvaBytes KorvaTestOwnAudio(const KorvaBytes& samples, uint32_t channels, bool is16) {
  const uint32_t width = is16 ? 2 : 1, frameBytes = channels * width;
  const size_t frames = samples.size() / frameBytes;
  const auto sample = [&](size_t f, uint32_t c) -> uint32_t {
    const uint8_t* p = samples.data() + f * frameBytes + c * width;
    return is16 ? uint32_t(p[0] | p[1] << 8) : p[0];
  };
  // Deltas per tree: per channel one tree (8-bit) or a low-byte and a high-byte tree (16-bit).
  const uint32_t perChannel = is16 ? 2 : 1, treeCount = channels * perChannel;
  std::vector<uint64_t> counts[4];
  for (auto& c : counts) c.assign(256, 0);
  std::vector<uint32_t> deltas;
  for (size_t f = 1; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c) {
      // Differences wrap at the sample width, so signed samples can be handled as plain bits. In 8
      // bits, 250 followed by 4 gives 10; in 16 bits, 1 followed by -1 gives 0xFFFE, split into
      // 0xFE for the low tree and 0xFF for the high one.
      const uint32_t d = (sample(f, c) - sample(f - 1, c)) & (is16 ? 0xFFFF : 0xFF);
      deltas.push_back(d);
      ++counts[c * perChannel][d & 0xFF];
      if (is16) ++counts[c * perChannel + 1][d >> 8];
    }
  BlockBits bits;
  bits.Put(1, 1);
  bits.Put(channels == 2, 1);
  bits.Put(is16, 1);
  // A tree always follows its bit, so one without deltas codes the delta 0.
  KorvaTestHuffman trees[4];
  for (uint32_t t = 0; t < treeCount; ++t) {
    if (deltas.empty()) counts[t][0] = 1;
    KorvaTestBuildHuffman(counts[t], &trees[t]);  // 256 values never need 30 bits
    KorvaTestWriteTree8(bits, trees[t]);
  }
  if (frames > 0) {
    // The start samples go last channel first and high byte first, whereas the deltas below go
    // channel 0 first and low byte first.
    for (uint32_t c = channels; c-- > 0;) {
      const uint32_t s = sample(0, c);
      if (is16) bits.Put(s >> 8, 8);
      bits.Put(s & 0xFF, 8);
    }
  }
  size_t i = 0;
  for (size_t f = 1; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t d = deltas[i++];
      KorvaTestPutCode(bits, trees[c * perChannel], d & 0xFF);
      if (is16) KorvaTestPutCode(bits, trees[c * perChannel + 1], d >> 8);
    }
  return bits.bytes;
}

KorvaTestTrack KorvaTestToneTrack(double hertz, double amplitude, uint32_t rate, uint32_t frames,
                                  KorvaTestSoundCoding coding, uint32_t framesPerSecond) {
  KorvaTestTrack track;
  track.rate = rate;
  track.coding = coding;
  // Integer division: 22050 at 25 frames per second gives 882, so the first chunk holds 22050 +
  // 882 = 22932 samples and later ones 882. A remainder is dropped, which makes the track slightly
  // short.
  const uint32_t perFrame = rate / framesPerSecond;
  size_t at = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    const size_t n = k == 0 ? rate + perFrame : perFrame;
    KorvaBytes chunk(2 * n);
    for (size_t i = 0; i < n; ++i, ++at) {
      // at runs on across chunks, so the tone has no break between them. The amplitude has to stay
      // within 32767, or the 16-bit conversion changes the sample.
      const auto v = uint16_t(int16_t(std::lround(amplitude * std::sin(2 * M_PI * hertz * double(at) / rate))));
      chunk[2 * i] = uint8_t(v);
      chunk[2 * i + 1] = uint8_t(v >> 8);
    }
    track.chunks.push_back(chunk);
  }
  return track;
}

KorvaTestTrack KorvaTestGlideTrack(const std::function<double(size_t)>& hertz, double amplitude, uint32_t rate,
                                   uint32_t frames, KorvaTestSoundCoding coding, uint32_t framesPerSecond) {
  KorvaTestTrack track;
  track.rate = rate;
  track.coding = coding;
  const uint32_t perFrame = rate / framesPerSecond;
  double phase = 0;
  size_t at = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    const size_t n = k == 0 ? rate + perFrame : perFrame;
    KorvaBytes chunk(2 * n);
    for (size_t i = 0; i < n; ++i, ++at) {
      // The phase is summed step by step because the frequency may differ at each sample;
      // computing it from at, as the steady tone does, would make it jump whenever hertz changes.
      phase += 2 * M_PI * hertz(at) / rate;
      const auto v = uint16_t(int16_t(std::lround(amplitude * std::sin(phase))));
      chunk[2 * i] = uint8_t(v);
      chunk[2 * i + 1] = uint8_t(v >> 8);
    }
    track.chunks.push_back(chunk);
  }
  return track;
}

KorvaBytes KorvaTestHeaderBytes(const KorvaFileHeader& header) {
  KorvaBytes out(sizeof header);
  // Copies the struct as it lies in memory, so its layout and the machine's byte order must be
  // those of the file.
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

bool KorvaTestWriteFile(const std::vector<KorvaTestPicture>& frames, const KorvaTestFileOptions& options,
                        KorvaTestFile* out) {
  *out = KorvaTestFile{};
  const uint32_t width = options.width, height = options.height;
  const size_t pictureBytes = size_t(width) * height;
  // Pointers into frames, which spares copying the pictures. With ringFrame set, frames must not
  // be empty.
  std::vector<const KorvaTestPicture*> entries;
  for (const auto& f : frames) entries.push_back(&f);
  if (options.ringFrame) entries.push_back(&frames.front());

  // Video: each entry against the picture before it, the ring frame against the last frame.
  std::vector<std::vector<KorvaTestSymbol>> symbols;
  std::vector<uint8_t> current(pictureBytes, 0);
  const uint32_t gridWidth = width / 4 * 4, gridHeight = height / 4 * 4;
  for (size_t e = 0; e < entries.size(); ++e) {
    // previous points into current, which still holds the entry before; the copy below must
    // therefore follow the coding, or every block would look unchanged. Only the area of whole 4x4
    // blocks is copied, so a leftover edge stays 0 in the expected pictures.
    const uint8_t* previous = e == 0 ? nullptr : current.data();
    symbols.push_back(KorvaTestCodeFrame(entries[e]->pixels.data(), previous, width, height, options.isVersion4,
                                         options.coding));
    for (uint32_t y = 0; y < gridHeight; ++y)
      std::memcpy(current.data() + size_t(y) * width, entries[e]->pixels.data() + size_t(y) * width, gridWidth);
    out->pictures.push_back(current);
  }
  KorvaTestVideo video;
  // The video is finished before the encoders are opened, so this return has nothing to free.
  if (!KorvaTestWriteVideo(symbols, options.coding, &video)) return false;

  KorvaFileHeader& h = out->header;
  std::memcpy(h.magic, options.isVersion4 ? "KRV4" : "KRV2", 4);
  h.width = width;
  h.height = height;
  h.frameCount = uint32_t(frames.size());
  h.frameRate = options.frameRate;
  h.flags = options.flags | (options.ringFrame ? KORVA_FLAG_RING_FRAME : 0);
  for (uint32_t t = 0; t < 4; ++t) h.treeSize[t] = video.trees[t].TreeSize();
  std::vector<KivoChunkCoder> kivo(options.tracks.size());
  for (size_t t = 0; t < options.tracks.size(); ++t) {
    h.audioRate[t] = RateWord(options.tracks[t]);
    if (options.tracks[t].coding == KorvaTestSoundCoding::Kivo)
      // Bit 26 is the decoder's variant flag 1: each channel coded by itself.
      kivo[t].encoder = KivoAudioEncoderOpen(options.tracks[t].rate, options.tracks[t].channels, KIVO_AUDIO_ENC_PER_CHANNEL);
  }
  out->samples.assign(options.tracks.size(), {});

  // The ring entry lies past the last frame and does not count as a key frame, whatever keyFrames
  // lists.
  const auto isKey = [&](size_t e) {
    return e < frames.size() &&
           std::find(options.keyFrames.begin(), options.keyFrames.end(), uint32_t(e)) != options.keyFrames.end();
  };
  std::array<uint8_t, 768> palette{};
  std::vector<uint8_t> types;
  for (size_t e = 0; e < entries.size(); ++e) {
    KorvaBytes chunk;
    uint8_t type = 0;
    const bool key = isKey(e);
    // Entry 0 carries a palette even if it equals the zeroed start. Later entries carry one only
    // on a change, so a key frame with an unchanged palette gets none.
    if (e == 0 || entries[e]->palette6 != palette) {
      type |= KORVA_TYPE_PALETTE;
      const KorvaBytes p = KorvaTestPaletteChunk(palette, entries[e]->palette6, key && e != 0);
      chunk.insert(chunk.end(), p.begin(), p.end());
      palette = entries[e]->palette6;
    }
    out->palettes.push_back(KorvaTestWidenPalette(palette));
    for (size_t t = 0; t < options.tracks.size(); ++t) {
      const KorvaTestTrack& track = options.tracks[t];
      const KorvaBytes* samples = e < track.chunks.size() ? &track.chunks[e] : nullptr;
      // Entries without sound are recorded as empty, which keeps the samples of a track indexed by
      // table entry.
      out->samples[t].push_back(samples ? *samples : KorvaBytes{});
      if (!samples || samples->empty()) continue;
      type |= KorvaTypeTrackBit(uint32_t(t));
      KorvaBytes sound;
      uint32_t decoded = uint32_t(samples->size());
      if (track.coding == KorvaTestSoundCoding::Raw)
        sound = *samples;
      else if (track.coding == KorvaTestSoundCoding::Own)
        sound = KorvaTestOwnAudio(*samples, track.channels, track.is16);
      else
        sound = kivo[t].Chunk(*samples, &decoded);
      KorvaBytes part;
      // Holds the place of the length, which is filled in after padding and counts itself: 9 coded
      // bytes make 4 + 4 + 9 = 17, padded to 20, and 20 is stored. Raw sound has no second word
      // with the decoded size.
      PutLE32(part, 0);
      if (track.coding != KorvaTestSoundCoding::Raw) PutLE32(part, decoded);
      part.insert(part.end(), sound.begin(), sound.end());
      PadTo4(part);
      const uint32_t length = uint32_t(part.size());
      std::memcpy(part.data(), &length, 4);
      // Measured in decoded bytes, not in the size of the coded part.
      h.largestAudioChunk[t] = std::max(h.largestAudioChunk[t], decoded);
      chunk.insert(chunk.end(), part.begin(), part.end());
    }
    out->videoOffsets.push_back(uint32_t(chunk.size()));
    chunk.insert(chunk.end(), video.frames[e].begin(), video.frames[e].end());
    PadTo4(chunk);
    types.push_back(type);
    out->chunks.push_back(chunk);
  }
  for (auto& k : kivo) MemFreeBlock(k.encoder);

  // Tree data is padded until the first frame starts at a multiple of 512; an end at 700 moves to
  // 1024. The padding counts in treeDataSize, so adding that to the start of the trees leads to
  // the first chunk.
  const uint64_t tablesEnd = sizeof(KorvaFileHeader) + 5 * uint64_t(entries.size());
  KorvaBytes treeData = video.treeData;
  while ((tablesEnd + treeData.size()) % 512) treeData.push_back(0);
  h.treeDataSize = uint32_t(treeData.size());
  out->firstFrameOffset = tablesEnd + treeData.size();

  out->bytes = KorvaTestHeaderBytes(h);
  for (size_t e = 0; e < entries.size(); ++e)
    PutLE32(out->bytes, uint32_t(out->chunks[e].size()) | (e == 0 || isKey(e) ? KORVA_SIZE_KEY_FRAME : 0));
  out->bytes.insert(out->bytes.end(), types.begin(), types.end());
  out->bytes.insert(out->bytes.end(), treeData.begin(), treeData.end());
  for (const auto& c : out->chunks) out->bytes.insert(out->bytes.end(), c.begin(), c.end());
  return true;
}
