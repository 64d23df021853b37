// Tests only: a main-format file image laid out from given frames (header, extension word, track
// tables, frame index with key flags, frames padded to whole words), for opening as a memory image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kivo/runtime/kivo_revision.h"

struct KivoTestFrame {
  std::vector<uint8_t> data;
  bool key;
};

struct KivoTestImageOptions {
  uint32_t magic = KivoMagic("VK2j");
  uint32_t width = 64, height = 32;
  uint32_t rateNumerator = 30, rateDenominator = 1;
  uint32_t flags = 0;
  uint32_t tracks = 0;  // sound tracks in the tables; each frame's data must begin with their packets
};

inline std::vector<uint8_t> KivoTestMakeImage(const KivoTestImageOptions& o, const std::vector<KivoTestFrame>& frames) {
  std::vector<uint8_t> bytes;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  };
  const bool extension = KivoMagicIsVK2iToN(o.magic) || KivoMagicIsKVOk(o.magic);
  const uint32_t count = uint32_t(frames.size());
  uint32_t largest = 0, dataBytes = 0;
  for (const KivoTestFrame& f : frames) {
    const uint32_t padded = (uint32_t(f.data.size()) + 3) & ~3u;
    largest = std::max(largest, padded);
    dataBytes += padded;
  }
  const uint32_t dataStart = 44 + (extension ? 4 : 0) + 12 * o.tracks + 4 * (count + 1);
  u32(o.magic);
  for (uint32_t v : {dataStart + dataBytes - 8, count, largest, count, o.width, o.height, o.rateNumerator,
                     o.rateDenominator, o.flags, o.tracks})
    u32(v);
  if (extension) u32(0x87EA0B00);
  for (uint32_t t = 0; t < o.tracks; ++t) u32(4000);
  for (uint32_t t = 0; t < o.tracks; ++t) u32(44100 | 0x30000000u);
  for (uint32_t t = 0; t < o.tracks; ++t) u32(t * 10);
  uint32_t offset = dataStart;
  for (uint32_t n = 0; n <= count; ++n) {
    u32(offset | (n < count && frames[n].key ? 1 : 0));
    if (n < count) offset += (uint32_t(frames[n].data.size()) + 3) & ~3u;
  }
  for (const KivoTestFrame& f : frames) {
    bytes.insert(bytes.end(), f.data.begin(), f.data.end());
    bytes.resize((bytes.size() + 3) & ~size_t{3}, 0);
  }
  return bytes;
}
