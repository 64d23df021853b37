// Writes arbitrary bytes as an input file and reads it through the input reader: the first byte modulo
// 6 picks the name (".kv2", ".png", ".exe", ".wav", or none or ".bin", which the content probes take,
// older-format files among them), the rest is the file.
// With bit 0x80 of the first byte the frame-size block is read; otherwise the input is opened, its
// first frames read (at most 2, and only for pictures of at most 2^12 pixels, to explore the reading,
// not allocation and decoding at length), the record rewound and read once more. A file that starts
// with a main-format header declaring a picture over 2^14 pixels is not read at all: its open takes
// decoder state and frame buffers of that size, blocks of up to 15 MB whose mapping cost more than
// the rest of the input (the file-open target opens such headers without frame buffers).
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_revision.h"
#include "media/input.h"
#include "media/input_read.h"
#include "media/korva_input_services.h"
#include "platform/mem_alloc.h"

namespace {

int32_t Quiet(const char*, int32_t) { return 0; }

uint32_t le32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24; }

// The picture a main-format header declares, in pixels (sides as the header check reads them); 0 for
// other bytes.
uint64_t kivoPixels(const uint8_t* bytes, size_t size) {
  if (size < 28 || !KivoMagicIsKnown(le32(bytes))) return 0;
  uint32_t width = le32(bytes + 20), height = le32(bytes + 24);
  if (width & 0x80000000) width = 0 - width;
  if (height & 0x80000000) height += 0x7F000000;
  return uint64_t{width} * height;
}

const std::string& folder() {
  static const FuzzFolder made("zel-input-fuzz");
  return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (KivoInstallDecoders(), KorvaRegisterInputServices(), true);
  (void)installed;
  if (size < 1 || kivoPixels(data + 1, size - 1) > (1u << 14)) return 0;
  static const char* const names[] = {"/clip.kv2", "/still.png", "/movie.exe", "/clip", "/sound.wav", "/data.bin"};
  const std::string name = folder() + names[data[0] % 6];
  for (const char* other : names) std::remove((folder() + other).c_str());
  FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  if (data[0] & 0x80) {
    MemFree(InputReadFrameSizes(name.c_str()));
    return 0;
  }
  InputRecord* r = InputOpen(name.c_str(), INPUT_WANT_ALPHA, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Quiet);
  if (r && uint64_t(r->sourceWidth) * r->sourceHeight <= (1u << 12) &&
      uint64_t(r->outputWidth) * r->outputHeight <= (1u << 12)) {
    for (uint32_t k = 0; k < r->outputFrameCount && k < 2; ++k) InputReadFrame(r);
    InputRewind(r);
    InputReadFrame(r);
  }
  InputClose(r);
  return 0;
}
