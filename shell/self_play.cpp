/*
 * Finds where a video begins inside a larger file by locating a short text and reading the first
 * number after a colon in it. A file starting with "MZ" is asked for its string resources; any
 * other is scanned for a reserved text area, wide or narrow. Scanning, reading the area and
 * parsing the number are separate steps, and SelfPlayFindVideoOffset joins them and accepts the
 * result only when it lies inside the file. Access goes through a HostByteSource, so nothing needs
 * the whole file in memory.
 */
#include "shell/self_play.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/sys/pe_resources.h"

namespace {

constexpr uint32_t kPiece = 32768;
constexpr uint32_t kRunBytes = 128;  // 64 UTF-16 "~"
constexpr uint32_t kNarrowRoom = 208;
constexpr char kNarrowStart[] = "SELFPLAY";
constexpr char kNarrowEnd[] = "KORVANE!";

// Any form other than the 512 one gets 512 bytes, so callers must handle the narrow form first.
uint32_t WideAreaBytes(int32_t form) { return form == SELF_PLAY_WIDE_512 ? 1024 : 512; }

bool IsTilde(const uint8_t* p) { return p[0] == '~' && p[1] == 0; }

// bytes must be even, since the loop steps by whole 16-bit units.
bool AllTildes(const uint8_t* p, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; i += 2)
    if (!IsTilde(p + i)) return false;
  return true;
}

// A wide area at p: as made (both runs of "~"), or a text beginning with ":" in 16-bit units of
// 8-bit characters, then "~" units to the area's end.
bool WideAreaAt(const uint8_t* p, uint32_t areaBytes) {
  // Only the first and last 64 units are compared; what lies between them may be anything.
  if (IsTilde(p)) return AllTildes(p, kRunBytes) && AllTildes(p + areaBytes - kRunBytes, kRunBytes);
  if (p[0] != ':' || p[1] != 0) return false;
  uint32_t i = 0;
  while (i < areaBytes && p[i] != 0 && p[i + 1] == 0 && !IsTilde(p + i)) i += 2;
  // At least one "~" must follow the text, so a text that fills the area to its end does not
  // match.
  return i < areaBytes && AllTildes(p + i, areaBytes - i);
}

// Compares just the two 8-byte marks around the room and ignores its content.
bool NarrowAreaAt(const uint8_t* p) {
  return std::memcmp(p, kNarrowStart, 8) == 0 && std::memcmp(p + 8 + kNarrowRoom, kNarrowEnd, 8) == 0;
}

// Calls match(window, position) for every position of the source at which `span` bytes are
// available, piece by piece; the first match's offset, or -1.
template <class Match>
int64_t Scan(const HostByteSource& source, uint32_t span, const Match& match) {
  if (source.size < span) return -1;
  // The extra span bytes make neighbouring windows overlap, so a match across a piece boundary is
  // still seen whole.
  std::vector<uint8_t> window(kPiece + span);
  for (uint64_t start = 0; start + span <= source.size; start += kPiece) {
    const size_t count = size_t(std::min<uint64_t>(window.size(), source.size - start));
    // A failed read gives the same -1 as no match.
    if (!HostReadAt(source, start, window.data(), count)) return -1;
    // Limits a full window to kPiece positions, as the next window begins there. In a short last
    // window it stops where span bytes no longer remain; the loop condition keeps count at least
    // span.
    const size_t last = std::min<size_t>(kPiece, count - span + 1);
    for (size_t i = 0; i < last; ++i)
      if (match(window.data() + i)) return int64_t(start + i);
  }
  return -1;
}

}  // namespace

// One place stays free for the closing zero or "~": 207 characters in the narrow form, 511 or 255
// in the wide ones.
uint32_t SelfPlayTextLimit(int32_t form) {
  return form == SELF_PLAY_NARROW ? kNarrowRoom - 1 : WideAreaBytes(form) / 2 - 1;
}

int64_t SelfPlayFindMarker(const HostByteSource& source, const uint8_t* marker1, uint32_t length1, uint32_t gap,
                           const uint8_t* marker2, uint32_t length2) {
  // The match below reads marker1[0], so an empty first marker cannot be searched for. The gap
  // bytes may hold anything.
  if (!length1) return -1;
  const uint32_t span = length1 + gap + length2;
  return Scan(source, span, [&](const uint8_t* p) {
    return p[0] == marker1[0] && std::memcmp(p, marker1, length1) == 0 &&
           std::memcmp(p + length1 + gap, marker2, length2) == 0;
  });
}

bool SelfPlayFindArea(const HostByteSource& source, SelfPlayArea* area) {
  // The larger form must come first: a short text padded with "~" in a 1024-byte area would also
  // match as a 512-byte one.
  for (int32_t form : {SELF_PLAY_WIDE_512, SELF_PLAY_WIDE_256}) {
    const uint32_t bytes = WideAreaBytes(form);
    int64_t at = Scan(source, bytes, [&](const uint8_t* p) { return (p[0] == '~' || p[0] == ':') && WideAreaAt(p, bytes); });
    if (at >= 0) {
      *area = {form, uint64_t(at)};
      return true;
    }
  }
  int64_t at = Scan(source, 16 + kNarrowRoom, [](const uint8_t* p) { return p[0] == 'S' && NarrowAreaAt(p); });
  if (at < 0) return false;
  *area = {SELF_PLAY_NARROW, uint64_t(at) + 8};
  return true;
}

// text needs room for 513 characters, the 512 units of the largest area plus a terminator. It is
// empty after a failed read, and also for a wide area that still begins with "~".
bool SelfPlayReadText(const HostByteSource& source, const SelfPlayArea& area, char* text) {
  text[0] = 0;
  if (area.form == SELF_PLAY_NARROW) {
    uint8_t room[kNarrowRoom];
    if (!HostReadAt(source, area.offset, room, sizeof room)) return false;
    uint32_t n = 0;
    while (n < kNarrowRoom && room[n]) ++n;
    std::memcpy(text, room, n);
    text[n] = 0;
    return true;
  }
  const uint32_t bytes = WideAreaBytes(area.form);
  uint8_t room[1024];
  if (!HostReadAt(source, area.offset, room, bytes)) return false;
  uint32_t n = 0;
  while (2 * n < bytes && !IsTilde(room + 2 * n) && room[2 * n]) {
    text[n] = char(room[2 * n]);
    ++n;
  }
  text[n] = 0;
  return true;
}

// Takes the first colon directly followed by a digit, so "a:b:70" gives 70. offset is written only
// on success.
bool SelfPlayFirstOffset(const uint16_t* units, uint32_t count, uint64_t* offset) {
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (units[i] != ':' || units[i + 1] < '0' || units[i + 1] > '9') continue;
    uint64_t value = 0;
    for (uint32_t j = i + 1; j < count && units[j] >= '0' && units[j] <= '9'; ++j) {
      const uint64_t digit = units[j] - '0';
      // Tests before multiplying, so the value cannot wrap. A number too large ends the search
      // instead of moving on to a later colon.
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    *offset = value;
    return true;
  }
  return false;
}

bool SelfPlayFirstOffset(const char* text, uint64_t* offset) {
  std::vector<uint16_t> units(text, text + std::strlen(text));
  // Where char is signed, bytes from 0x80 up were widened with their sign; this brings them back
  // to 128 to 255.
  for (uint16_t& u : units) u = uint8_t(u);
  return SelfPlayFirstOffset(units.data(), uint32_t(units.size()), offset);
}

bool SelfPlayFindVideoOffset(const HostByteSource& source, uint64_t* offset) {
  bool found = false;
  std::vector<uint16_t> units;
  uint8_t magic[2] = {};
  if (HostReadAt(source, 0, magic, 2) && magic[0] == 'M' && magic[1] == 'Z') {
    // Block 1 is read only when block 2 cannot be; a block 2 without a number does not lead to
    // block 1.
    found = (PeReadStringBlock(source, 2, &units) || PeReadStringBlock(source, 1, &units)) &&
            SelfPlayFirstOffset(units.data(), uint32_t(units.size()), offset);
  } else {
    SelfPlayArea area;
    char text[513];
    found = SelfPlayFindArea(source, &area) && SelfPlayReadText(source, area, text) && SelfPlayFirstOffset(text, offset);
  }
  // offset may already be written when this returns false, so callers must check the result first.
  return found && *offset < source.size;
}

bool SelfPlayFindVideoOffset(const char* path, uint64_t* offset) {
  HostFileSource file(path);
  return file.IsOpen() && SelfPlayFindVideoOffset(file.source, offset);
}
