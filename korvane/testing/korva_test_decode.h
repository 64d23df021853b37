// Tests and benchmarks only: walks a Korvane file image entry by entry, as a reader does, and decodes
// every frame's palette and video with the library's decoders into one picture of width x height.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "korvane/korva_format.h"
#include "korvane/korva_trees.h"

struct KorvaTestDecoded {
  KorvaFileHeader header{};
  std::vector<std::vector<uint8_t>> pictures;      // per entry
  std::vector<std::array<uint8_t, 768>> palettes;  // per entry
};

// False when the header, the tables or the trees do not read, or a chunk's parts do not fit.
bool KorvaTestDecodeFile(const std::vector<uint8_t>& file, KorvaTestDecoded* out);

// The parts of one frame chunk: where its video starts and each track's sound chunk (null: none).
struct KorvaTestChunkParts {
  const uint8_t* palette = nullptr;
  const uint8_t* tracks[KorvaTrackCount] = {};
  const uint8_t* video = nullptr;
  size_t videoBytes = 0;
};
bool KorvaTestSplitChunk(const uint8_t* chunk, size_t bytes, uint8_t type, KorvaTestChunkParts* parts);
