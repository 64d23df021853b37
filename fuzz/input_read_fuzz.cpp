// Writes arbitrary bytes as an input file and reads it through the input reader: the first byte picks
// the name (".kv2", ".png", ".exe", ".wav", or none or ".bin", which the content probes take), the
// rest is the file.
// The first frames are read (at most 4, and only for pictures of at most 2^16 pixels, to explore the
// reading, not allocation and decoding at length), the record rewound and read once more, and the
// frame-size block read.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kivo/decode/kivo_decoders.h"
#include "media/input.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"

namespace {

int32_t Quiet(const char*, int32_t) { return 0; }

std::string folder;
void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (folder.empty()) {
    KivoInstallDecoders();
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 0;
    folder = pattern;
    std::atexit(RemoveFolder);
  }
  static const char* const names[] = {"/clip.kv2", "/still.png", "/movie.exe", "/clip", "/sound.wav", "/data.bin"};
  const std::string name = folder + names[data[0] % 6];
  for (const char* other : names) std::remove((folder + other).c_str());
  FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  InputRecord* r = InputOpen(name.c_str(), INPUT_WANT_ALPHA, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Quiet);
  if (r && uint64_t(r->sourceWidth) * r->sourceHeight <= (1u << 16) &&
      uint64_t(r->outputWidth) * r->outputHeight <= (1u << 16)) {
    for (uint32_t k = 0; k < r->outputFrameCount && k < 4; ++k) InputReadFrame(r);
    InputRewind(r);
    InputReadFrame(r);
  }
  InputClose(r);
  MemFree(InputReadFrameSizes(name.c_str()));
  return 0;
}
