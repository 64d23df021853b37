#include "shell/self_play_block.h"

namespace {

struct WideBlock {
  uint16_t units[SELF_PLAY_BLOCK_UNITS];
};

constexpr WideBlock MakeWideBlock() {
  WideBlock block{};
  for (uint16_t& unit : block.units) unit = '~';
  return block;
}

}  // namespace

// Writable and marked used: it lands in the data section as 1,024 bytes of "~\0" that neither the
// linker's section collection nor strip removes, and no read of it is folded at compile time.
__attribute__((used)) constinit WideBlock selfPlayWideBlock = MakeWideBlock();

void SelfPlayWideText(const volatile uint16_t* units, char* text) {
  uint32_t n = 0;
  for (; n < SELF_PLAY_BLOCK_UNITS; ++n) {
    const uint16_t unit = units[n];
    if (unit == '~' || unit == 0) break;
    text[n] = char(unit & 0xFF);
  }
  text[n] = 0;
}

void SelfPlayNarrowText(const volatile uint8_t* room, char* text) {
  uint32_t n = 0;
  for (; n < SELF_PLAY_BLOCK_NARROW_ROOM && room[n]; ++n) text[n] = char(room[n]);
  text[n] = 0;
}

const char* SelfPlayBlockText() {
  static char text[SELF_PLAY_BLOCK_UNITS + 1];
  SelfPlayWideText(selfPlayWideBlock.units, text);
  return text;
}
