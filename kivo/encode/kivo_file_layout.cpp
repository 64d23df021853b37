/*
 * Lays out and writes a video container: one header block with tables and a fixed-size frame
 * index, then the frames back to back. KivoCompWriteHeader must come first; it checks the layout,
 * resets the index and totals, and stores the positions in KivoCompLayout. KivoCompAppendFrame
 * then writes data after the header and updates the index, track maxima and totals in memory only.
 * KivoCompRewriteHeader puts those in the file, so appended frames do not count until it succeeds.
 * Output goes through a KivoCompSink, backed here by a file descriptor or a byte vector. The tone
 * table and the HDR block maths stand apart from the writing.
 */
#include "kivo/encode/kivo_file_layout.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Little-endian byte builder for the regions the writer lays out in memory before one write.
struct Bytes {
  std::vector<uint8_t> data;
  // Keeps the low 16 bits and drops the rest, so a caller must clamp first where a cut value would
  // mislead.
  void u16(uint32_t v) {
    data.push_back(static_cast<uint8_t>(v));
    data.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  // A run of little-endian words, sized once (the frame index can hold millions).
  void u32s(const uint32_t* values, size_t count) {
    const size_t at = data.size();
    data.resize(at + 4 * count);
    uint8_t* p = data.data() + at;
    for (size_t i = 0; i < count; ++i, p += 4) {
      p[0] = static_cast<uint8_t>(values[i]);
      p[1] = static_cast<uint8_t>(values[i] >> 8);
      p[2] = static_cast<uint8_t>(values[i] >> 16);
      p[3] = static_cast<uint8_t>(values[i] >> 24);
    }
  }
  void raw(const void* bytes, size_t count) {
    auto p = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), p, p + count);
  }
  void zeros(size_t count) { data.insert(data.end(), count, 0); }
};

constexpr uint64_t roundUp4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

uint32_t fileFlags(const KivoCompLayout& l) { return l.flags & KivoCompFileFlagsMask; }

bool hasExtension(const KivoCompLayout& l) { return l.version > 100; }

// Codes 0 to 3 mean 2, 3, 4 and 8 slices; the mask keeps a larger code from indexing past the
// array.
uint32_t sliceCount(const KivoCompLayout& l) {
  static constexpr uint32_t counts[4] = {2, 3, 4, 8};
  return counts[l.sliceCode & 3];
}

// A rate word with a coding bit (0x80000000 or 0x10000000) needs a sample rate; the reader refuses it
// otherwise.
bool badRateWord(uint32_t rateWord) { return (rateWord & 0x90000000) && (rateWord & 0xFFFF) == 0; }

bool anyBadRateWord(const KivoCompLayout& l) {
  return std::any_of(l.tracks.begin(), l.tracks.end(), [](const KivoCompTrackEntry& t) { return badRateWord(t.rateWord); });
}

uint32_t valuesPerSlice(uint32_t flags) {
  return 3 + ((flags & KivoCompFlagAlpha) ? 1 : 0) + ((flags & KivoCompFlagHdr) ? 1 : 0);
}

// The order of the tests matters: from version 200 on, a layout with both sound and HDR flags gets
// the sound magic, and the HDR flag wins over the colour block.
const char* magicFor(const KivoCompLayout& l) {
  uint32_t flags = fileFlags(l);
  if (l.version <= 100) return "KVOi";
  if (l.version < 200) return "KVOk";
  if (flags & KivoCompFlagSound2) return "VK2n";
  if (flags & KivoCompFlagHdr) return "VK2m";
  if (flags & KivoCompFlagColorBlock) return "VK2k";
  return "VK2j";
}

// HDR block alone when both are flagged; readers size the extension by the same rule.
uint32_t colourBlockBytes(uint32_t flags) {
  if (flags & KivoCompFlagHdr) return 12;
  if (flags & KivoCompFlagColorBlock) return 24;
  return 0;
}

// Positions and header words of a layout whose slice table reserves `sliceReserved` bytes.
struct Plan {
  uint32_t flagsWord;
  uint64_t sliceTablePos;
  uint64_t trackTablePos;
  uint64_t dataStart;
};

// Derives the positions and the flags word from the layout alone, so KivoCompRewriteHeader can run
// it again and compare the result with what was written. The terms added here must match, byte for
// byte, what KivoCompWriteHeader puts out.
Plan planLayout(const KivoCompLayout& l, uint32_t sliceReserved) {
  Plan plan{};
  plan.flagsWord = fileFlags(l);
  uint64_t pos = KivoCompHeaderBytes;
  if (hasExtension(l)) {
    uint64_t paddedText = roundUp4(l.text.size());
    uint32_t sliceCode = l.version >= 200 ? (l.sliceCode & 3) : 0;
    // The top byte counts the 4-byte words of padded text plus slice table. 10 bytes of text pad
    // to 12, and with a 20-byte table give 3 + 5 = 8. The sum has to stay within 255, which is why
    // KivoCompSliceTableSize gives up the table when the two do not fit together.
    plan.flagsWord |= sliceCode | static_cast<uint32_t>(paddedText / 4 + sliceReserved / 4) << 24;
    // The 4 is the extension marker between the colour block and the text.
    pos += colourBlockBytes(plan.flagsWord) + 4 + paddedText;
  }
  plan.sliceTablePos = pos;
  pos += sliceReserved;
  plan.trackTablePos = pos;
  // Each track takes 12 bytes, one word in each of three tables. The index has one entry more than
  // the frames, since the end of the last frame is stored too.
  plan.dataStart = pos + 12 * uint64_t{l.tracks.size()} + 4 * (uint64_t{l.indexFrames} + 1);
  return plan;
}

// The slice table for the current flags: every value 0xFFFF before any frame was measured.
void putSliceTable(Bytes& out, const KivoCompLayout& l, bool measured) {
  uint32_t flags = fileFlags(l);
  uint32_t slices = sliceCount(l);
  uint32_t values = valuesPerSlice(flags);
  // For 3 values and 4 slices this word is 0x05030400.
  out.u32(0x05000000 | values << 16 | slices << 8);
  // Plane numbers pick the rows of sliceMaxBytes, so HDR without alpha uses planes 0, 1, 2 and 4
  // and skips 3.
  uint32_t planes[KivoCompPlaneCount] = {0, 1, 2};
  uint32_t planeCount = 3;
  if (flags & KivoCompFlagAlpha) planes[planeCount++] = 3;
  if (flags & KivoCompFlagHdr) planes[planeCount++] = 4;
  for (uint32_t s = 0; s < slices; ++s) {
    for (uint32_t i = 0; i < planeCount; ++i) {
      uint64_t bytes = l.sliceMaxBytes[planes[i] * KivoCompSliceSlots + s];
      // Sizes are stored in units of 32 bytes, rounded up so that the stored maximum is not below
      // the real one: 100 bytes become 4. Anything that needs more than 0xFFFF units is held at
      // 0xFFFF.
      out.u16(measured ? static_cast<uint32_t>(std::min<uint64_t>((bytes + 31) / 32, 0xFFFF)) : 0xFFFF);
    }
  }
  // An odd number of 16-bit values, such as 3 slices of 3, needs one more to end on a 4-byte
  // boundary; KivoCompSliceTableSize counts the same padding.
  if (slices * values % 2) out.u16(0);
  out.raw("ACMX", 4);
}

// The track data is stored by column: all largest sizes, then all rate words, then all ids.
// frameIndex must hold at least indexFrames + 1 entries, which the callers check before they get
// here.
void putTablesAndIndex(Bytes& out, const KivoCompLayout& l) {
  for (const auto& t : l.tracks) out.u32(t.largestDecoded);
  for (const auto& t : l.tracks) out.u32(t.rateWord);
  for (const auto& t : l.tracks) out.u32(t.id);
  out.u32s(l.frameIndex.data(), size_t{l.indexFrames} + 1);
}

bool sinkWrite(KivoCompSink sink, uint64_t offset, const Bytes& bytes) {
  return bytes.data.empty() || sink.writeAt(sink.context, offset, bytes.data.data(), bytes.data.size());
}

// The descriptor itself travels in the context pointer. pwrite takes its own offset, so header
// rewrites and frame appends do not depend on the file position. Short writes continue with the
// remaining bytes.
bool fileWriteAt(void* context, uint64_t offset, const uint8_t* bytes, size_t count) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(context));
  while (count > 0) {
    ssize_t n = pwrite(fd, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of zero counts as failure too; retrying it could loop forever.
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool memoryWriteAt(void* context, uint64_t offset, const uint8_t* bytes, size_t count) {
  auto* image = static_cast<std::vector<uint8_t>*>(context);
  // Compares by subtraction because offset + count could wrap. It also keeps resize below
  // max_size, where it would throw length_error, which the handler below does not catch.
  if (offset > image->max_size() || count > image->max_size() - offset) return false;
  try {
    // A write past the end grows the image, and any gap is filled with zeros; a write inside it
    // leaves the size alone.
    if (offset + count > image->size()) image->resize(offset + count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (count) std::memcpy(image->data() + offset, bytes, count);
  return true;
}

// Anchor rows of the tone table; the rows between follow the PQ code of their brightness.
struct ToneAnchor {
  uint32_t row;
  KivoHdrToneRow values;
};
constexpr ToneAnchor toneAnchors[] = {
    {9, {1.488177f, 1.724351f, 0.570104f, 0.366857f}},
    {10, {1.471578f, 1.701522f, 0.570390f, 0.367650f}},
    {100, {1.254251f, 1.391588f, 0.576082f, 0.383398f}},
    {1001, {1.220332f, 1.317389f, 0.579106f, 0.395149f}},
};

// Row r stands for (r - 1) * 10 nits, so row 101 is 1000 nits. The clamp makes rows 0 to 9 all 80
// nits.
double rowNits(uint32_t row) { return std::clamp((static_cast<double>(row) - 1) * 10, 80.0, 10000.0); }

uint32_t clampNits(uint32_t nits) { return std::clamp<uint32_t>(nits, 80, 10000); }

// Fixed point with 32767 for 1.0, rounded to nearest and capped there so the result also fits a
// signed 16-bit field. The value must not be negative, as only the top is clamped.
uint16_t units32767(double v) {
  return static_cast<uint16_t>(std::min<double>(std::trunc(v * 32767 + 0.5), 32767));
}

}  // namespace

const char* KivoCompLayoutErrorText(KivoCompLayoutError error) {
  // There is no default case, so a compiler can warn when a new error code lacks its text; values
  // outside the enum reach the fallback below.
  switch (error) {
    case KivoCompLayoutOk: return "No error.";
    case KivoCompLayoutWriteFailed: return "Error writing the Kivo file.";
    case KivoCompLayoutBadSize: return "Kivo video must be between 1 and 16384 pixels in width and height.";
    case KivoCompLayoutBadFrameCount: return "A Kivo file holds between 1 and 1,000,000 frames.";
    case KivoCompLayoutTooManyTracks: return "A Kivo file holds at most 256 sound tracks.";
    case KivoCompLayoutZeroRateTerm: return "The frame rate needs a nonzero numerator and denominator.";
    case KivoCompLayoutRateTooHigh: return "The frame rate must not be above 10000 frames per second.";
    case KivoCompLayoutRateTooLarge: return "The frame rate numerator must be below 2147483648.";
    case KivoCompLayoutTextTooLong: return "The user text of a Kivo file is at most 1020 bytes.";
    case KivoCompLayoutNoExtension: return "HDR and colour information need a Kivo format version above 100.";
    case KivoCompLayoutIndexTooSmall: return "The frame index needs one entry more than the frame count.";
    case KivoCompLayoutNoHeader: return "The Kivo file header has not been written yet.";
    case KivoCompLayoutChanged: return "The Kivo file layout changed after its header was written.";
    case KivoCompLayoutIndexFull: return "The Kivo file already holds all the frames it was laid out for.";
    case KivoCompLayoutFrameTooLarge: return "A Kivo frame may not exceed 268,435,456 bytes.";
    case KivoCompLayoutBadPackets: return "A Kivo frame needs one audio packet per sound track.";
    case KivoCompLayoutBadTrackFormat: return "A coded Kivo sound track needs a sample rate.";
    case KivoCompLayoutEmptyFrame: return "A Kivo frame needs at least one byte.";
  }
  return "Unknown Kivo layout error.";
}

// The PQ curve, where a linear value of 1.0 means 10000 nits and gives code 1.0. Negative input is
// treated as 0, since pow with a fractional exponent has no real result for it.
double KivoCompPqCode(double linear) {
  constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  double p = std::pow(std::max(linear, 0.0), m1);
  return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// Builds the table once, on the first call, and returns a pointer that stays valid until the
// program ends.
const KivoHdrToneRow* KivoHdrToneTable() {
  static const auto table = [] {
    std::array<KivoHdrToneRow, KivoHdrToneRows> rows{};
    // It only moves forward as the rows rise, so toneAnchors must stay sorted. The last anchor has
    // to be at or after the last row, or the search would run off the array.
    size_t next = 0;  // the anchor at or after the row
    for (uint32_t row = 0; row < KivoHdrToneRows; ++row) {
      while (toneAnchors[next].row < row) ++next;
      const ToneAnchor& b = toneAnchors[next];
      // Rows up to the first anchor have nothing below them to blend with and copy its values.
      if (b.row == row || next == 0) {
        rows[row] = b.values;
        continue;
      }
      const ToneAnchor& a = toneAnchors[next - 1];
      double pa = KivoCompPqCode(rowNits(a.row) / 10000), pb = KivoCompPqCode(rowNits(b.row) / 10000);
      // The blend follows PQ code rather than nits. Row 55 is 540 nits, half way between 90 and
      // 990 at the anchors, yet its t is above one half because the code rises faster at the dark
      // end.
      double t = (KivoCompPqCode(rowNits(row) / 10000) - pa) / (pb - pa);
      auto mix = [t](float x, float y) { return static_cast<float>(x + t * (static_cast<double>(y) - x)); };
      rows[row] = {mix(a.values.scaleT, b.values.scaleT), mix(a.values.scaleP, b.values.scaleP),
                   mix(a.values.offsetT, b.values.offsetT), mix(a.values.offsetP, b.values.offsetP)};
    }
    return rows;
  }();
  return table.data();
}

// The clamp bounds the lookup to rows 9 (80 nits) to 1001 (10000 nits), so the table needs at
// least 1002 rows. Nits are rounded down to tens: 1009 uses row 101.
KivoHdrToneRow KivoHdrToneRowFor(uint32_t maxNits) { return KivoHdrToneTable()[clampNits(maxNits) / 10 + 1]; }

KivoCompHdrBlock KivoCompMakeHdrBlock(uint32_t maxNits) {
  uint32_t nits = clampNits(maxNits);
  KivoHdrToneRow row = KivoHdrToneRowFor(nits);
  double st = row.scaleT, sp = row.scaleP, ot = row.offsetT, op = row.offsetP;
  KivoCompHdrBlock block{};
  // Halved, so 10000 nits is stored as 16384.
  block.pqCode = units32767(KivoCompPqCode(nits / 10000.0) * 0.5);
  block.invScaleT = units32767(1 / st);
  block.invScaleP = units32767(1 / sp);
  // With 1 / scale above, -offset / scale undoes y = scale * x + offset. The cap at 32767 keeps
  // the negated value within int16_t.
  block.offsetT = static_cast<int16_t>(-units32767(ot / st));
  block.offsetP = static_cast<int16_t>(-units32767(op / sp));
  block.maxNits = static_cast<uint16_t>(nits);
  return block;
}

KivoCompSink KivoCompFileSink(int fd) { return {reinterpret_cast<void*>(static_cast<intptr_t>(fd)), fileWriteAt}; }

// The sink keeps only the pointer, so the vector must outlive it.
KivoCompSink KivoCompMemorySink(std::vector<uint8_t>* image) { return {image, memoryWriteAt}; }

KivoCompLayoutError KivoCompCheckLayout(const KivoCompLayout* l) {
  if (l->width == 0 || l->height == 0 || l->width > KivoCompMaxSide || l->height > KivoCompMaxSide)
    return KivoCompLayoutBadSize;
  if (l->indexFrames == 0 || l->indexFrames > KivoCompMaxIndexFrames) return KivoCompLayoutBadFrameCount;
  if (l->tracks.size() > KivoCompMaxTracks) return KivoCompLayoutTooManyTracks;
  // Must come before the division below.
  if (l->rateNumerator == 0 || l->rateDenominator == 0) return KivoCompLayoutZeroRateTerm;
  // The reader truncates the quotient the same way.
  if (l->rateNumerator / l->rateDenominator > KivoCompMaxRate) return KivoCompLayoutRateTooHigh;
  // A numerator with the sign bit set is read as a pair stored the other way round.
  if (l->rateNumerator > 0x7FFFFFFF) return KivoCompLayoutRateTooLarge;
  if (l->text.size() > KivoCompMaxText) return KivoCompLayoutTextTooLong;
  if (!hasExtension(*l) && (l->flags & (KivoCompFlagHdr | KivoCompFlagColorBlock)))
    return KivoCompLayoutNoExtension;
  if (l->frameIndex.size() < uint64_t{l->indexFrames} + 1) return KivoCompLayoutIndexTooSmall;
  if (anyBadRateWord(*l)) return KivoCompLayoutBadTrackFormat;
  return KivoCompLayoutOk;
}

// Returns 0 when there is to be no table, either for versions below 200 or because text and table
// together exceed the limit. 2 slices of 3 values take 12 bytes, plus 4 for the leading word and 4
// for the closing tag, so 20.
uint32_t KivoCompSliceTableSize(const KivoCompLayout* l) {
  if (l->version < 200) return 0;
  uint64_t tableBytes = (2 * valuesPerSlice(fileFlags(*l)) * sliceCount(*l) + 3) & ~3u;
  return roundUp4(l->text.size()) + tableBytes + 8 <= KivoCompMaxText ? static_cast<uint32_t>(tableBytes + 8) : 0;
}

KivoCompLayoutError KivoCompWriteHeader(KivoCompLayout* l, KivoCompSink sink) {
  // Relies on KivoCompLayoutOk being zero.
  if (KivoCompLayoutError error = KivoCompCheckLayout(l)) return error;
  uint32_t reserved = KivoCompSliceTableSize(l);
  Plan plan = planLayout(*l, reserved);
  std::fill(l->frameIndex.begin(), l->frameIndex.end(), 0);
  for (auto& t : l->tracks) t.largestDecoded = 0;

  Bytes out;
  out.data.reserve(plan.dataStart);
  out.raw(magicFor(*l), 4);
  // The three zeros hold the places of the file size, frame count and largest frame, which
  // KivoCompRewriteHeader fills in at offset 4.
  for (uint32_t v : {0u, 0u, 0u, l->indexFrames, l->width, l->height, l->rateNumerator, l->rateDenominator,
                     plan.flagsWord, static_cast<uint32_t>(l->tracks.size())})
    out.u32(v);
  if (hasExtension(*l)) {
    uint32_t block = colourBlockBytes(plan.flagsWord);
    if (block == 12) {
      const KivoCompHdrBlock& h = l->hdrBlock;
      for (uint32_t v : {uint32_t{h.pqCode}, uint32_t{h.invScaleT}, uint32_t{h.invScaleP},
                         uint32_t(uint16_t(h.offsetT)), uint32_t(uint16_t(h.offsetP)), uint32_t{h.maxNits}})
        out.u16(v);
    } else if (block == 24) {
      // Must supply exactly the 24 bytes that planLayout counted, or everything after it shifts.
      out.raw(l->colorBlock.data(), l->colorBlock.size());
    }
    out.u32(KivoCompExtensionMarker);
    out.raw(l->text.data(), l->text.size());
    out.zeros(roundUp4(l->text.size()) - l->text.size());
    if (reserved) putSliceTable(out, *l, false);
  }
  putTablesAndIndex(out, *l);
  if (!sinkWrite(sink, 0, out)) return KivoCompLayoutWriteFailed;

  // Recorded only once the write has succeeded. A nonzero trackTablePos is what tells the other
  // calls that a header exists.
  l->writtenFlagsWord = plan.flagsWord;
  l->sliceTablePos = plan.sliceTablePos;
  l->sliceTableReserved = reserved;
  l->trackTablePos = plan.trackTablePos;
  l->dataStart = plan.dataStart;
  l->fileSize = plan.dataStart;
  l->framesWritten = 0;
  l->largestFrame = 0;
  return KivoCompLayoutOk;
}

// May be called again after further appends, to bring the file up to date with the layout.
KivoCompLayoutError KivoCompRewriteHeader(KivoCompLayout* l, KivoCompSink sink) {
  if (l->trackTablePos == 0) return KivoCompLayoutNoHeader;
  // Only the alpha plane may be given up after the header went out; the table that then shrinks
  // still has to fit the space reserved for it.
  Plan plan = planLayout(*l, l->sliceTableReserved);
  uint32_t sliceTableBytes = KivoCompSliceTableSize(l);
  if ((plan.flagsWord != l->writtenFlagsWord && plan.flagsWord != (l->writtenFlagsWord & ~KivoCompFlagAlpha)) ||
      plan.sliceTablePos != l->sliceTablePos || plan.trackTablePos != l->trackTablePos ||
      plan.dataStart != l->dataStart ||
      (l->sliceTableReserved && (sliceTableBytes == 0 || sliceTableBytes > l->sliceTableReserved)))
    return KivoCompLayoutChanged;
  if (l->frameIndex.size() < uint64_t{l->indexFrames} + 1) return KivoCompLayoutIndexTooSmall;
  if (l->framesWritten > l->indexFrames) return KivoCompLayoutIndexFull;
  if (l->largestFrame > KivoCompMaxFrameBytes) return KivoCompLayoutFrameTooLarge;
  if (anyBadRateWord(*l)) return KivoCompLayoutBadTrackFormat;

  Bytes counts;
  // The size leaves out the magic and the size word itself, 8 bytes, and only its low 32 bits are
  // stored.
  for (uint32_t v : {static_cast<uint32_t>(l->fileSize - 8), l->framesWritten, l->largestFrame}) counts.u32(v);
  Bytes flagsWord;
  flagsWord.u32(plan.flagsWord);
  Bytes tables;
  putTablesAndIndex(tables, *l);
  // The frame count and sizes go last: a writer stopped part way leaves a file that still opens with
  // the frames of its previous rewrite, whose index entries and table values are not changed here.
  if (!sinkWrite(sink, l->trackTablePos, tables)) return KivoCompLayoutWriteFailed;
  if (l->sliceTableReserved) {
    // A table that shrank (alpha dropped) moves to the end of its space, so "ACMX" still ends
    // right before the track tables.
    Bytes slice;
    // With 2 slices, dropping alpha shrinks the table from 24 to 20 bytes, so 4 zero bytes go in
    // front.
    slice.zeros(l->sliceTableReserved - sliceTableBytes);
    putSliceTable(slice, *l, true);
    if (!sinkWrite(sink, l->sliceTablePos, slice)) return KivoCompLayoutWriteFailed;
  }
  // Offset 36 is the flags word, after the 4-byte magic and eight words; offset 4 is the first
  // word after the magic.
  if (!sinkWrite(sink, 36, flagsWord) || !sinkWrite(sink, 4, counts)) return KivoCompLayoutWriteFailed;
  return KivoCompLayoutOk;
}

// Writes each track's packet and then the video at fileSize. An empty audio span means silence for
// every track; otherwise there must be one packet per track, in track order. The layout changes
// only after the last write, so after a failure the next append starts again at the same offset.
KivoCompLayoutError KivoCompAppendFrame(KivoCompLayout* l, KivoCompSink sink,
                                        std::span<const KivoCompAudioPacket> audio,
                                        std::span<const uint8_t> video, bool key) {
  if (l->trackTablePos == 0) return KivoCompLayoutNoHeader;
  if (l->frameIndex.size() < uint64_t{l->indexFrames} + 1) return KivoCompLayoutIndexTooSmall;
  if (l->framesWritten >= l->indexFrames) return KivoCompLayoutIndexFull;
  if (!audio.empty() && audio.size() != l->tracks.size()) return KivoCompLayoutBadPackets;

  auto isEmpty = [](const KivoCompAudioPacket& p) { return p.decodedBytes == 0 && p.blocks.empty(); };
  uint64_t frameBytes = roundUp4(video.size());
  if (audio.empty()) frameBytes += 4 * uint64_t{l->tracks.size()};
  // A packet of 10 block bytes takes 8 + 12 = 20 bytes; an empty one takes a single zero word.
  // This sum must agree with what the loop below writes, because it is what largestFrame records.
  for (const auto& p : audio) frameBytes += isEmpty(p) ? 4 : 8 + roundUp4(p.blocks.size());
  if (frameBytes > KivoCompMaxFrameBytes) return KivoCompLayoutFrameTooLarge;
  // Two equal index offsets read as a frame that wrapped past 4 GB, which no file can open with.
  if (frameBytes == 0) return KivoCompLayoutEmptyFrame;

  static constexpr uint8_t zeroPad[4] = {};
  uint64_t pos = l->fileSize;
  auto put = [&](const uint8_t* bytes, size_t count) {
    if (count && !sink.writeAt(sink.context, pos, bytes, count)) return false;
    pos += count;
    return true;
  };
  auto putPadded = [&](std::span<const uint8_t> bytes) {
    return put(bytes.data(), bytes.size()) && put(zeroPad, roundUp4(bytes.size()) - bytes.size());
  };
  for (size_t t = 0; t < l->tracks.size(); ++t) {
    Bytes words;
    if (audio.empty() || isEmpty(audio[t])) {
      words.u32(0);
    } else {
      // The size word counts the decoded-size word and the padded blocks but not itself, so 10
      // block bytes give 16.
      words.u32(static_cast<uint32_t>(4 + roundUp4(audio[t].blocks.size())));
      words.u32(audio[t].decodedBytes);
    }
    if (!put(words.data.data(), words.data.size())) return KivoCompLayoutWriteFailed;
    if (!audio.empty() && !putPadded(audio[t].blocks)) return KivoCompLayoutWriteFailed;
  }
  if (!putPadded(video)) return KivoCompLayoutWriteFailed;

  for (size_t t = 0; t < audio.size(); ++t)
    l->tracks[t].largestDecoded = std::max(l->tracks[t].largestDecoded, audio[t].decodedBytes);
  // Replaces the end entry left by the previous append: the offset is the same, but now the key
  // flag is known. The entry after it marks where this frame ends.
  l->frameIndex[l->framesWritten] = KivoCompIndexEntry(l->fileSize, key);
  l->frameIndex[l->framesWritten + 1] = KivoCompIndexEntry(pos, false);
  l->framesWritten++;
  l->largestFrame = std::max(l->largestFrame, static_cast<uint32_t>(frameBytes));
  l->fileSize = pos;
  return KivoCompLayoutOk;
}
