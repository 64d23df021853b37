// The TIFF reader reads one directory of the chain, then decodes strip by strip: each strip is read
// whole (clamped to the file) into a buffer, decoded into rows of raw samples and converted into the
// descriptor's rows. Every value taken from the file is checked against the file's size before use, and
// every size is computed in 64 bits and refused over a budget before anything is allocated.
#include "stillimage/tiff.h"

#include "stillimage/jpeg.h"
#include "stillimage/tiff_kernels.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The directory tags ReadDirectory acts on. A tag not listed falls to the default case of its
// switch and is skipped, so supporting another one takes a value here and a case there.
enum Tag : uint32_t {
  kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kCompression = 259, kPhotometric = 262,
  kFillOrder = 266, kStripOffsets = 273, kOrientation = 274, kSamplesPerPixel = 277, kRowsPerStrip = 278,
  kStripByteCounts = 279, kXResolution = 282, kYResolution = 283, kPlanarConfig = 284, kT4Options = 292,
  kResolutionUnit = 296, kPageNumber = 297, kPredictor = 317, kColorMap = 320, kJpegTables = 347,
  kJpegInterchange = 513
};
// Field types by their number in the file. TypeSize turns them into bytes per value and counts a
// type it does not know as one byte.
enum Type : uint32_t { kByte = 1, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// How rows are coded in the strips.
enum Coding { kPlain, kPackBits, kLzw, kFax };

// An open source with its size; closes it when it goes out of scope.
struct Source {
  // Zeroed callbacks mean that nothing is open: the destructor closes only when io.close is set,
  // which is why Open clears them again after a failure.
  ImgIoCallbacks io = {};
  uint32_t size = 0;
  bool bigEndian = false;
  ~Source() {
    if (io.close) io.close(io.handle);
  }

  uint32_t U16(const uint8_t* p) const { return bigEndian ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0]; }
  uint32_t U32(const uint8_t* p) const {
    return bigEndian ? U16(p) << 16 | U16(p + 2) : U16(p) | U16(p + 2) << 16;
  }
  // Reads bytes at a position; false unless every byte lies inside the source and was read.
  bool ReadAt(uint64_t position, void* buffer, uint64_t bytes) const {
    // The position is tested first because size - position would wrap if it lay past the end. With
    // a size of 100, position 90 allows up to 10 bytes and position 100 only a read of none.
    if (position > size || bytes > size - position) return false;
    if (!SeekTo(static_cast<uint32_t>(position))) return false;
    uint32_t got = 0;
    // A short read counts as a failure, so callers may use the whole buffer whenever this returns
    // true.
    return bytes == 0 || (io.read(io.handle, buffer, static_cast<uint32_t>(bytes), &got) && got == bytes);
  }
  // Seeks to an unsigned position: the binding takes signed 32-bit distances, so positions from 2 GiB
  // on are reached in two steps.
  bool SeekTo(uint32_t position) const {
    // Position 3000000000 is reached by seeking to 2147483647 from the start and then 852516353
    // further from there.
    if (position <= INT32_MAX) return io.seek(io.handle, static_cast<int32_t>(position), 0) == position;
    if (io.seek(io.handle, INT32_MAX, 0) != INT32_MAX) return false;
    return io.seek(io.handle, static_cast<int32_t>(position - INT32_MAX), 1) == position;
  }
};

int32_t Open(const ImgSource& source, Source* s) {
  if (!source.path && !source.memory) return IMG_MEM_UNREADABLE;
  if (ImgOpenSource(source, &s->io) != IMG_OK) {
    s->io = {};
    return IMG_CANNOT_OPEN;
  }
  // The size of a file of 4 GiB or more cannot be told apart from a failed seek: such files are refused.
  s->size = ImgSourceSize(s->io);
  return s->size == IMG_SEEK_FAILED ? int32_t{IMG_TIFF_BAD} : int32_t{IMG_OK};
}

// Where the values of an array tag lie.
struct ValueArray {
  uint32_t type = 0, count = 0;
  uint64_t offset = 0;  // in the file
  bool present = false;
};

// What a directory says beyond its record.
struct DirectoryExtra {
  // The width by which ConvertRow unpacks a pixel: the first BitsPerSample value, or 24 for pixels
  // of three or more 8-bit samples.
  int32_t decodingBits = 1;
  int32_t predictor = 1;
  int32_t t4Options = 0;
  uint32_t jpegInterchange = 0;
  ValueArray stripOffsets, stripByteCounts, colorMap, jpegTables;
  bool photometricGiven = false;
  // The photometric value whose samples can be stored as they are; ConvertRow inverts 1- to 8-bit
  // samples when the directory's value differs from it.
  int32_t expectedPhotometric = 1;
};

uint32_t TypeSize(uint32_t type) {
  switch (type) {
    case kShort: return 2;
    case kLong: return 4;
    case kRational: return 8;
    default: return 1;
  }
}

// The photometric value that needs no inversion for this kind of image, also used when the
// directory gives none. Bilevel fax data expects 0 and other bilevel data 1, so an uncompressed
// 1-bit image with photometric 0 is inverted while a fax image with 0 is not. A colour map on 4 to
// 8 bits makes the expected value 3.
int32_t ExpectedPhotometric(const ImgTiffDirectory& d, const DirectoryExtra& x) {
  if (d.compression == 6 || d.compression == 7) return 6;
  if (x.decodingBits == 24) return 2;
  if (x.decodingBits >= 4 && x.decodingBits <= 8) return x.colorMap.present ? 3 : 1;
  if (x.decodingBits == 1) return d.compression >= 2 && d.compression <= 4 ? 0 : 1;
  return 1;
}

// Reads the directory at the source's `offset` into d and x.
int32_t ReadDirectory(const Source& s, uint32_t offset, ImgTiffDirectory* d, DirectoryExtra* x, uint32_t* next) {
  *x = {};
  *d = {};
  // The two order bytes of the header read as one number: 0x4D4D is 19789 and 0x4949 is 18761.
  d->byteOrder = s.bigEndian ? 19789 : 18761;
  // Defaults for tags the directory leaves out. The photometric value is only provisional: without
  // its tag it is replaced after the loop.
  d->bitsPerSample = d->compression = d->samplesPerPixel = d->photometric = d->planarConfig = d->bitsPerPixel = 1;
  d->resolutionUnit = 2;
  d->fillOrder = d->rowsPerStrip = d->orientation = 1;
  uint8_t countBytes[2];
  if (!s.ReadAt(offset, countBytes, 2)) return IMG_TIFF_BAD;
  uint32_t count = s.U16(countBytes);
  // Bounds the table read below to 512 entries of 12 bytes and the 4 bytes of the next directory's
  // offset, 6148 bytes in all.
  if (count > 512) return IMG_TIFF_BAD;
  d->entriesOffset = static_cast<int32_t>(offset + 2);
  std::vector<uint8_t> entries(size_t{count} * 12 + 4);
  if (!s.ReadAt(uint64_t{offset} + 2, entries.data(), entries.size())) return IMG_TIFF_BAD;
  *next = s.U32(entries.data() + size_t{count} * 12);
  uint32_t samplesGiven = 0;
  bool samplesSeen = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + size_t{i} * 12;
    uint32_t tag = s.U16(e), type = s.U16(e + 2), n = s.U32(e + 4);
    const uint8_t* field = e + 8;
    uint64_t bytes = uint64_t{n} * TypeSize(type);
    // Values that fit in four bytes lie in the entry itself, otherwise the field holds their file
    // offset. Two SHORTs stay inside; three take 6 bytes and lie elsewhere. For entry 0 of a
    // directory at offset 8, the inline position is 8 + 2 + 8 = 18.
    uint64_t where = bytes <= 4 ? uint64_t{offset} + 2 + size_t{i} * 12 + 8 : s.U32(field);
    bool scalar = n == 1 && (type == kShort || type == kLong);
    // A SHORT fills the first two bytes of the field, so in a big-endian file reading all four
    // would give the value shifted up by 16 bits.
    uint32_t value = type == kShort ? s.U16(field) : s.U32(field);
    // Notes where an array lies without reading it, and refuses one that does not lie wholly
    // inside the file. That bounds the buffers later sized from its count by the size of the file.
    auto array = [&](ValueArray* a) {
      a->type = type, a->count = n, a->offset = where, a->present = true;
      if (where > s.size || bytes > s.size - where) return IMG_CORRUPT;
      return IMG_OK;
    };
    int32_t code = IMG_OK;
    switch (tag) {
      case kImageWidth: case kImageLength: case kCompression: case kPhotometric: case kOrientation:
      case kPredictor: case kJpegInterchange: case kPlanarConfig: case kT4Options: {
        // These tags must hold exactly one SHORT or LONG; the optional ones further down are
        // ignored instead when their form is unexpected.
        if (!scalar) return IMG_TIFF_BAD;
        int32_t v = static_cast<int32_t>(value);
        if (tag == kImageWidth) d->width = v;
        if (tag == kImageLength) d->height = v;
        if (tag == kCompression) d->compression = v;
        if (tag == kPhotometric) d->photometric = v, x->photometricGiven = true;
        if (tag == kOrientation) d->orientation = v;
        if (tag == kPredictor) x->predictor = v;
        if (tag == kJpegInterchange) x->jpegInterchange = value;
        if (tag == kPlanarConfig) d->planarConfig = v;
        if (tag == kT4Options) x->t4Options = v;
        break;
      }
      case kBitsPerSample: {
        // At most four SHORTs are taken, which is what the 8-byte buffer below holds.
        if (n < 1 || n > 4 || type != kShort) return IMG_TIFF_BAD;
        uint8_t values[8];
        if (!s.ReadAt(where, values, bytes)) return IMG_CORRUPT;
        d->bitsPerSample = static_cast<int32_t>(s.U16(values));
        // A third value of 8 marks a colour pixel: 8, 8, 8 gives a decoding width of 24 while
        // bitsPerSample stays 8. One or two values leave the width at the first of them.
        x->decodingBits = n > 2 && s.U16(values + 4) == 8 ? 24 : d->bitsPerSample;
        break;
      }
      case kFillOrder:
        // Anything but 1 counts as 2, which makes the strip readers reverse the bits of each byte.
        if (n >= 1 && (type == kShort || type == kLong)) d->fillOrder = value == 1 ? 1 : 2;
        break;
      case kStripOffsets: case kStripByteCounts:
        if (type != kShort && type != kLong) return IMG_TIFF_BAD;
        code = array(tag == kStripOffsets ? &x->stripOffsets : &x->stripByteCounts);
        break;
      case kSamplesPerPixel:
        if (n >= 1 && (type == kShort || type == kLong)) samplesGiven = value, samplesSeen = true;
        break;
      case kRowsPerStrip:
        // A LONG with its top bit set turns negative and is stored as 0: 0xFFFFFFFF becomes -1 and
        // then 0. DecodeStrips takes 0 to mean that one strip holds all rows.
        if (n >= 1 && (type == kShort || type == kLong)) d->rowsPerStrip = std::max(static_cast<int32_t>(value), 0);
        break;
      case kXResolution: case kYResolution: {
        if (type != kRational || n < 1) break;
        uint8_t r[8];
        if (!s.ReadAt(where, r, 8)) return IMG_CORRUPT;
        uint32_t num = s.U32(r), den = s.U32(r + 4);
        // Only the whole part of the ratio is kept, so 599/2 gives 299. A zero denominator yields
        // the numerator instead of a division by zero.
        int32_t v = static_cast<int32_t>(den ? num / den : num);
        (tag == kXResolution ? d->xResolution : d->yResolution) = v;
        break;
      }
      case kResolutionUnit:
        if (n >= 1 && (type == kShort || type == kLong)) d->resolutionUnit = static_cast<int32_t>(value);
        break;
      case kPageNumber:
        // The first value is the page's own number; a second one is accepted but not used.
        if ((n == 1 || n == 2) && type == kShort) d->pageIndex = static_cast<int32_t>(s.U16(field));
        break;
      case kColorMap:
        if (type != kShort) break;
        // 768 values are three colours of 256 entries, the most an 8-bit index can reach.
        if (n > 768) return IMG_TIFF_BAD;
        code = array(&x->colorMap);
        break;
      case kJpegTables:
        if (type != kUndefined) return IMG_TIFF_BAD;
        code = array(&x->jpegTables);
        break;
      default:
        break;
    }
    if (code) return code;
  }
  // A count of zero falls back to the number the sample width suggests. This waits until the loop
  // is done because decodingBits may be set by an entry that comes after SamplesPerPixel.
  if (samplesSeen) d->samplesPerPixel = samplesGiven ? static_cast<int32_t>(samplesGiven) : x->decodingBits == 24 ? 3 : 1;
  // Three or more 8-bit samples form 24-bit pixels even when BitsPerSample gives one value.
  if (d->samplesPerPixel > 2 && d->bitsPerSample == 8) x->decodingBits = 24;
  d->bitsPerPixel = d->samplesPerPixel > 2 && x->decodingBits == 24 ? 24 : d->bitsPerSample;
  // Depends on the compression, the decoding width and the colour map together, so it can only be
  // worked out once all entries are read.
  x->expectedPhotometric = ExpectedPhotometric(*d, *x);
  if (!x->photometricGiven) d->photometric = x->expectedPhotometric;
  return IMG_OK;
}

// Checks the header and follows the chain to the page asked for.
int32_t FindDirectory(Source& s, ImgTiffDirectory* d, DirectoryExtra* x, int32_t page, int32_t pageMode) {
  uint8_t header[8];
  if (!s.ReadAt(0, header, 8)) return IMG_TIFF_BAD;
  if (header[0] == 0x49 && header[1] == 0x49) s.bigEndian = false;
  else if (header[0] == 0x4D && header[1] == 0x4D) s.bigEndian = true;
  else return IMG_TIFF_BAD;
  // Read in the byte order just chosen; 42 is the number that identifies a TIFF file.
  if (s.U16(header + 2) != 42) return IMG_TIFF_BAD;
  uint32_t offset = s.U32(header + 4);
  std::vector<uint32_t> visited;
  // k is the directory's position in the chain. d and x are overwritten at each step, so on
  // success they describe the directory that matched.
  for (int32_t k = 0;; ++k) {
    // The offset is 0 after the last directory, so a page that was never matched ends here, as
    // does a file without any directory.
    if (offset == 0) return IMG_TIFF_NO_PAGE;
    // A chain that comes back to a directory already read is malformed.
    if (std::find(visited.begin(), visited.end(), offset) != visited.end()) return IMG_TIFF_BAD;
    visited.push_back(offset);
    uint32_t next = 0;
    int32_t code = ReadDirectory(s, offset, d, x, &next);
    if (code) return code;
    // A page number of 0 looks the same as a missing tag, so in both cases the position in the
    // chain stands in for it.
    bool hasPageNumber = d->pageIndex != 0;
    if (!hasPageNumber) d->pageIndex = k;
    if (page == -1) return IMG_OK;
    // Mode 1 selects by position in the chain, any other mode by page number. In a file whose
    // first two directories are numbered 5 and 6, page 1 is found in mode 1 only.
    if (pageMode == 1 ? k == page : d->pageIndex == page) return IMG_OK;
    // A next offset of 0 passes this test and is reported as a missing page at the top of the
    // loop.
    if (next != 0 && next >= s.size) return IMG_TIFF_BAD;
    offset = next;
  }
}

// Reads `count` SHORT or LONG values.
bool ReadValues(const Source& s, const ValueArray& a, uint32_t count, std::vector<uint32_t>* out) {
  // The count must not exceed the array's own, since only that many values were checked to lie in
  // the file. StripTable keeps to this by asking for no more than each tag holds.
  uint32_t size = TypeSize(a.type);
  std::vector<uint8_t> raw(size_t{count} * size);
  if (!s.ReadAt(a.offset, raw.data(), raw.size())) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) (*out)[i] = size == 2 ? s.U16(&raw[size_t{i} * 2]) : s.U32(&raw[size_t{i} * 4]);
  return true;
}

// Mirrors the bits of a byte by swapping its halves, then the pairs in each half, then the bits in
// each pair: 0x01 becomes 0x10, 0x40 and finally 0x80.
uint8_t Reversed(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Everything the row conversion needs.
struct Layout {
  // The width of a whole pixel (24 for colour) is kept apart from that of one sample: the first
  // picks the conversion, the second the way differencing is undone.
  int32_t decodingBits, bitsPerSample, samples, photometric, expected;
  // separated marks ink samples, whose fourth sample is black and not alpha; LoadDescriptor
  // therefore never sets both flags. colorMap says that small samples are palette indices.
  bool separated, alpha, colorMap, bigEndian;
  uint32_t imageWidth, width;  // pixels in the file's rows, pixels stored
  // Computed from the full width of the file's rows, not the stored width, because it is also the
  // step from one raw row to the next.
  uint64_t rawRowBytes;
};

// Converts one raw row into the descriptor row (and the alpha row, when given).
void ConvertRow(const Layout& L, uint8_t* raw, const ImgDescriptor& d, uint8_t* row, uint8_t* alphaRow) {
  uint32_t w = L.width;
  uint32_t left = static_cast<uint32_t>(d.left);
  // Used by the cases of up to 8 bits. The 16- and 32-bit case tests for photometric 0 itself, and
  // colour pixels are not inverted here.
  bool invert = L.photometric != L.expected;
  switch (L.decodingBits) {
    case 1: {
      if (invert) {  // eight bytes at a time
        // Whole bytes covering the stored pixels: 10 pixels take 2 bytes. The unused bits of the
        // last byte are flipped too, but only w pixels are passed on.
        uint64_t bytes = (w + 7) / 8, i = 0;
        for (; i + 8 <= bytes; i += 8) {
          uint64_t v;
          std::memcpy(&v, raw + i, 8);
          v = ~v;
          std::memcpy(raw + i, &v, 8);
        }
        for (; i < bytes; ++i) raw[i] = static_cast<uint8_t>(~raw[i]);
      }
      ImgBitsWrite(row, raw, left, w);
      return;
    }
    case 4: case 5: case 6: {
      // The largest sample value, used both as a mask and to invert: with 4 bits max is 15, and 3
      // inverts to 12.
      uint32_t bits = static_cast<uint32_t>(L.decodingBits), max = (1u << bits) - 1;
      for (uint32_t x = 0; x < w; ++x) {
        uint64_t bit = uint64_t{x} * bits;
        // Two bytes always hold the sample, as it starts at bit 7 at the latest and is at most 6
        // bits long. With 6 bits, pixel 2 starts at bit 12: bytes 1 and 2 are joined and shifted
        // right by 16 - 6 - 4 = 6. Past the end of the row the second byte counts as zero.
        uint32_t pair = uint32_t{raw[bit / 8]} << 8 | (bit / 8 + 1 < L.rawRowBytes ? raw[bit / 8 + 1] : 0);
        uint32_t v = (pair >> (16 - bits - bit % 8)) & max;
        if (invert) v = max - v;
        // Palette indices stay as they are, while grey moves to the top of the byte: the 4-bit
        // value 15 becomes 240.
        row[left + x] = static_cast<uint8_t>(L.colorMap ? v : v << (8 - bits));
      }
      return;
    }
    case 24: {
      uint8_t* out = row + size_t{left} * 3;
      if (!L.separated) {
        // LoadDescriptor lets only 3 or 4 samples through for RGB, so the other branch has an
        // alpha sample to read. It is dropped when alphaRow is null.
        if (L.samples == 3) ImgTiffKernelsForCpu().rgbToBgr(out, raw, w);
        else ImgTiffKernelsForCpu().rgbaToBgr(out, alphaRow, raw, w);
        return;
      }
      const uint8_t* in = raw;
      for (uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
        // Three quarters of the black sample is added to each ink, and the sum is held at 255
        // before it is turned into light. With cyan 100 and black 80, k is 60 and red becomes 255
        // - 160 = 95.
        uint32_t k = in[3] * 24u / 32u;
        out[2] = static_cast<uint8_t>(255 - std::min(in[0] + k, 255u));
        out[1] = static_cast<uint8_t>(255 - std::min(in[1] + k, 255u));
        out[0] = static_cast<uint8_t>(255 - std::min(in[2] + k, 255u));
      }
      return;
    }
    case 16: case 32: {
      uint32_t bytes = L.decodingBits / 8u;
      uint8_t* out = row + size_t{left} * bytes;
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* in = raw + size_t{x} * bytes;
        // The file's byte order is resolved here, so the inversion and the copy below work on
        // plain numbers.
        uint32_t v = bytes == 2 ? (L.bigEndian ? uint32_t{in[0]} << 8 | in[1] : uint32_t{in[1]} << 8 | in[0])
                                : (L.bigEndian ? uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3]
                                               : uint32_t{in[3]} << 24 | uint32_t{in[2]} << 16 | uint32_t{in[1]} << 8 | in[0]);
        if (L.photometric == 0) v = ~v;
        // For 16-bit pixels this copies the first two bytes of v, which are its low half only on a
        // little-endian host.
        std::memcpy(out + size_t{x} * bytes, &v, bytes);  // host order (little-endian)
      }
      return;
    }
    default: {  // 8 bits: grey or palette, with grey an alpha sample may follow
      uint32_t n = static_cast<uint32_t>(L.samples);
      uint8_t* out = row + left;
      for (uint32_t x = 0; x < w; ++x) {
        // Steps over n samples for each pixel, so an alpha sample following grey never ends up in
        // the image even when there is no alpha row to take it.
        uint8_t v = raw[size_t{x} * n];
        out[x] = invert ? static_cast<uint8_t>(~v) : v;
        if (L.alpha && alphaRow) alphaRow[x] = raw[size_t{x} * n + 1];
      }
    }
  }
}

// Undoes horizontal differencing on the stored pixels of one row of 8- or 16-bit samples (the pixels
// right of them do not change those).
void UndoDifferencing(uint8_t* raw, const Layout& L) {
  uint32_t n = static_cast<uint32_t>(L.samples);
  // Limited to the stored width: each sample depends only on those to its left, so a cropped row
  // needs no more.
  uint64_t count = uint64_t{L.width} * n;
  if (L.bitsPerSample == 8) {
    // n has to be 1 to 4 because entry 0 of the table is null.
    ImgTiffKernelsForCpu().undoDifference[n](raw, count);
    return;
  }
  auto get = [&](uint64_t i) {
    return L.bigEndian ? uint32_t{raw[2 * i]} << 8 | raw[2 * i + 1] : uint32_t{raw[2 * i + 1]} << 8 | raw[2 * i];
  };
  // Runs from left to right, since sample i - n must already be restored when it is added.
  for (uint64_t i = n; i < count; ++i) {
    // Sums wrap at 16 bits: 0xFFFF followed by a difference of 2 gives 1.
    uint32_t v = (get(i) + get(i - n)) & 0xFFFF;
    // Written back in the file's byte order, because ConvertRow reads the row in that order
    // afterwards.
    raw[2 * i + (L.bigEndian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    raw[2 * i + (L.bigEndian ? 1 : 0)] = static_cast<uint8_t>(v);
  }
}

struct Free {
  void operator()(void* p) const { std::free(p); }
};

// Reads the strip offsets and byte counts; every offset lies inside the file. A StripOffsets tag
// without values is no strip table.
int32_t StripTable(const Source& s, const DirectoryExtra& x, std::vector<uint32_t>* offsetsOut, std::vector<uint32_t>* countsOut) {
  uint32_t strips = x.stripOffsets.count;
  if (strips == 0) return IMG_TIFF_BAD;
  std::vector<uint32_t>& offsets = *offsetsOut;
  std::vector<uint32_t>& counts = *countsOut;
  if (!ReadValues(s, x.stripOffsets, strips, &offsets)) return IMG_CORRUPT;
  // A byte count tag with fewer values than there are strips is treated as absent.
  bool haveCounts = x.stripByteCounts.present && x.stripByteCounts.count >= strips;
  if (haveCounts && !ReadValues(s, x.stripByteCounts, strips, &counts)) return IMG_CORRUPT;
  for (uint32_t o : offsets)
    if (o >= s.size) return IMG_CORRUPT;
  // Counts that cannot be trusted are recomputed: each strip runs to the next one's offset, the last to the
  // end of the file; an offset that does not increase leaves the strip running to the end of the file.
  if (strips == 1 || !haveCounts || counts[0] > s.size) {
    // With offsets 100, 500, 300 and a file of 1000 bytes, the strips get 400, 500 and 700 bytes:
    // the second runs to the end of the file because the third starts before it. A single strip is
    // always handled this way, even if the file gives its count.
    counts.resize(strips);
    for (uint32_t i = 0; i < strips; ++i)
      counts[i] = i + 1 < strips && offsets[i + 1] > offsets[i] ? offsets[i + 1] - offsets[i] : s.size - offsets[i];
  }
  // Cannot wrap, as each offset was found to be below the file's size. Afterwards every strip lies
  // wholly inside the file.
  for (uint32_t i = 0; i < strips; ++i) counts[i] = std::min(counts[i], s.size - offsets[i]);
  return IMG_OK;
}

int32_t DecodeStrips(const Source& s, const ImgTiffDirectory& dir, const DirectoryExtra& x, const Layout& L,
                     Coding coding, ImgDescriptor* d, ImgDescriptor* alpha, uint32_t rows) {
  uint32_t strips = x.stripOffsets.count;
  std::vector<uint32_t> offsets, counts;
  int32_t code = StripTable(s, x, &offsets, &counts);
  if (code) return code;
  // Without a usable rows per strip the first strip is taken to hold all rows, and the loops below
  // end after it.
  uint64_t rowsPerStrip = dir.rowsPerStrip > 0 ? static_cast<uint32_t>(dir.rowsPerStrip) : rows;
  uint32_t row = 0;  // the next descriptor row, counted from the rectangle's top
  // Converts one raw row into the next descriptor row (undoing the differencing of LZW rows first).
  auto deliver = [&](uint8_t* raw) {
    // The differences are undone on the raw samples, before ConvertRow reorders or inverts them.
    // Other codings ignore the predictor.
    if (coding == kLzw && x.predictor == 2) UndoDifferencing(raw, L);
    // The alpha pointer already includes the left edge of its rectangle, while ConvertRow adds the
    // left edge of the image row itself.
    uint8_t* alphaRow = alpha ? ImgDescriptorRow(alpha, alpha->top + static_cast<int32_t>(row)) + alpha->left : nullptr;
    ConvertRow(L, raw, *d, ImgDescriptorRow(d, d->top + static_cast<int32_t>(row)), alphaRow);
    ++row;
  };
  if (coding == kLzw) {
    // One decoder serves all strips, so its row buffer is allocated once.
    std::unique_ptr<ImgTiffLzwDecoder> lzw = ImgTiffLzwDecoderCreate(L.rawRowBytes);
    for (uint32_t strip = 0; strip < strips && row < rows; ++strip) {
      uint64_t at = offsets[strip], left = counts[strip];
      bool failed = false;
      auto read = [&](uint8_t* buffer, uint32_t bytes) -> uint32_t {
        // Hands out at most what is left of the strip. Returning 0 tells the decoder that the
        // strip is used up.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, left));
        if (n == 0) return 0;
        if (!s.ReadAt(at, buffer, n)) {
          // A failed read also returns 0, which the decoder takes for the end of the data, so the
          // flag is what tells the two apart.
          failed = true;
          return 0;
        }
        if (dir.fillOrder == 2)
          for (uint32_t i = 0; i < n; ++i) buffer[i] = Reversed(buffer[i]);
        at += n, left -= n;
        return n;
      };
      // The decoder stops after this many rows, which keeps deliver inside the descriptor's
      // rectangle in the last strip.
      uint32_t stripRows = static_cast<uint32_t>(std::min<uint64_t>(rowsPerStrip, rows - row));
      int64_t got = ImgTiffLzwDecodeStrip(lzw.get(), read, stripRows, [&](uint32_t, uint8_t* raw) { deliver(raw); });
      // Tested before the decoder's own result, which may look like a strip that merely ended
      // early.
      if (failed) return IMG_TIFF_BAD;
      if (got < 0) return IMG_CORRUPT;
      // Moves to where the next strip belongs, however many rows this one gave. With 8 rows per
      // strip and only 5 decoded, the next strip still starts at row 8 and rows 5 to 7 are not
      // written.
      row = static_cast<uint32_t>(std::min<uint64_t>(rows, (strip + 1) * rowsPerStrip));
    }
    return IMG_OK;
  }
  // The raw row carries a few spare bytes for the 4- to 6-bit unpacking.
  std::vector<uint8_t> data, raw(L.rawRowBytes + 8);
  std::unique_ptr<ImgTiffFaxTables> fax;
  // The fax tables are built once and shared by all strips.
  if (coding == kFax) {
    fax = std::make_unique<ImgTiffFaxTables>();
    ImgTiffFaxBuildTables(fax.get());
  }
  for (uint32_t strip = 0; strip < strips && row < rows; ++strip) {
    uint64_t count = counts[strip];
    data.resize(count);
    if (!s.ReadAt(offsets[strip], data.data(), count)) return IMG_TIFF_BAD;
    if (dir.fillOrder == 2)
      for (uint8_t& b : data) b = Reversed(b);
    uint64_t stripRows = std::min<uint64_t>(rowsPerStrip, rows - row);
    if (coding == kFax) {
      // Fax rows arrive with their index within the strip, so each is placed relative to the
      // strip's first row. They bypass deliver, as they have neither differencing nor alpha.
      uint32_t first = row;
      int32_t code = ImgTiffFaxDecodeStrip(*fax, dir.compression, (x.t4Options & 1) != 0, data.data(),
                                           static_cast<uint32_t>(count), L.imageWidth, static_cast<uint32_t>(stripRows),
                                           [&](uint32_t i, uint8_t* bits) {
                                             ConvertRow(L, bits, *d, ImgDescriptorRow(d, d->top + static_cast<int32_t>(first + i)), nullptr);
                                           });
      if (code) return code;
    } else {
      uint64_t at = 0;
      for (uint64_t i = 0; i < stripRows; ++i) {
        if (coding == kPlain) {
          // at never exceeds count, so the difference cannot wrap.
          if (count - at < L.rawRowBytes) break;  // the strip ended early: no more rows from it
          std::memcpy(raw.data(), data.data() + at, L.rawRowBytes);
          at += L.rawRowBytes;
        } else {
          if (at >= count) break;
          // Cleared first, so a row whose data runs out ends in zeros and not in bytes of the row
          // before.
          std::memset(raw.data(), 0, L.rawRowBytes);
          // The decoder returns the input it used, which is where the next row starts.
          at += ImgPackBitsDecode(data.data() + at, static_cast<uint32_t>(count - at), raw.data(),
                                  static_cast<uint32_t>(L.rawRowBytes));
        }
        deliver(raw.data());
      }
    }
    row = static_cast<uint32_t>(std::min<uint64_t>(rows, (strip + 1) * rowsPerStrip));
  }
  return IMG_OK;
}

// Decodes one JPEG stream held in memory into the descriptor; a broken stream is corrupt data.
int32_t DecodeJpegStream(std::vector<uint8_t>& stream, ImgDescriptor* d, int32_t mode) {
  // The stream's own length is kept before eight zero bytes are added behind it; the JPEG loader
  // is given only that length.
  uint32_t size = static_cast<uint32_t>(stream.size());
  stream.resize(stream.size() + 8);
  int32_t code = ImgJpegLoadMemory(stream.data(), size, d, mode);
  return code == IMG_OK || code == IMG_NO_MEMORY ? code : int32_t{IMG_CORRUPT};
}

// Binds the file to the thread's TIFF state while its JPEG strips decode, and lets go of it (tables
// mode off, slots empty) however the decode ends.
struct JpegTablesBinding {
  explicit JpegTablesBinding(const Source& s) {
    // The state keeps a pointer to the source's callbacks, so the Source must outlive this object.
    // The slots are cleared so that offsets recorded for an earlier file are not applied to this
    // one.
    ImgTiffState& t = ImgThread().tiff;
    t.io = &s.io, t.size = s.size, t.tablesMode = 0;
    ImgTiffClearJpegSlots();
  }
  ~JpegTablesBinding() {
    ImgTiffState& t = ImgThread().tiff;
    t.io = nullptr, t.size = 0, t.tablesMode = 0;
    ImgTiffClearJpegSlots();
  }
};

// JPEG strips. Compression 7 strips are streams of their own that may leave their tables to the
// JPEGTables field: where the tables lie is recorded first, and each strip is decoded in tables mode
// (the JPEG decoder reads what its stream lacks from the file) into the rows from its first one down.
// An old-style (compression 6) file holds one stream at JPEGInterchangeFormat, running to the end of the
// last strip.
int32_t DecodeJpeg(const Source& s, const ImgTiffDirectory& dir, const DirectoryExtra& x, ImgDescriptor* d) {
  // RGB files hold RGB streams; all others YCbCr (or grey).
  int32_t mode = dir.photometric == 2 ? 1 : 0;
  std::vector<uint32_t> offsets, counts;
  int32_t code = StripTable(s, x, &offsets, &counts);
  if (code) return code;
  std::vector<uint8_t> stream;
  if (dir.compression == 6) {
    uint32_t start = x.jpegInterchange, end = 0;
    if (start == 0) return IMG_UNSUPPORTED;  // old-style files without one stream are not read
    if (start >= s.size) return IMG_CORRUPT;
    // The furthest end of any strip, as strips need not lie in order. The sum cannot overflow
    // because StripTable keeps each strip inside the file.
    for (size_t i = 0; i < offsets.size(); ++i) end = std::max(end, offsets[i] + counts[i]);
    // Strips that end before the stream starts say nothing about its length, so it is read to the
    // end of the file.
    if (end <= start) end = s.size;
    stream.resize(end - start);
    if (!s.ReadAt(start, stream.data(), stream.size())) return IMG_TIFF_BAD;
    ImgJpegSetStripRows(dir.rowsPerStrip > 0 ? static_cast<uint32_t>(dir.rowsPerStrip) : 1);
    return DecodeJpegStream(stream, d, mode);
  }
  // Lives until the function returns, so the thread's state is released on the error returns in
  // the loops below too.
  JpegTablesBinding binding(s);
  ImgTiffState& state = ImgThread().tiff;
  if (x.jpegTables.present) {
    std::vector<uint8_t> tables(x.jpegTables.count);
    if (!s.ReadAt(x.jpegTables.offset, tables.data(), tables.size())) return IMG_CORRUPT;
    // Each DQT and DHT segment records its tables' file offsets; other bytes are stepped over.
    for (size_t at = 0; at + 1 < tables.size();) {
      const uint8_t* p = tables.data() + at;
      uint32_t left = static_cast<uint32_t>(tables.size() - at);
      // Slots hold absolute file offsets in signed 32 bits, so a position beyond that range is
      // held at the maximum.
      int32_t fileOffset = static_cast<int32_t>(std::min<uint64_t>(x.jpegTables.offset + at, INT32_MAX));
      int32_t used = 0;
      // 0xFF 0xDB starts a segment of quantization tables and 0xFF 0xC4 one of Huffman tables.
      if (p[0] == 0xFF && p[1] == 0xDB) used = ImgJpegRecordQuantTables(p, left, fileOffset, state.quantSlots);
      if (p[0] == 0xFF && p[1] == 0xC4) used = ImgJpegRecordHuffmanTables(p, left, fileOffset, state.dcSlots, state.acSlots);
      // Moves on by at least one byte, so the scan ends whatever the field contains.
      at += used > 0 ? static_cast<size_t>(used) : 1;
    }
  }
  // Switched on only after the tables are recorded, and before the first strip is decoded.
  state.tablesMode = 1;
  uint64_t rowsPerStrip = dir.rowsPerStrip > 0 ? static_cast<uint32_t>(dir.rowsPerStrip) : uint32_t(dir.height);
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Each strip gets a copy of the descriptor with only its top moved, so it draws into the same
    // pixels from its own first row: with top 0 and 16 rows per strip, strip 3 starts at row 48.
    ImgDescriptor part = *d;
    uint64_t top = uint64_t(static_cast<uint32_t>(d->top)) + i * rowsPerStrip;
    // Strips that start below the rectangle are not read at all.
    if (top > static_cast<uint32_t>(d->bottom)) break;
    part.top = static_cast<int32_t>(top);
    stream.resize(counts[i]);
    if (!s.ReadAt(offsets[i], stream.data(), counts[i])) return IMG_TIFF_BAD;
    if ((code = DecodeJpegStream(stream, &part, mode))) return code;
  }
  return IMG_OK;
}

// Finds the page, refuses the layouts the converters cannot handle, then passes it to DecodeJpeg
// or describes it in a Layout for DecodeStrips. ConvertRow and UndoDifferencing rely on these
// checks and do not repeat them.
int32_t LoadDescriptor(Source& s, ImgDescriptor* d, int32_t page, int32_t pageMode, ImgDescriptor* alpha) {
  ImgTiffDirectory dir;
  DirectoryExtra x;
  int32_t code = FindDirectory(s, &dir, &x, page, pageMode);
  if (code) return code;
  if (dir.width <= 0 || dir.height <= 0) return IMG_TIFF_BAD;
  if (!x.stripOffsets.present || x.decodingBits >= 40) return IMG_TIFF_BAD;
  int32_t bits = x.decodingBits;
  if (dir.compression == 6 || dir.compression == 7) {
    bool layout = (bits == 8 && dir.samplesPerPixel == 1) ||
                  (bits == 24 && dir.bitsPerSample == 8 && dir.samplesPerPixel == 3 && (dir.photometric == 2 || dir.photometric == 6));
    if (!layout || dir.planarConfig != 1) return IMG_UNSUPPORTED;
    // The descriptor must already have the image's depth; nothing is converted between depths.
    if (d->header->bitCount != bits) return IMG_BAD_DEPTH;
    try {
      return DecodeJpeg(s, dir, x, d);
    } catch (const std::bad_alloc&) {
      return IMG_NO_MEMORY;
    }
  }
  Coding coding;
  switch (dir.compression) {
    case 1: coding = kPlain; break;
    case 32773: coding = kPackBits; break;
    case 5: coding = kLzw; break;
    case 2: case 3: case 4: coding = kFax; break;
    default: return IMG_UNSUPPORTED;  // deflate and other kinds are not read
  }
  if (coding == kFax) {
    // One-bit data with several samples is an unsupported layout, while any other width is
    // reported as a wrong depth.
    if (bits != 1 || dir.samplesPerPixel != 1) return bits == 1 ? IMG_UNSUPPORTED : IMG_BAD_DEPTH;
    // Compression 4 is always two-dimensional; compression 3 is so only when bit 0 of the T4
    // options is set.
    bool twoDimensional = dir.compression == 4 || (dir.compression == 3 && (x.t4Options & 1));
    if (twoDimensional && (dir.width > 65535 || dir.height > 65535)) return IMG_TOO_LARGE;
  }
  bool rowKind = (bits >= 1 && bits <= 8) || bits == 16 || bits == 24 || bits == 32;
  if (!rowKind || (coding == kPackBits && (bits == 16 || bits == 32))) return IMG_UNSUPPORTED;
  if (coding == kLzw && x.predictor != 1 && x.predictor != 2) return IMG_UNSUPPORTED;
  if (coding == kLzw && x.predictor == 2 && dir.bitsPerSample != 8 && dir.bitsPerSample != 16) return IMG_UNSUPPORTED;
  // With a single sample per pixel both planar settings describe the same bytes, so the value
  // matters only for more.
  if (dir.planarConfig != 1 && dir.samplesPerPixel > 1) return IMG_UNSUPPORTED;
  Layout L{};
  L.separated = false;
  if (bits == 24) {
    if (dir.bitsPerSample != 8) return IMG_UNSUPPORTED;  // BitsPerSample values that differ from each other
    if (dir.photometric == 2 && dir.samplesPerPixel != 3 && dir.samplesPerPixel != 4) return IMG_UNSUPPORTED;
    if (dir.photometric == 5 && dir.samplesPerPixel != 4) return IMG_UNSUPPORTED;
    if (dir.photometric != 2 && dir.photometric != 5) return IMG_UNSUPPORTED;  // YCbCr and others
    L.separated = dir.photometric == 5;
  } else if (dir.samplesPerPixel > 2 || (dir.samplesPerPixel > 1 && bits != 8)) {
    return IMG_UNSUPPORTED;  // several samples of more or fewer than 8 bits
  }
  int32_t depth = d->header->bitCount;
  // 2-, 3- and 7-bit samples fit no descriptor depth.
  int32_t wanted = bits == 1 ? 1 : (bits >= 4 && bits <= 6) || bits == 8 ? 8 : bits == 16 || bits == 24 || bits == 32 ? bits : 0;
  if (depth != wanted) return IMG_BAD_DEPTH;
  // The second sample of grey or the fourth of RGB. In separated images the fourth is black.
  L.alpha = !L.separated && (dir.samplesPerPixel == 2 || dir.samplesPerPixel == 4);
  L.decodingBits = bits;
  L.bitsPerSample = dir.bitsPerSample;
  L.samples = dir.samplesPerPixel;
  L.photometric = dir.photometric;
  L.expected = x.expectedPhotometric;
  L.colorMap = x.colorMap.present;
  L.bigEndian = s.bigEndian;
  L.imageWidth = static_cast<uint32_t>(dir.width);
  // The rectangle's edges are inclusive, hence the + 1. A larger image is cropped to it and a
  // smaller one leaves the rest untouched.
  uint32_t width = static_cast<uint32_t>(std::min(dir.width, d->right - d->left + 1));
  uint32_t rows = static_cast<uint32_t>(std::min(dir.height, d->bottom - d->top + 1));
  L.width = width;
  // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, 5 pixels of three 8-bit samples
  // take 15.
  L.rawRowBytes = (uint64_t{static_cast<uint32_t>(dir.bitsPerSample)} * static_cast<uint32_t>(dir.samplesPerPixel) * L.imageWidth + 7) / 8;
  // The pixel budget is applied to one strip and not to the whole image, as rows are decoded strip
  // by strip.
  uint64_t stripRows = dir.rowsPerStrip > 0 ? std::min<uint64_t>(static_cast<uint32_t>(dir.rowsPerStrip), rows) : rows;
  if (L.rawRowBytes > IMG_TIFF_MAX_ROW_BYTES || uint64_t{L.imageWidth} * stripRows > IMG_TIFF_MAX_PIXELS)
    return IMG_NO_MEMORY;
  // An alpha descriptor of another depth or too small for the stored pixels is passed over without
  // an error; the image still loads.
  bool useAlpha = L.alpha && alpha && alpha->header && alpha->header->bitCount == 8 &&
                  alpha->right - alpha->left + 1 >= static_cast<int32_t>(width) &&
                  alpha->bottom - alpha->top + 1 >= static_cast<int32_t>(rows);
  try {
    code = DecodeStrips(s, dir, x, L, coding, d, useAlpha ? alpha : nullptr, rows);
  } catch (const std::bad_alloc&) {
    code = IMG_NO_MEMORY;
  }
  return code;
}

// Returns the number of entries written, 0 when the page has no usable palette, or an error. The
// buffer needs four bytes per entry, up to 1024.
int32_t PaletteOpen(Source& s, uint8_t* palette, int32_t page, int32_t pageMode) {
  ImgTiffDirectory dir;
  DirectoryExtra x;
  int32_t code = FindDirectory(s, &dir, &x, page, pageMode);
  if (code) return code;
  uint32_t n = x.colorMap.count;
  if (dir.photometric != 3 || dir.samplesPerPixel > 2 || !x.colorMap.present || n < 1 || n > 768) return 0;
  std::vector<uint8_t> raw(size_t{n} * 2);
  if (!s.ReadAt(x.colorMap.offset, raw.data(), raw.size())) return IMG_CORRUPT;
  // The map holds all reds, then all greens, then all blues. With 256 entries, the blue of entry 5
  // is value 2 * 256 + 5 = 517.
  uint32_t entries = n / 3;
  for (uint32_t i = 0; i < entries; ++i) {
    // The upper byte of each 16-bit value is kept, so 0xFFFF becomes 255, and the entry is stored
    // as blue, green, red, 0.
    palette[4 * i + 0] = static_cast<uint8_t>(s.U16(&raw[2 * (2 * entries + i)]) >> 8);
    palette[4 * i + 1] = static_cast<uint8_t>(s.U16(&raw[2 * (entries + i)]) >> 8);
    palette[4 * i + 2] = static_cast<uint8_t>(s.U16(&raw[2 * i]) >> 8);
    palette[4 * i + 3] = 0;
  }
  return static_cast<int32_t>(entries);
}

}  // namespace

// Reads table bytes at a recorded offset and puts the file position back afterwards. It works only
// while a JpegTablesBinding has set the thread's callbacks. The result may be less than was asked
// for, even 0 at the end of the file; the rest of the buffer is then zero.
int32_t ImgTiffReadRecorded(const ImgJpegTableSlot* slot, void* buffer, uint32_t bytes) {
  const ImgTiffState& t = ImgThread().tiff;
  if (!t.io || !slot || slot->offset <= 0) return IMG_TIFF_BAD;
  const ImgIoCallbacks& io = *t.io;
  uint32_t offset = static_cast<uint32_t>(slot->offset);
  uint32_t take = offset < t.size ? std::min(bytes, t.size - offset) : 0;
  std::memset(static_cast<uint8_t*>(buffer) + take, 0, bytes - take);
  // A seek by 0 from the current place asks for the position without moving it.
  uint32_t position = io.seek(io.handle, 0, 1), got = 0;
  bool read = take == 0 || (io.seek(io.handle, static_cast<int32_t>(offset), 0) == offset &&
                            io.read(io.handle, buffer, take, &got) && got == take);
  // Restored even when the read failed, provided the position is known and fits the signed
  // distance of a seek.
  if (position != IMG_SEEK_FAILED && position <= INT32_MAX) io.seek(io.handle, static_cast<int32_t>(position), 0);
  return read ? static_cast<int32_t>(take) : int32_t{IMG_TIFF_BAD};
}

void ImgTiffClearJpegSlots() {
  ImgTiffState& t = ImgThread().tiff;
  for (int i = 0; i < 4; ++i) t.quantSlots[i] = t.dcSlots[i] = t.acSlots[i] = {};
}

// Decodes one row and returns the input bytes used. A control byte below 128 copies the next n + 1
// bytes, one above 128 repeats the next byte 257 - n times, and 128 does nothing: 2, a, b, c gives
// a, b, c and 254, 7 gives 7, 7, 7. Output never exceeds count, and input that runs out leaves the
// rest of the row as it was.
uint32_t ImgPackBitsDecode(const uint8_t* in, uint32_t available, uint8_t* out, uint32_t count) {
  uint32_t at = 0, filled = 0;
  while (filled < count && at < available) {
    uint32_t n = in[at++];
    if (n < 128) {
      uint32_t take = std::min(n + 1, available - at);
      // Literal bytes beyond the row's end are dropped but still counted as used, so the next row
      // starts at the next control byte.
      uint32_t keep = std::min(take, count - filled);
      std::memcpy(out + filled, in + at, keep);
      filled += keep;
      at += take;
    } else if (n > 128) {
      if (at >= available) break;
      uint32_t keep = std::min(257 - n, count - filled);
      std::memset(out + filled, in[at++], keep);
      filled += keep;
    }
  }
  return at;
}

int32_t ImgTiffReadDirectoryFrom(const ImgSource& source, ImgTiffDirectory* directory, int32_t page, int32_t pageMode) {
  if (!directory) return IMG_NULL_POINTER;
  Source s;
  int32_t code = Open(source, &s);
  if (code) return code;
  DirectoryExtra x;
  return FindDirectory(s, directory, &x, page, pageMode);
}

// Pages are counted by position here (mode 1), whatever numbers the directories carry.
int32_t ImgTiffReadDirectoryMem(const void* pointer, uint32_t size, ImgTiffDirectory* directory, int32_t page) {
  return ImgTiffReadDirectoryFrom({nullptr, pointer, size}, directory, page, 1);
}

int32_t ImgTiffGetInfo(const char* path, ImgTiffInfo* info) {
  if (!path || !info) return IMG_NULL_POINTER;
  ImgTiffDirectory d;
  // Page -1 takes the first directory, whatever its number.
  int32_t code = ImgTiffReadDirectoryFrom({path, nullptr, 0}, &d, -1, 0);
  if (code) return code;
  *info = {d.byteOrder, d.width, d.height, d.bitsPerSample, d.compression, d.samplesPerPixel, d.photometric,
           d.planarConfig, d.bitsPerPixel};
  return IMG_OK;
}

int32_t ImgTiffPaletteFrom(const ImgSource& source, uint8_t* palette, int32_t page, int32_t pageMode) {
  if (!palette) return IMG_NULL_POINTER;
  Source s;
  int32_t code = Open(source, &s);
  if (code) return code;
  return PaletteOpen(s, palette, page, pageMode);
}

int32_t ImgTiffGetPalette(const char* path, uint8_t* palette) {
  if (!path) return IMG_NULL_POINTER;
  return ImgTiffPaletteFrom({path, nullptr, 0}, palette, -1, 0);
}

int32_t ImgTiffLoadDescriptor(const ImgSource& source, ImgDescriptor* descriptor, int32_t page, int32_t pageMode,
                              ImgDescriptor* alpha) {
  int32_t code = ImgDescriptorCheckWide(descriptor);
  if (code) return code;
  {
    // This scope closes the source before it is opened again below for the palette.
    Source s;
    if ((code = Open(source, &s))) return code;
    code = LoadDescriptor(s, descriptor, page, pageMode, alpha);
  }
  if (code == IMG_OK && descriptor->paletteCount > 0) {
    Source s;
    // A palette that cannot be read does not fail the load: the pixels are already in place and
    // the grey ramp is used.
    int32_t entries = Open(source, &s) == IMG_OK ? PaletteOpen(s, descriptor->palette, page, pageMode) : 0;
    if (entries > 0) {
      descriptor->paletteCount = entries;
      descriptor->flags = ImgDescriptorIsGrey(descriptor) ? descriptor->flags | IMG_DESCRIPTOR_GREY
                                                          : descriptor->flags & ~IMG_DESCRIPTOR_GREY;
    } else {
      ImgDescriptorSetGreyRamp(descriptor);
    }
  }
  return code;
}

int32_t ImgTiffLoadFrom(const ImgSource& source, void* destination, int32_t pitch, int32_t width, int32_t height) {
  int32_t code = ImgCheckRows(destination, pitch, width, height);
  if (code) return code;
  ImgTiffDirectory dir;
  if ((code = ImgTiffReadDirectoryFrom(source, &dir, -1, 0))) return code;
  if (dir.width <= 0 || dir.height <= 0) return IMG_TIFF_BAD;
  // Checked before allocating because here the whole image is held in memory; the product is
  // formed in 64 bits so that it cannot wrap.
  if (uint64_t{static_cast<uint32_t>(dir.width)} * static_cast<uint32_t>(dir.height) > IMG_TIFF_MAX_PIXELS)
    return IMG_NO_MEMORY;
  // Has to agree with the alpha layouts LoadDescriptor accepts: RGB with a fourth sample, or grey
  // with a second.
  bool withAlpha = (dir.samplesPerPixel == 4 && dir.photometric == 2) ||
                   (dir.samplesPerPixel == 2 && (dir.photometric == 0 || dir.photometric == 1));
  ImgDescriptor image{}, alpha{};
  // Anything but 24-bit pixels asks for an 8-bit image, and LoadDescriptor then refuses a page
  // whose depth does not match.
  if (ImgDescriptorAlloc(&image, dir.width, dir.height, dir.bitsPerPixel == 24 ? 24 : 8)) return IMG_NO_MEMORY;
  if (withAlpha && ImgDescriptorAlloc(&alpha, dir.width, dir.height, 8)) {
    ImgDescriptorFree(&image);
    return IMG_NO_MEMORY;
  }
  code = ImgTiffLoadDescriptor(source, &image, -1, 0, withAlpha ? &alpha : nullptr);
  if (code == IMG_OK) {
    // Only the part common to the image and the destination is written; the image is not scaled.
    int32_t rows = std::min(height, dir.height), columns = std::min(width, dir.width);
    bool colour = image.header->bitCount == 24;
    for (int32_t y = 0; y < rows; ++y) {
      // The row offset is computed in 64 bits, since pitch times y may exceed 32.
      uint8_t* out = static_cast<uint8_t*>(destination) + int64_t{pitch} * y;
      const uint8_t* in = ImgDescriptorRow(&image, y);
      const uint8_t* a = withAlpha ? ImgDescriptorRow(&alpha, y) : nullptr;
      if (colour) {
        ImgTiffKernelsForCpu().bgrToBgra(out, in, a, static_cast<size_t>(columns));
        continue;
      }
      for (int32_t c = 0; c < columns; ++c, out += 4) {
        // Palette entries are four bytes each, already in the blue, green, red order of the
        // output. Grey images take the same path through their palette.
        const uint8_t* p = image.palette + 4 * in[c];
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
        out[3] = a ? a[c] : 255;
      }
    }
  }
  // Reached after a failed load as well, so both images are released on either outcome.
  ImgDescriptorFree(&image);
  if (withAlpha) ImgDescriptorFree(&alpha);
  return code;
}

int32_t ImgTiffLoad(const char* path, void* destination, int32_t pitch, int32_t width, int32_t height) {
  if (!path) return IMG_NULL_POINTER;
  return ImgTiffLoadFrom({path, nullptr, 0}, destination, pitch, width, height);
}
