#include "kivo/runtime/kivo_subtitles.h"

#include <algorithm>
#include <cstring>

#include "kivo/runtime/kivo_io.h"

namespace {

constexpr uint32_t kMaxStart = 0xFFFFFFF;
constexpr uint32_t kMaxDuration = 0xFFFF;
constexpr uint32_t kTextOffsetMask = 0xFFFFF;
constexpr uint32_t kShortest = 25;  // more than 23 bytes besides the last one
constexpr int kMaxFailedTries = 8;
constexpr uint32_t kNumberSearch = 8;  // bytes in which an entry's number is looked for
constexpr uint32_t kFieldSearch = 3;   // characters from one time field to the next

// Windows-1252 code points of the bytes 0x80 to 0x9F; the rest of the upper half is Latin-1.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

uint32_t codePoint(uint8_t c) { return c >= 0x80 && c < 0xA0 ? kWindows1252[c - 0x80] : c; }
uint32_t utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3; }

uint8_t* putUtf8(uint8_t* to, uint32_t cp) {
  if (cp < 0x80) {
    *to++ = uint8_t(cp);
  } else if (cp < 0x800) {
    *to++ = uint8_t(0xC0 | cp >> 6);
    *to++ = uint8_t(0x80 | (cp & 0x3F));
  } else {
    *to++ = uint8_t(0xE0 | cp >> 12);
    *to++ = uint8_t(0x80 | (cp >> 6 & 0x3F));
    *to++ = uint8_t(0x80 | (cp & 0x3F));
  }
  return to;
}

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool isBreak(uint8_t c) { return c == '\n' || c == '\r'; }
bool hasUtf8Bom(const uint8_t* s, uint32_t size) { return size >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF; }
bool isUtf16(const uint8_t* s, uint32_t size) {
  return size >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF));
}

uint32_t detectEncoding(const uint8_t* s, uint32_t size) {
  if (hasUtf8Bom(s, size)) return KIVO_SUBTITLES_UTF8;
  uint32_t encoding = KIVO_SUBTITLES_ASCII;
  for (uint32_t i = 0; i < size; ++i) {
    if (s[i] < 0x80) continue;
    if (s[i] >= 0xC0 && i + 1 < size && s[i + 1] >= 0x80 && s[i + 1] < 0xC0) return KIVO_SUBTITLES_UTF8;
    encoding = KIVO_SUBTITLES_8BIT;
  }
  return encoding;
}

struct Parser {
  uint8_t* s;
  uint32_t end;

  // A line break followed by only carriage returns, blanks or tabs up to another line break.
  bool blankLineAt(uint32_t i) const {
    if (i >= end || s[i] != '\n') return false;
    for (++i; i < end && (s[i] == '\r' || s[i] == ' ' || s[i] == '\t'); ++i) {
    }
    return i < end && s[i] == '\n';
  }

  // A decimal number at `i` (saturating); a minus sign right before it makes it 0.
  uint64_t number(uint32_t* i) const {
    bool negative = *i > 0 && s[*i - 1] == '-';
    uint64_t value = 0;
    for (; *i < end && isDigit(s[*i]); ++*i) value = std::min<uint64_t>(value * 10 + (s[*i] - '0'), kMaxStart);
    return negative ? 0 : value;
  }

  // hours:minutes:seconds,milliseconds. The hours are the next number (also on later lines only when
  // `acrossLines`); each further field is the next number within 3 characters on the same line.
  bool timeStamp(uint32_t* i, bool acrossLines, uint64_t* ms) const {
    for (; *i < end && !isDigit(s[*i]); ++*i)
      if (!acrossLines && isBreak(s[*i])) return false;
    if (*i >= end) return false;
    uint64_t total = number(i) * 3600000;
    constexpr uint64_t kScale[3] = {60000, 1000, 1};
    for (uint64_t scale : kScale) {
      uint32_t j = *i;
      for (uint32_t k = 0; k < kFieldSearch && j < end && !isDigit(s[j]); ++k, ++j)
        if (isBreak(s[j])) return false;
      if (j >= end || !isDigit(s[j])) return false;
      total += number(&j) * scale;
      *i = j;
    }
    *ms = total;
    return true;
  }

  // Ends the text [from, to) in place: trailing blanks and control characters go, CR LF becomes LF.
  void endText(uint32_t from, uint32_t to) {
    while (to > from && s[to - 1] <= ' ') --to;
    uint32_t out = from;
    for (uint32_t i = from; i < to; ++i)
      if (!(s[i] == '\r' && i + 1 < to && s[i + 1] == '\n')) s[out++] = s[i];
    s[out] = 0;
  }
};

}  // namespace

KivoSubtitleRoom KivoMeasureSubtitles(const uint8_t* text, uint32_t size) {
  KivoSubtitleRoom room{1, detectEncoding(text, size), 0};
  Parser p{const_cast<uint8_t*>(text), size};
  for (uint32_t i = 0; i < size; ++i) {
    if (p.blankLineAt(i)) ++room.keys;
    if (room.encoding == KIVO_SUBTITLES_8BIT) room.utf8Bytes += utf8Length(codePoint(text[i]));
  }
  // Every text gets its zero byte.
  if (room.encoding == KIVO_SUBTITLES_8BIT) room.utf8Bytes += room.keys;
  return room;
}

KivoSubtitleParse KivoParseSubtitles(uint8_t* text, uint32_t size, KivoSubtitles* out) {
  if (isUtf16(text, size)) return KIVO_SUBTITLES_UTF16;
  if (size < kShortest || size > KivoMaxSubtitleFile) return KIVO_SUBTITLES_UNREADABLE;
  KivoSubtitleRoom room = KivoMeasureSubtitles(text, size);
  out->encoding = room.encoding;
  out->texts = text;
  out->count = 0;
  out->lastEnd = 0;
  text[size] = 0;
  Parser p{text, size};
  uint32_t i = hasUtf8Bom(text, size) ? 3 : 0;
  bool sorted = true;
  int failedTries = 0;
  while (i < size && out->count < room.keys) {
    uint32_t at = i;
    uint32_t limit = std::min(size, i + kNumberSearch);
    while (at < limit && !isDigit(text[at])) ++at;
    uint64_t startMs = 0, endMs = 0;
    bool found = at < limit;
    if (found) {
      while (at < size && isDigit(text[at])) ++at;
      found = p.timeStamp(&at, true, &startMs) && p.timeStamp(&at, false, &endMs);
    }
    if (!found) {
      if (++failedTries == kMaxFailedTries) return KIVO_SUBTITLES_UNREADABLE;
      // Skip the blank space at the cursor, or else the rest of the paragraph.
      if (text[i] <= ' ') {
        while (i < size && text[i] <= ' ') ++i;
      } else {
        while (i < size && !p.blankLineAt(i)) ++i;
      }
      continue;
    }
    failedTries = 0;

    // The text follows the line breaks after the time line and runs to the next blank line.
    while (at < size && text[at] != '\n') ++at;
    uint32_t lineEnd = at, breaks = 0;
    for (; at < size && isBreak(text[at]); ++at) breaks += text[at] == '\n';
    uint32_t textStart = at, textEnd = at;
    if (breaks >= 2 && at < size && isDigit(text[at])) {
      textStart = textEnd = lineEnd;  // empty: the next entry's number follows
    } else {
      while (textEnd < size && !p.blankLineAt(textEnd)) ++textEnd;
    }
    p.endText(textStart, textEnd);
    i = textEnd > textStart ? textEnd + 1 : std::max(textEnd + 1, at);

    uint64_t start = std::min<uint64_t>(startMs, kMaxStart);
    uint64_t duration = endMs > start ? std::min<uint64_t>(endMs - start, kMaxDuration) : 0;
    out->lastEnd = std::max<uint32_t>(out->lastEnd, static_cast<uint32_t>(start + duration));
    uint64_t key = KivoSubtitleKey(start, duration, textStart);
    if (out->count > 0 && key < out->keys[out->count - 1]) sorted = false;
    out->keys[out->count++] = key;
  }
  if (out->count == 0) return KIVO_SUBTITLES_UNREADABLE;
  if (!sorted) std::sort(out->keys, out->keys + out->count);

  if (out->encoding == KIVO_SUBTITLES_8BIT) {
    uint8_t* to = out->utf8Texts;
    for (uint32_t n = 0; n < out->count; ++n) {
      out->utf8Offsets[n] = static_cast<uint32_t>(to - out->utf8Texts);
      for (const uint8_t* c = text + (out->keys[n] & kTextOffsetMask); *c; ++c) to = putUtf8(to, codePoint(*c));
      *to++ = 0;
    }
  }
  return KIVO_SUBTITLES_PARSED;
}

const char* KivoSubtitleAt(const KivoSubtitles* subs, uint64_t timeMs, uint32_t* index, uint32_t* startMs,
                           uint32_t* endMs) {
  if (!subs || subs->count == 0) return nullptr;
  auto startOf = [](uint64_t key) { return key >> 36; };
  if (timeMs < startOf(subs->keys[0]) || timeMs > subs->lastEnd) return nullptr;
  // An entry lasts at most 0xFFFF ms, so every visible one starts in [time - 0xFFFF, time].
  uint64_t earliest = timeMs > kMaxDuration ? timeMs - kMaxDuration : 0;
  const uint64_t* keys = subs->keys;
  const uint64_t* from = std::lower_bound(keys, keys + subs->count, earliest << 36);
  const uint64_t* to = std::upper_bound(from, keys + subs->count, timeMs,
                                        [&](uint64_t t, uint64_t key) { return t < startOf(key); });
  uint32_t skip = index ? *index : 0;
  for (const uint64_t* k = from; k < to; ++k) {
    uint64_t start = startOf(*k), duration = *k >> 20 & kMaxDuration;
    if (start + duration < timeMs) continue;
    if (skip-- > 0) continue;
    if (index) ++*index;
    if (startMs) *startMs = static_cast<uint32_t>(start);
    if (endMs) *endMs = static_cast<uint32_t>(start + duration);
    const uint8_t* text = subs->encoding == KIVO_SUBTITLES_8BIT ? subs->utf8Texts + subs->utf8Offsets[k - keys]
                                                                 : subs->texts + (*k & kTextOffsetMask);
    return reinterpret_cast<const char*>(text);
  }
  return nullptr;
}

namespace {

// A buffer of the handle's arena that is kept for the next load when it is large enough.
uint8_t* reuseOrAllocate(HKIVO h, uint8_t** buffer, uint64_t* capacity, uint64_t size) {
  if (*capacity < size) {
    auto* block = static_cast<uint8_t*>(KivoArenaAlloc16(h->arena, size));
    if (!block || KivoArenaTakeFailure(h->arena)) return nullptr;
    h->bytesAllocated += size;
    *buffer = block;
    *capacity = size;
  }
  return *buffer;
}

int loadFailure(const char* message) {
  KivoSetError(message);
  return 0;
}

}  // namespace

int KivoLoadSubtitles(HKIVO h, const char* name) {
  if (!h) return 0;
  h->subtitles = nullptr;
  if (!name) return 1;
  const KivoFileCallbacks& files = KivoFileOps();
  int fd = -1;
  uint64_t size = 0;
  if (!files.open(&fd, name, &size)) return loadFailure("Error opening file.");
  if (size > KivoMaxSubtitleFile) {
    files.close(&fd);
    return loadFailure("Out of memory.");
  }
  // One byte more than the file, for the zero after a text that runs to its end.
  uint8_t* text = reuseOrAllocate(h, &h->subtitleBuffer, &h->subtitleCapacity, size + 1);
  if (!text) {
    files.close(&fd);
    return loadFailure("Out of memory.");
  }
  uint64_t got = files.read(fd, text, size);
  files.close(&fd);
  if (got < size) return loadFailure("Error reading file.");

  auto bytes = static_cast<uint32_t>(size);
  KivoSubtitleRoom room = KivoMeasureSubtitles(text, bytes);
  uint64_t keyBytes = 8 * uint64_t{room.keys};
  uint64_t offsetBytes = room.encoding == KIVO_SUBTITLES_8BIT ? 4 * uint64_t{room.keys} : 0;
  uint8_t* table = reuseOrAllocate(h, &h->subtitleTable, &h->subtitleTableCapacity,
                                   sizeof(KivoSubtitles) + keyBytes + offsetBytes + room.utf8Bytes);
  if (!table) return loadFailure("Out of memory.");
  auto* subs = reinterpret_cast<KivoSubtitles*>(table);
  subs->keys = reinterpret_cast<uint64_t*>(table + sizeof(KivoSubtitles));
  subs->utf8Offsets = reinterpret_cast<uint32_t*>(table + sizeof(KivoSubtitles) + keyBytes);
  subs->utf8Texts = table + sizeof(KivoSubtitles) + keyBytes + offsetBytes;
  switch (KivoParseSubtitles(text, bytes, subs)) {
    case KIVO_SUBTITLES_PARSED:
      h->subtitles = subs;
      return 1;
    case KIVO_SUBTITLES_UTF16:
      return loadFailure("Error: UTF16 subtitles not supported.");
    default:
      return loadFailure("Error: couldn't parse subtitles file.");
  }
}

const char* KivoGetSubtitle(HKIVO h, uint32_t* index, uint32_t* startMs, uint32_t* endMs) {
  if (!h || !h->subtitles || h->currentFrame < 0 || h->rateNumerator == 0) return nullptr;
  // Frame times in 64 bits and more: frame x denominator x 1000 runs past 32 bits within minutes.
  auto timeMs = static_cast<uint64_t>(static_cast<unsigned __int128>(uint32_t(h->currentFrame)) * h->rateDenominator *
                                      1000 / h->rateNumerator);
  return KivoSubtitleAt(h->subtitles, timeMs, index, startMs, endMs);
}
