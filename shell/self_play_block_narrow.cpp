#include "shell/self_play_block.h"

namespace {

struct NarrowBlock {
  char start[8];
  uint8_t room[SELF_PLAY_BLOCK_NARROW_ROOM];
  char end[8];
};

}  // namespace

// The older-format player's narrow area, kept in its data as the wide one is.
__attribute__((used)) constinit NarrowBlock selfPlayNarrowBlock = {
    {'S', 'E', 'L', 'F', 'P', 'L', 'A', 'Y'}, {}, {'K', 'O', 'R', 'V', 'A', 'N', 'E', '!'}};

const char* SelfPlayBlockNarrowText() {
  static char text[SELF_PLAY_BLOCK_NARROW_ROOM + 1];
  SelfPlayNarrowText(selfPlayNarrowBlock.room, text);
  return text;
}
