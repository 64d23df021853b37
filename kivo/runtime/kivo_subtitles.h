// Subtitles from an SRT text file next to the video. The whole file is read into a buffer of the
// handle and parsed in place into a table of entries (start, duration, text), and the texts visible at
// the time of the handle's current frame are handed out one by one. Times are milliseconds. Texts come
// out as UTF-8: files with a UTF-8 byte-order mark or UTF-8 sequences as they are, other 8-bit text
// read as Windows-1252.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_open.h"

constexpr uint32_t KivoMaxSubtitleFile = 0xFFFFF;

enum KivoSubtitleEncoding : uint32_t {
  KIVO_SUBTITLES_ASCII = 0,
  KIVO_SUBTITLES_8BIT = 1,  // Windows-1252
  KIVO_SUBTITLES_UTF8 = 2,
};

enum KivoSubtitleParse : int {
  KIVO_SUBTITLES_PARSED = 0,
  KIVO_SUBTITLES_UTF16,
  KIVO_SUBTITLES_UNREADABLE,
};

// One key per entry, ascending: start (28 bits) << 36 | duration (16 bits) << 20 | text offset from
// the text base (20 bits).
constexpr uint64_t KivoSubtitleKey(uint64_t start, uint64_t duration, uint64_t textOffset) {
  return start << 36 | duration << 20 | textOffset;
}

struct KivoSubtitles {
  uint32_t count;
  uint32_t encoding;  // KivoSubtitleEncoding
  uint32_t lastEnd;   // the largest start + duration
  const uint8_t* texts;  // text base: the parsed file, each text ended by a zero byte
  uint64_t* keys;
  // Only for 8-bit files: each entry's text (in key order) converted to UTF-8.
  uint32_t* utf8Offsets;
  uint8_t* utf8Texts;
};

// What parsing `size` bytes needs: room for `keys` keys and, for 8-bit text, `utf8Bytes` of converted
// texts and one offset per key.
struct KivoSubtitleRoom {
  uint32_t keys;
  uint32_t encoding;
  uint64_t utf8Bytes;
};
KivoSubtitleRoom KivoMeasureSubtitles(const uint8_t* text, uint32_t size);

// Parses `size` bytes in place; text[size] must be writable. `out` brings the key array (and for
// 8-bit text the UTF-8 storage) sized by KivoMeasureSubtitles.
KivoSubtitleParse KivoParseSubtitles(uint8_t* text, uint32_t size, KivoSubtitles* out);

// The `*index`-th entry (0 without an index) visible at `timeMs`: start <= time <= start + duration.
// On success the index grows by 1 and the start and end go out; null when there is none.
const char* KivoSubtitleAt(const KivoSubtitles* subtitles, uint64_t timeMs, uint32_t* index, uint32_t* startMs,
                           uint32_t* endMs);

// Replaces the handle's subtitles by those of a file (null name: just clears them). 1 when loaded;
// 0 with the last-error text set and no subtitles.
int KivoLoadSubtitles(HKIVO handle, const char* fileName);
// The next text visible at the current frame (see KivoSubtitleAt); null for a null handle or none.
const char* KivoGetSubtitle(HKIVO handle, uint32_t* index, uint32_t* startMs, uint32_t* endMs);
