// Feeds arbitrary bytes to the command-area reader of self-playing executables: the area search, the
// text read and the offset parse stay inside the bytes, and a found offset lies inside them; the
// players' own reading of their areas stops at the area's end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shell/self_play.h"
#include "shell/self_play_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HostByteSource source = HostByteSourceMemory(data, size);
  SelfPlayArea area;
  if (SelfPlayFindArea(source, &area)) {
    char text[513];
    if (!SelfPlayReadText(source, area, text) || std::strlen(text) > SelfPlayTextLimit(area.form) + 1) std::abort();
  }
  uint16_t units[SELF_PLAY_BLOCK_UNITS] = {};
  std::memcpy(units, data, std::min(size, sizeof units));
  char wide[SELF_PLAY_BLOCK_UNITS + 1];
  SelfPlayWideText(units, wide);
  uint8_t room[SELF_PLAY_BLOCK_NARROW_ROOM] = {};
  std::memcpy(room, data, std::min(size, sizeof room));
  char narrow[SELF_PLAY_BLOCK_NARROW_ROOM + 1];
  SelfPlayNarrowText(room, narrow);
  if (std::strlen(wide) > SELF_PLAY_BLOCK_UNITS || std::strlen(narrow) > SELF_PLAY_BLOCK_NARROW_ROOM) std::abort();
  uint64_t offset;
  if (SelfPlayFindVideoOffset(source, &offset) && offset >= size) std::abort();
  return 0;
}
