// The Korvane frame encoder against the decoder. Byte 0 bit 7 picks the work.
// Clear: frames. Bytes 0 and 1 give the width and the height in blocks (1 to 16 each), byte 2 the
// frames (1 to 6), byte 3 the height mode (bit 0), the ring frame (bit 1), the look-ahead window
// (bits 2-4, 1 to 8 frames) and the intra interval (bits 5-7, 0 none), byte 4 the rate (0 automatic,
// 1 lossless, 2 one byte a second, else 500 bytes a second per unit), byte 5 the automatic key-frame
// percentage, byte 6 the key frames (bit k: frame k + 1). Each frame then takes four bytes (palette
// change and seed, window start, window size, colours used) and its pixels from what follows (the
// bytes start again from there when they run out). Every frame's second-pass video must decode to
// the picture the first pass kept.
// Set: temporary records. Byte 1 and 2 give the blocks (1 to 4096); the rest is read as one frame's
// run records. When they read, the runs written from them again must read back to the same blocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korvane/encode/korva_comp_frame.h"
#include "korvane/encode/testing/korva_frame_rig.h"
#include "platform/testing/test_temp_folder.h"

namespace {

void Frames(const uint8_t* data, size_t size) {
  uint8_t head[7] = {};
  std::memcpy(head, data, std::min<size_t>(size, 7));
  const size_t used = std::min<size_t>(size, 7);
  data += used, size -= used;
  KorvaRigOptions o;
  o.width = 4 * (1 + head[0] % 16u);
  o.height = 4 * (1 + head[1] % 16u);
  const uint32_t count = 1 + head[2] % 6u;
  o.halfHeight = (head[3] & 1) && o.height >= 8;
  o.ring = head[3] & 2;
  o.previewFrames = 1 + (head[3] >> 2 & 7);
  o.keyFrameEvery = head[3] >> 5;
  o.dataRate = head[4] == 0 ? 0 : head[4] == 1 ? -1 : head[4] == 2 ? 1 : int64_t(head[4]) * 500;
  o.autoKey = head[5] % 101u;
  for (uint32_t k = 0; k < 6; ++k)
    if (head[6] >> k & 1) o.keyFrames.push_back(k + 1);
  size_t at = 0;
  const auto next = [&]() -> uint8_t {
    if (size == 0) return uint8_t(at++ * 2654435761u >> 24);
    return data[at++ % size];
  };
  std::vector<KorvaRigFrame> frames(count);
  for (KorvaRigFrame& f : frames) {
    const uint8_t flags = next();
    f.paletteChanged = flags & 1;
    for (uint32_t i = 0; i < 768; ++i) f.palette[i] = uint8_t((i * 37 + flags * 101) * (i / 3 + 1) >> 2);
    f.windowFirst = next();
    f.windowCount = next();
    const uint32_t colours = 1 + next();
    f.picture.resize(size_t(o.width) * o.height);
    for (uint8_t& p : f.picture) p = uint8_t(next() % colours);
  }
  KorvaRigResult r;
  if (!KorvaRigRun(o, frames, &r)) std::abort();
  if (r.played.size() != count + o.ring) std::abort();
  for (size_t n = 0; n < r.played.size(); ++n)
    if (r.played[n] != r.shown[n]) std::abort();
}

void Records(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint32_t count = 1 + (uint32_t(data[1]) | uint32_t(data[2]) << 8) % 4096;
  TestTempFolder folder;
  folder.Write("in", std::string(reinterpret_cast<const char*>(data + 3), size - 3));
  BufFile* in = BufFileOpen(0, folder.Name("in").c_str(), BUF_FILE_READ_ONLY);
  KorvaCompFrameBlocks* read = KorvaCompFrameBlocksCreate(count);
  KorvaCompFrameBlocks* again = KorvaCompFrameBlocksCreate(count);
  if (KorvaCompReadBlockRecords(in, read)) {
    KorvaHuffTree* trees[4];
    for (KorvaHuffTree*& t : trees) t = KorvaHuffCreate(true);
    BufFile* out = BufFileCreate(0, folder.Name("out").c_str());
    KorvaCompWriteRuns(KorvaCompRunSink{true, trees, out}, *read);
    BufFileSeek(out, 0);
    if (!KorvaCompReadBlockRecords(out, again)) std::abort();
    for (uint32_t b = 0; b < count; ++b) {
      const uint32_t w = read->words[b];
      if (again->words[b] != w) std::abort();
      if (w == KorvaWordQuads && std::memcmp(read->quads + 4 * b, again->quads + 4 * b, 4)) std::abort();
      if (w == KorvaWordRowPairs && std::memcmp(read->doubled + 8 * b, again->doubled + 8 * b, 8)) std::abort();
    }
    BufFileClose(out);
    for (KorvaHuffTree* t : trees) KorvaHuffFree(t);
  }
  KorvaCompFrameBlocksFree(read);
  KorvaCompFrameBlocksFree(again);
  BufFileClose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && (data[0] & 0x80))
    Records(data, size);
  else
    Frames(data, size);
  return 0;
}
