// Reads arbitrary command texts with the Korvane player's switches, "!" merging a saved text. The
// first byte picks the split between the saved text and the command text, which stays below 32,768
// bytes as in the command's buffer; the settings read must be whole and in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvane/korva_library.h"
#include "korvane/korva_play.h"
#include "shell/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > SWITCH_TEXT_SIZE) return 0;
  const size_t split = data[0] * (size - 1) / 255;
  const std::string saved(reinterpret_cast<const char*>(data + 1), split);
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::memcpy(text.data(), data + 1 + split, size - 1 - split);
  KorvaPlaySettings s;
  KorvaPlayReadSwitches(text.data(), &s, saved.c_str());
  if (std::strlen(text.data()) >= SWITCH_TEXT_SIZE || std::strlen(s.device) >= sizeof s.device) std::abort();
  if (s.openFlags & ~(KORVA_OPEN_TRACK_BITS | KORVA_OPEN_PRELOAD | KORVA_OPEN_NO_SKIP | KORVA_OPEN_PREFILL |
                      KORVA_OPEN_SIMULATE | KORVA_OPEN_RATE_OVERRIDE))
    std::abort();
  if (s.loopCount <= 0 && !s.loopEndless) std::abort();
  return 0;
}
