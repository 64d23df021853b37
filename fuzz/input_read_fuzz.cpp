// Writes arbitrary bytes as an input file and reads it through the input reader: the first byte modulo
// 6 picks the name (".kv2", ".png", ".exe", ".wav", or none or ".bin", which the content probes take),
// the rest is the file.
// With bit 0x80 of the first byte the frame-size block is read; otherwise the input is opened, its
// first frames read (at most 2, and only for pictures of at most 2^14 pixels, to explore the reading,
// not allocation and decoding at length), the record rewound and read once more.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "kivo/decode/kivo_decoders.h"
#include "media/input.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"

namespace {

int32_t Quiet(const char*, int32_t) { return 0; }

const std::string& folder() {
  static const FuzzFolder made("zel-input-fuzz");
  return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (KivoInstallDecoders(), true);
  (void)installed;
  if (size < 1) return 0;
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
  if (r && uint64_t(r->sourceWidth) * r->sourceHeight <= (1u << 14) &&
      uint64_t(r->outputWidth) * r->outputHeight <= (1u << 14)) {
    for (uint32_t k = 0; k < r->outputFrameCount && k < 2; ++k) InputReadFrame(r);
    InputRewind(r);
    InputReadFrame(r);
  }
  InputClose(r);
  return 0;
}
