#include "tools/front/file_sniff.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/sys/byte_source.h"
#include "host/sys/pe_resources.h"
#include "kivo/runtime/kivo_revision.h"
#include "shell/self_play.h"
#include "tools/front/front_state.h"
#include "tools/front/selection_names.h"

namespace {

constexpr size_t kSelfPlayTextMax = 1023;
constexpr uint64_t kReachable = 0x80000000u;  // offsets from here on cannot be reached

bool IsExecutableName(const char* name) {
  const char* extension = ToolDlgFindExtension(name);
  return strcasecmp(extension, ".exe") == 0 || strcasecmp(extension, ".scr") == 0;
}

// The self-play text of a Windows player: string-table block 2, else 1; of its units at most 1023
// are read (the strings' length words among them), and the low byte of each character whose low
// byte is not zero is kept.
bool PeSelfPlayText(const HostByteSource& source, std::string* text) {
  std::vector<uint16_t> units;
  if (!PeReadStringBlock(source, 2, &units) && !PeReadStringBlock(source, 1, &units)) return false;
  const size_t count = std::min(units.size(), kSelfPlayTextMax);
  for (size_t i = 0; i < count;) {
    size_t length = units[i++];
    for (; length > 0 && i < count; --length, ++i)
      if (units[i] & 0xFF) *text += char(units[i] & 0xFF);
  }
  return true;
}

// The self-play text of an executable: a Windows player's string table, or our players' command
// area; trailing "~" cut.
std::string SelfPlayText(const HostByteSource& source) {
  std::string text;
  uint8_t magic[2] = {};
  if (HostReadAt(source, 0, magic, 2) && magic[0] == 'M' && magic[1] == 'Z') {
    PeSelfPlayText(source, &text);
  } else {
    SelfPlayArea area;
    char areaText[513];
    if (SelfPlayFindArea(source, &area) && SelfPlayReadText(source, area, areaText)) text = areaText;
  }
  if (text.size() > kSelfPlayTextMax) text.resize(kSelfPlayTextMax);
  while (!text.empty() && text.back() == '~') text.pop_back();
  return text;
}

// The first ":" followed by a digit starts the offset; digits beyond what can be reached saturate.
// False when there is none.
bool FirstOffset(const std::string& text, uint64_t* offset) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != ':' || text[i + 1] < '0' || text[i + 1] > '9') continue;
    uint64_t value = 0;
    for (size_t j = i + 1; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j)
      value = std::min<uint64_t>(value * 10 + uint64_t(text[j] - '0'), kReachable);
    *offset = value;
    return true;
  }
  return false;
}

// The text without every ":" and the digits right after it.
std::string WithoutOffsets(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ':') {
      for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9';) ++i;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

BrowserFileKind BrowserSniffFileKind(const char* name, uint32_t flags) {
  BrowserSelfPlayOffset = 0;
  BrowserSelfPlayText.clear();
  std::string taken;
  ToolDlgTakeName(&taken, name);
  const std::string path = BrowserFullName(taken.c_str());
  const HostFileSource file(path.c_str());
  if (!file.IsOpen()) return BROWSER_FILE_OTHER;
  const HostByteSource& source = file.source;
  uint64_t offset = 0;
  if ((flags & BROWSER_SNIFF_EXECUTABLES) && IsExecutableName(taken.c_str())) {
    const std::string text = SelfPlayText(source);
    FirstOffset(text, &offset);
    BrowserSelfPlayText = WithoutOffsets(text);
    if (offset < kReachable) BrowserSelfPlayOffset = uint32_t(offset);
  }
  uint8_t head[4];
  if (offset >= kReachable || !HostReadAt(source, offset, head, 4)) return BROWSER_FILE_OTHER;
  const uint32_t magic = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  if (KivoMagicIsFirstGen(magic)) return BROWSER_FILE_KIVO;
  if (KivoMagicIsSecondGen(magic)) return (flags & BROWSER_SNIFF_TELL_KIVO2) ? BROWSER_FILE_KIVO2 : BROWSER_FILE_KIVO;
  if (std::memcmp(head, "KVO", 3) == 0) {
    ToolDlgNotice(BrowserFrame,
                  "This Kivo file uses an old or beta Kivo file format - please re-Kivo the original video file.");
    return BROWSER_FILE_OLD_KIVO;
  }
  if (std::memcmp(head, "KRV2", 4) == 0 || std::memcmp(head, "KRV4", 4) == 0) return BROWSER_FILE_KORVANE;
  return BROWSER_FILE_OTHER;
}
