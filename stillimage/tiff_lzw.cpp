// LZW strips of TIFF files: codes of 9 to 12 bits, most significant bit first, widening one code early
// (the TIFF convention). Every strip starts from an empty table and must begin with a Clear code.
//
// The input is read 64 KiB at a time and its codes are pulled out in batches before any is decoded;
// the code reader follows the widths by counting codes, so it never needs the table. Every table entry
// keeps the last one to eight bytes of its string in one word (from a multiple of eight on) and the
// entry that ends where that word begins, so a string is written eight bytes at a time, back to front.
// The last word may spill up to seven bytes past the string into the row buffer's slack, where the next
// string overwrites them. Rows are decoded into a buffer of one row and the longest string, and each
// goes to the caller as soon as it is complete.
#include <cstring>

#include "stillimage/tiff.h"

namespace {

constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4096;
// The longest string: every entry after the first free one adds one byte to an earlier one.
constexpr uint32_t kLongestString = kTableSize - kFirstFree + 1;

inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The code reader's position and width rule, kept from batch to batch.
struct CodeReader {
  uint32_t have = 0;   // bytes in the input window
  uint32_t bit = 0;    // bit position of the next code in the window
  bool more = true;    // the strip may hold more bytes than the window
  uint32_t width = 9, count = kFirstFree, limit = 512;

  void Step(uint32_t code) {
    if (code == kClear) {
      width = 9, count = kFirstFree, limit = 512;
    } else if (++count == limit && width < 12) {
      ++width;
      limit <<= 1;
    }
  }
};

// Moves the unread bytes to the front of the window and tops it up from the strip.
void Refill(ImgTiffLzwDecoder* d, CodeReader* r, const ImgTiffLzwRead& read) {
  uint32_t used = r->bit >> 3, keep = r->have - used;
  std::memmove(d->input, d->input + used, keep);
  r->bit &= 7;
  r->have = keep;
  uint32_t got = read(d->input + keep, IMG_TIFF_LZW_INPUT - keep);
  r->have += got;
  if (got == 0) r->more = false;
}

// Fills the code buffer; returns the codes extracted (0 when the input is used up). Stops after an
// End of Information code.
uint32_t ExtractCodes(ImgTiffLzwDecoder* d, CodeReader* r, const ImgTiffLzwRead& read) {
  uint32_t n = 0;
  while (n < IMG_TIFF_LZW_BATCH) {
    // Whole 64-bit words of input lie ahead: a code is one load and two shifts.
    while (n < IMG_TIFF_LZW_BATCH && (r->bit >> 3) + 8 <= r->have) {
      uint32_t code = static_cast<uint32_t>((LoadBe64(d->input + (r->bit >> 3)) << (r->bit & 7)) >> (64 - r->width));
      r->bit += r->width;
      d->codes[n++] = static_cast<uint16_t>(code);
      if (code == kEnd) return n;
      r->Step(code);
    }
    if (n == IMG_TIFF_LZW_BATCH) break;
    if (r->more) {
      Refill(d, r, read);
      continue;
    }
    // The last bytes of the strip, padded with zero bits; a code that does not fit ends the input.
    if (r->bit + r->width > r->have * 8) break;
    uint8_t last[8] = {};
    std::memcpy(last, d->input + (r->bit >> 3), r->have - (r->bit >> 3));
    uint32_t code = static_cast<uint32_t>((LoadBe64(last) << (r->bit & 7)) >> (64 - r->width));
    r->bit += r->width;
    d->codes[n++] = static_cast<uint16_t>(code);
    if (code == kEnd) return n;
    r->Step(code);
  }
  return n;
}

}  // namespace

std::unique_ptr<ImgTiffLzwDecoder> ImgTiffLzwDecoderCreate(uint64_t rowBytes) {
  auto d = std::make_unique<ImgTiffLzwDecoder>();
  d->rowBytes = rowBytes;
  // Left uninitialised: only decoded bytes are ever delivered.
  d->row.reset(new uint8_t[rowBytes + kLongestString + 16]);
  for (uint32_t c = 0; c < 256; ++c) d->tail[c] = c, d->head[c] = 0, d->length[c] = 1, d->first[c] = static_cast<uint8_t>(c);
  return d;
}

int64_t ImgTiffLzwDecodeStrip(ImgTiffLzwDecoder* d, const ImgTiffLzwRead& read, uint32_t rows,
                              const std::function<void(uint32_t, uint8_t*)>& deliver) {
  if (rows == 0) return 0;
  CodeReader reader;
  uint64_t* tail = d->tail;
  uint16_t *head = d->head, *length = d->length;
  uint8_t* first = d->first;
  uint8_t* row = d->row.get();
  const uint64_t rowBytes = d->rowBytes;
  uint64_t filled = 0;
  uint32_t delivered = 0;
  uint32_t nextFree = kFirstFree;
  int32_t previous = -1;  // none: the next code is the single byte that follows a Clear
  bool started = false;
  for (;;) {
    uint32_t n = ExtractCodes(d, &reader, read);
    if (n == 0) return delivered;  // the data ended: the strip yields the rows it holds
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t code = d->codes[i];
      if (code == kClear) {
        nextFree = kFirstFree;
        previous = -1;
        started = true;
        continue;
      }
      if (!started) return IMG_CORRUPT;
      if (code == kEnd) return delivered;
      if (previous < 0) {
        if (code > 255) return IMG_CORRUPT;
        row[filled++] = static_cast<uint8_t>(code);
      } else {
        if (code > nextFree || nextFree >= kTableSize) return IMG_CORRUPT;
        // The new entry: the previous string followed by the first byte of the current one (which,
        // for the code being defined, is the previous string's first byte).
        uint32_t p = static_cast<uint32_t>(previous), e = nextFree++;
        first[e] = first[p];
        uint64_t byte = first[code];
        uint32_t used = length[p] & 7;
        length[e] = static_cast<uint16_t>(length[p] + 1);
        tail[e] = used ? tail[p] | byte << (8 * used) : byte;
        head[e] = static_cast<uint16_t>(used ? head[p] : p);
        // The string of the code, its last word first.
        uint32_t size = length[code];
        uint8_t* start = row + filled;
        uint8_t* at = start + ((size - 1) & ~7u);
        uint32_t c = code;
        Store64(at, tail[c]);
        while (at != start) {
          at -= 8;
          c = head[c];
          Store64(at, tail[c]);
        }
        filled += size;
      }
      previous = static_cast<int32_t>(code);
      if (filled >= rowBytes) {
        uint64_t at = 0;
        for (; filled - at >= rowBytes; at += rowBytes) {
          deliver(delivered, row + at);
          if (++delivered == rows) return delivered;
        }
        std::memmove(row, row + at, filled - at);
        filled -= at;
      }
    }
  }
}
