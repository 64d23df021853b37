// Parses arbitrary bytes as an SRT subtitle file, in a buffer exactly one byte longer than the text
// (the room the parse may use), then looks up every visible text at times around each entry and
// reads each text to its end, so a sanitizer build catches any read or write beyond the buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kivo/runtime/kivo_subtitles.h"

namespace {
volatile uint8_t sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > KivoMaxSubtitleFile) return 0;
  auto bytes = static_cast<uint32_t>(size);
  std::vector<uint8_t> text(data, data + size);
  text.push_back(0xEE);
  KivoSubtitleRoom room = KivoMeasureSubtitles(text.data(), bytes);
  std::vector<uint64_t> keys(room.keys);
  std::vector<uint32_t> offsets(room.encoding == KIVO_SUBTITLES_8BIT ? room.keys : 0);
  std::vector<uint8_t> utf8(room.utf8Bytes);
  KivoSubtitles subs{};
  subs.keys = keys.data();
  subs.utf8Offsets = offsets.data();
  subs.utf8Texts = utf8.data();
  if (KivoParseSubtitles(text.data(), bytes, &subs) != KIVO_SUBTITLES_PARSED) return 0;
  for (uint32_t n = 0; n < subs.count && n < 64; ++n) {
    uint64_t start = subs.keys[n] >> 36;
    for (uint64_t t : {start, start + 1, start + 0xFFFF, start > 0 ? start - 1 : 0}) {
      uint32_t index = 0, from = 0, to = 0;
      while (const char* s = KivoSubtitleAt(&subs, t, &index, &from, &to)) {
        for (; *s; ++s) sink = uint8_t(*s);
        if (from > t || to < t || index > subs.count) __builtin_trap();
      }
    }
  }
  return 0;
}
