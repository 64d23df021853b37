// The Korvane writers against their readers. Byte 0 picks the work: bit 0 clear codes values through
// a tree, set codes a palette chunk.
// Trees: bit 1 a 16-bit tree (values are byte pairs, the recent-value cache restarting every
// 4 x (byte 1 + 1) values) or an 8-bit one (values are bytes). The values are counted, the tree built
// and the values put; the tree reader must read the description and give the values back, unless the
// build refused the tree (-1).
// Palettes: bit 1 asks for all 256 colours; the previous palette is the next 768 bytes, the new one
// the 768 after (missing bytes: the previous entry at another place, so that runs and copies occur).
// The chunk applied to the previous palette must give the new one as 6-bit colours.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvane/encode/korva_comp_palette.h"
#include "korvane/encode/korva_huff.h"
#include "korvane/korva_palette.h"
#include "korvane/korva_trees.h"

namespace {

// One file for every run, unlinked at once so that nothing is left behind.
BufFile* Scratch() {
  static BufFile* file = [] {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/korva-writer-fuzz-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) std::abort();
    close(fd);
    BufFile* f = BufFileCreate(0, path.c_str());
    unlink(path.c_str());
    if (!f) std::abort();
    return f;
  }();
  return file;
}

std::vector<uint8_t> WrittenBytes(BufFile* file) {
  BufFileAlignByte(file);
  const uint64_t size = BufFileTell(file);
  std::vector<uint8_t> bytes(size + 8, 0);
  BufFileSeek(file, 0);
  BufFileRead(file, bytes.data(), int32_t(size));
  bytes.resize(size);
  return bytes;
}

void Trees(const uint8_t* data, size_t size, bool wide) {
  const uint32_t frameValues = size > 0 ? 4 * (uint32_t(data[0]) + 1) : 4;
  if (size > 0) ++data, --size;
  std::vector<uint32_t> values;
  if (wide)
    for (size_t i = 0; i + 1 < size; i += 2) values.push_back(uint32_t(data[i]) | uint32_t(data[i + 1]) << 8);
  else
    values.assign(data, data + size);
  KorvaHuffTree* tree = KorvaHuffCreate(wide);
  BufFile* file = Scratch();
  BufFileSeek(file, 0);
  KorvaHuffBindStream(tree, file);
  for (size_t i = 0; i < values.size(); ++i) {
    KorvaHuffCount(tree, values[i]);
    if ((i + 1) % frameValues == 0) KorvaHuffResetCache(tree);
  }
  const int32_t treeSize = KorvaHuffBuild(tree);
  if (treeSize < 0) {
    KorvaHuffFree(tree);
    return;
  }
  if (wide) {  // video trees 1 to 3 empty, then the frames after the tree data
    BufFileWriteBits(file, 0, 3);
    BufFileAlignByte(file);
  }
  const uint64_t treeBytes = BufFileTell(file);
  for (size_t i = 0; i < values.size(); ++i) {
    KorvaHuffPutValue(tree, values[i]);
    if ((i + 1) % frameValues == 0) KorvaHuffResetCache(tree);
  }
  KorvaHuffFree(tree);
  const std::vector<uint8_t> bytes = WrittenBytes(file);
  Kivo2BitReader r;
  if (wide) {
    const uint32_t sizes[4] = {uint32_t(treeSize), 12, 12, 12};
    KorvaTreeBlock* block = KorvaTreesCreate(bytes.data(), treeBytes, sizes);
    if (!block) std::abort();  // a tree the writer built must read
    Kivo2BrInit(&r, bytes.data() + treeBytes, bytes.data() + bytes.size());
    uint32_t recent[4] = {};
    for (size_t i = 0; i < values.size(); ++i) {
      const uint32_t leaf = KorvaTreeDecode(&block->trees[0], &r);
      recent[0] = leaf & KORVA_LEAF_VALUE;
      const uint32_t v = recent[(leaf >> KORVA_LEAF_ESCAPE_SHIFT) & 3];
      if (v != recent[1]) recent[3] = recent[2], recent[2] = recent[1];
      recent[1] = v;
      if (v != values[i]) std::abort();
      if ((i + 1) % frameValues == 0) std::memset(recent, 0, sizeof recent);
    }
    KorvaTreesFree(block);
    return;
  }
  Kivo2BrInit(&r, bytes.data(), bytes.data() + bytes.size());
  if (values.empty()) {
    if (Kivo2BrBit(&r) != 0) std::abort();  // an empty tree is one bit 0
    return;
  }
  uint32_t work[KorvaSoundTreeNodes + 256];
  KorvaTree sound;
  if (Kivo2BrBit(&r) != 1 || !KorvaReadSoundTree(&r, work, work + KorvaSoundTreeNodes, &sound)) std::abort();
  for (uint32_t v : values)
    if ((KorvaTreeDecode(&sound, &r) & KORVA_LEAF_VALUE) != v) std::abort();
}

void Palettes(const uint8_t* data, size_t size, bool allColours) {
  uint8_t previous[768], next[768], chunk[KorvaPaletteChunkMax];
  for (size_t i = 0; i < 768; ++i) previous[i] = i < size ? data[i] : uint8_t(i * 37);
  for (size_t i = 0; i < 768; ++i) next[i] = 768 + i < size ? data[768 + i] : previous[(i + 3 * (i / 96)) % 768];
  const uint32_t length = KorvaPaletteChunkEncode(previous, next, allColours, chunk);
  uint8_t decoded[768];
  for (size_t i = 0; i < 768; ++i) decoded[i] = KorvaWiden6(previous[i] >> 2);
  if (length == 0) {
    if (allColours || std::memcmp(previous, next, 768) != 0) std::abort();
    return;
  }
  if (length % 4 || length > KorvaPaletteChunkMax || KorvaApplyPaletteChunk(decoded, chunk, length) != length)
    std::abort();
  for (size_t i = 0; i < 768; ++i)
    if (decoded[i] != KorvaWiden6(next[i] >> 2)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  if (data[0] & 1)
    Palettes(data + 1, size - 1, data[0] & 2);
  else
    Trees(data + 1, size - 1, data[0] & 2);
  return 0;
}
