// Feeds arbitrary texts to the input switch parser: it ends without growing the text, gives only the
// flags the switches can give, keeps the include list within its limit, and the alpha code of the text
// formats to switches that give the same code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/input_switches.h"
#include "shell/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= SWITCH_TEXT_SIZE) return 0;
  std::vector<char> command(SWITCH_TEXT_SIZE, 0);
  std::memcpy(command.data(), data, size);
  const uint32_t peeked = InputPeekAlphaSwitches(command.data());
  uint32_t flags, forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator;
  FrameRangeList include{};
  const bool parsed = InputParseSwitches(command.data(), &flags, &forcedNumerator, &forcedDenominator,
                                         &adjustNumerator, &adjustDenominator, &include);
  if (std::strlen(command.data()) > size) std::abort();
  if (include.count < 0 || include.count > RANGE_LIST_MAX) std::abort();
  RangeListFree(&include);
  if (parsed && (flags & ~0x49D80u)) std::abort();

  char formatted[256] = {};
  InputFormatAlphaSwitches(peeked, formatted);
  if (InputPeekAlphaSwitches(formatted) != peeked) std::abort();
  return 0;
}
