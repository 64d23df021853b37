// Feeds arbitrary bytes to the command-area reader of self-playing executables: the area search, the
// text read and the offset parse stay inside the bytes, and a found offset lies inside them; the
// players' own reading of their areas stops at the area's end. Where the video-to-executable tool
// finds an area, a text made of the last bytes is written into it as the tool writes it: the area
// then reads back that text, and no byte outside it changed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/self_play.h"
#include "shell/self_play_block.h"
#include "tools/to_exe/to_exe.h"

namespace {

// A text of the tool's kind (":" and then printable characters, no "~") of at most the form's limit.
std::string TextFrom(const uint8_t* data, size_t size, int32_t form) {
  std::string text = ":";
  for (size_t i = size; i > 0 && text.size() < SelfPlayTextLimit(form) && text.size() < 64u + data[0] % 512u; --i) {
    const char c = char(' ' + data[i - 1] % 94);  // blank to "}"
    text += c;
  }
  return text;
}

void WriteAndReadBack(const uint8_t* data, size_t size) {
  SelfPlayArea area;
  if (size == 0 || !ToExeFindArea(HostByteSourceMemory(data, size), &area)) return;
  const std::string text = TextFrom(data, size, area.form);
  const std::string bytes = ToExeAreaBytes(area.form, text);
  if (area.offset + bytes.size() > size) std::abort();
  std::vector<uint8_t> written(data, data + size);
  std::memcpy(written.data() + area.offset, bytes.data(), bytes.size());
  for (size_t i = 0; i < size; ++i)
    if ((i < area.offset || i >= area.offset + bytes.size()) && written[i] != data[i]) std::abort();
  const HostByteSource source = HostByteSourceMemory(written.data(), size);
  SelfPlayArea found;
  char read[513];
  if (!SelfPlayFindArea(source, &found)) std::abort();
  if (found.offset == area.offset && (!SelfPlayReadText(source, found, read) || text != read)) std::abort();
}

}  // namespace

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
  WriteAndReadBack(data, size);
  return 0;
}
