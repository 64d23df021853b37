// Feeds arbitrary bytes to the command-area reader of self-playing executables: the area search, the
// text read and the offset parse stay inside the bytes, and a found offset lies inside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shell/self_play.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HostByteSource source = HostByteSourceMemory(data, size);
  SelfPlayArea area;
  if (SelfPlayFindArea(source, &area)) {
    char text[513];
    if (!SelfPlayReadText(source, area, text) || std::strlen(text) > SelfPlayTextLimit(area.form) + 1) std::abort();
  }
  uint64_t offset;
  if (SelfPlayFindVideoOffset(source, &offset) && offset >= size) std::abort();
  return 0;
}
