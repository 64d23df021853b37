/*
 * Builds QuickTime movies in memory as byte strings, together with the sample data that goes into
 * them. Atoms are made from the inside out: a body is appended big-endian, then wrapped with its
 * size and type. The pack and encode functions turn pixels or PCM into samples, which a track
 * carries along with its sample entry. The file builder lays all samples into one media block,
 * notes where chunks start, and turns those positions into absolute offsets once the place of the
 * media data is known.
 */
#include "media/testing/mov_test_file.h"

#include <algorithm>
#include <cstring>

#include "media/mov_sound.h"

// Writes the high byte first and drops bits above the low 16, which lets the 32-bit version pass
// in its halves.
void MovTestAppend16(std::string& s, uint32_t v) {
  s += char(v >> 8 & 0xFF);
  s += char(v & 0xFF);
}
void MovTestAppend32(std::string& s, uint32_t v) {
  MovTestAppend16(s, v >> 16);
  MovTestAppend16(s, v & 0xFFFF);
}
void MovTestAppend64(std::string& s, uint64_t v) {
  MovTestAppend32(s, uint32_t(v >> 32));
  MovTestAppend32(s, uint32_t(v));
}

// The size counts its own four bytes and the type: a body of 12 bytes gives 20. The type must have
// at least four characters.
std::string MovTestAtom(const char* type, const std::string& body) {
  std::string s;
  MovTestAppend32(s, uint32_t(body.size() + 8));
  s.append(type, 4);
  return s + body;
}

// The version is the top byte of versionFlags and the flags are the lower 24 bits; both come
// before the body and count in the atom's size.
std::string MovTestFullAtom(const char* type, uint32_t versionFlags, const std::string& body) {
  std::string head;
  MovTestAppend32(head, versionFlags);
  return MovTestAtom(type, head + body);
}

// A size field of 1 tells the reader that the real size follows the type as 64 bits, which makes
// the header 16 bytes long.
std::string MovTestAtom64(const char* type, const std::string& body) {
  std::string s;
  MovTestAppend32(s, 1);
  s.append(type, 4);
  MovTestAppend64(s, body.size() + 16);
  return s + body;
}

std::string MovTestColr(const char* type, uint16_t primaries, uint16_t transfer, uint16_t matrix, int fullRange) {
  std::string body(type, 4);
  MovTestAppend16(body, primaries);
  MovTestAppend16(body, transfer);
  MovTestAppend16(body, matrix);
  // An nclx body has one byte more than the other types, with the full-range flag in its top bit.
  if (!std::strcmp(type, "nclx")) body += char(fullRange ? 0x80 : 0);
  return MovTestAtom("colr", body);
}

namespace {

std::string EntryHead(const char* format) {
  std::string s(6, '\0');
  MovTestAppend16(s, 1);  // data reference index
  return std::string(format, 4) + s;
}

// The size includes its own field, hence the 4. It is put in front last, when all optional parts
// and atoms are known.
std::string SizedEntry(const std::string& body) {
  std::string s;
  MovTestAppend32(s, uint32_t(body.size() + 4));
  return s + body;
}

}  // namespace

std::string MovTestVideoEntry(const char* format, uint16_t width, uint16_t height, uint16_t depth,
                              const std::string& atoms) {
  std::string s = EntryHead(format);
  s += std::string(16, '\0');  // version, revision, vendor, temporal and spatial quality
  MovTestAppend16(s, width);
  MovTestAppend16(s, height);
  // Horizontal and vertical resolution, 72 dpi in 16.16 fixed point.
  MovTestAppend32(s, 72 << 16);
  MovTestAppend32(s, 72 << 16);
  MovTestAppend32(s, 0);
  MovTestAppend16(s, 1);
  // The compressor name is a Pascal string in a fixed 32-byte field: the length 4, the format's
  // four characters, then zeros.
  std::string name(32, '\0');
  name[0] = 4;
  std::memcpy(&name[1], format, 4);
  s += name;
  MovTestAppend16(s, depth);
  // As a signed number this is -1, meaning that no colour table follows.
  MovTestAppend16(s, 0xFFFF);
  return SizedEntry(s + atoms);
}

// Writes the fields common to all versions, then the extension of version 1 or 2, then the atoms.
// In version 2 the common fields hold fixed values, and the real channel count, bit depth and rate
// are in the extension.
std::string MovTestSoundEntry(const MovTestSound& a) {
  std::string s = EntryHead(a.format);
  MovTestAppend16(s, a.version);
  s += std::string(6, '\0');
  MovTestAppend16(s, a.version == 2 ? 3 : a.channels);
  MovTestAppend16(s, a.version == 2 ? 16 : a.bits);
  MovTestAppend16(s, a.version == 2 ? 0xFFFE : 0);
  MovTestAppend16(s, 0);
  // The rate is 16.16 fixed point here, so outside version 2 it must stay below 65536; 48000
  // becomes 3145728000, which still fits in 32 bits.
  MovTestAppend32(s, a.version == 2 ? 0x10000 : uint32_t(a.rate * 65536));
  if (a.version == 1) {
    // Zero means that the sizes are derived: 16 bits give 2 bytes per packet, and with two
    // channels 4 bytes per frame.
    const uint32_t perPacket = a.bytesPerPacket ? a.bytesPerPacket : a.bits / 8;
    MovTestAppend32(s, a.samplesPerPacket);
    MovTestAppend32(s, perPacket);
    MovTestAppend32(s, a.bytesPerFrame ? a.bytesPerFrame : perPacket * a.channels);
    MovTestAppend32(s, 2);
  } else if (a.version == 2) {
    // The length of the entry up to its atoms: 4 bytes of size, 12 of head, 20 of common fields
    // and 36 of this extension.
    MovTestAppend32(s, 72);
    uint64_t rate;
    // Copies the bits of the double into an integer, so that the rate can be written as a
    // big-endian 64-bit float.
    std::memcpy(&rate, &a.rate, 8);
    MovTestAppend64(s, rate);
    MovTestAppend32(s, a.channels);
    MovTestAppend32(s, 0x7F000000);
    MovTestAppend32(s, a.bits);
    MovTestAppend32(s, a.formatFlags);
    MovTestAppend32(s, a.bytesPerPacket ? a.bytesPerPacket : a.bits / 8 * a.channels);
    MovTestAppend32(s, a.samplesPerPacket);
  }
  return SizedEntry(s + a.atoms);
}

namespace {

// Takes the rows flattened into one list and writes the number of rows first: {10, 1, 5, 2} with
// two values per entry gives a count of 2.
std::string U32Table(const char* type, const std::vector<uint32_t>& values, uint32_t perEntry) {
  std::string body;
  MovTestAppend32(body, uint32_t(values.size() / perEntry));
  for (uint32_t v : values) MovTestAppend32(body, v);
  return MovTestFullAtom(type, 0, body);
}

// Builds a whole trak atom. The values in chunkOffsets do not affect its length, only their number
// does; MovTestFile relies on this when it measures the movie atom with provisional offsets.
std::string TrackAtom(const MovTestTrack& t, const std::vector<uint64_t>& chunkOffsets, uint32_t id) {
  std::string tkhd(8, '\0');  // creation and modification times
  MovTestAppend32(tkhd, id);
  tkhd += std::string(4 + 4 + 8 + 2 + 2 + 2 + 2, '\0');
  // The identity matrix: 1.0 is 0x10000 in the 16.16 entries and 0x40000000 in the last one, which
  // is 2.30 fixed point.
  for (uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) MovTestAppend32(tkhd, v);
  MovTestAppend32(tkhd, t.width << 16);
  MovTestAppend32(tkhd, t.height << 16);

  std::string mdhd(8, '\0');
  MovTestAppend32(mdhd, t.timescale);
  uint64_t duration = 0;
  std::vector<uint32_t> stts = t.stts;
  std::string sizes;
  if (t.sound) {
    uint64_t total = 0;
    for (uint32_t c : t.chunkSampleCounts) total += c;
    // A sound track without its own table gets one run in which each sample lasts one tick, so the
    // timescale should be the sample rate.
    if (stts.empty()) stts = {uint32_t(total), 1};
    duration = total;
    MovTestAppend32(sizes, t.soundSampleSize);
    MovTestAppend32(sizes, uint32_t(total));
  } else {
    if (stts.empty()) stts = {uint32_t(t.samples.size()), t.sampleDuration};
    // The table holds pairs of count and duration: {3, 100, 1, 50} sums to 350. An odd value at
    // the end is ignored.
    for (size_t i = 0; i + 1 < stts.size(); i += 2) duration += uint64_t(stts[i]) * stts[i + 1];
  }
  // The explicit length is needed because the literal contains NULs; the four bytes are the entry
  // count, 1.
  std::string stbl = MovTestFullAtom("stsd", 0, std::string("\0\0\0\1", 4) + t.entry) + U32Table("stts", stts, 2);
  // Without this table a reader takes all samples as sync samples.
  if (!t.syncSamples.empty()) stbl += U32Table("stss", t.syncSamples, 1);
  // The override is a complete atom and goes in as it is, so a test can supply a table that
  // disagrees with the chunks.
  if (!t.stscOverride.empty()) {
    stbl += t.stscOverride;
  } else if (t.sound) {
    std::vector<uint32_t> stsc;
    // One run per chunk, numbered from 1, even where neighbouring chunks hold the same count.
    for (size_t c = 0; c < t.chunkSampleCounts.size(); ++c)
      stsc.insert(stsc.end(), {uint32_t(c + 1), t.chunkSampleCounts[c], 1});
    stbl += U32Table("stsc", stsc, 3);
  } else {
    // One run covers the full chunks and a second one a shorter last chunk: 10 samples at 4 per
    // chunk give {1, 4, 1} and {3, 2, 1}. With fewer samples than one chunk holds, the first run
    // takes the real count.
    const uint32_t per = std::max<uint32_t>(t.samplesPerChunk, 1), count = uint32_t(t.samples.size());
    std::vector<uint32_t> stsc = {1, per, 1};
    if (count % per && count > per) stsc.insert(stsc.end(), {count / per + 1, count % per, 1});
    if (count < per) stsc[1] = count;
    stbl += U32Table("stsc", stsc, 3);
  }
  if (t.sound) {
    // Sound samples share one size, so the atom holds just that size and the count, without a
    // table.
    stbl += MovTestFullAtom("stsz", 0, sizes);
  } else if (t.stz2Field) {
    // Field widths of 4, 8 and 16 bits are written. At 4 bits two sizes share a byte, the first in
    // the high half: 5 and 9 give 0x59, and an odd count leaves the last low half 0. Sizes must
    // fit the width, since higher bits are cut off.
    const uint32_t field = t.stz2Field;
    std::string body(3, '\0');
    body += char(field);
    MovTestAppend32(body, uint32_t(t.samples.size()));
    for (size_t i = 0; i < t.samples.size(); ++i) {
      const uint32_t size = uint32_t(t.samples[i].size());
      if (field == 4 && i % 2 == 0) body += char(size << 4);
      else if (field == 4) body.back() = char(uint8_t(body.back()) | (size & 15));
      else if (field == 8) body += char(size);
      else MovTestAppend16(body, size);
    }
    stbl += MovTestFullAtom("stz2", 0, body);
  } else {
    std::vector<uint32_t> table;
    for (const std::string& s : t.samples) table.push_back(uint32_t(s.size()));
    std::string body;
    MovTestAppend32(body, 0);
    MovTestAppend32(body, uint32_t(table.size()));
    for (uint32_t v : table) MovTestAppend32(body, v);
    stbl += MovTestFullAtom("stsz", 0, body);
  }
  std::string offsets;
  MovTestAppend32(offsets, uint32_t(chunkOffsets.size()));
  // An stco entry keeps the low 32 bits of the offset, so media beyond 4 GiB needs co64.
  for (uint64_t o : chunkOffsets) {
    if (t.co64) MovTestAppend64(offsets, o);
    else MovTestAppend32(offsets, uint32_t(o));
  }
  stbl += MovTestFullAtom(t.co64 ? "co64" : "stco", 0, offsets);
  stbl += t.stblAtoms;
  // Completes the mdhd body begun above, which had to wait until the duration was summed.
  MovTestAppend32(mdhd, uint32_t(duration));
  MovTestAppend32(mdhd, 0);
  std::string hdlr(4, '\0');
  hdlr += "mhlr";
  hdlr.append(t.handler, 4);
  hdlr += std::string(12, '\0');
  const std::string dhlr = std::string("dhlralis") + std::string(12, '\0');
  const std::string minf = MovTestAtom("minf", MovTestFullAtom("hdlr", 0, dhlr) + MovTestAtom("stbl", stbl));
  // The first four bytes of hdlr are cut off because MovTestFullAtom writes version and flags
  // itself.
  const std::string mdia = MovTestFullAtom("mdhd", 0, mdhd) + MovTestFullAtom("hdlr", 0, hdlr.substr(4)) + minf;
  return MovTestAtom("trak", MovTestFullAtom("tkhd", 0xF, tkhd) + MovTestAtom("mdia", mdia));
}

}  // namespace

// Places the media of the tracks one after another, without interleaving, and records each chunk's
// start relative to the media. The order of the atoms then decides how the absolute offsets are
// found.
std::string MovTestFile(const std::vector<MovTestTrack>& tracks, const MovTestLayout& layout) {
  const std::string ftyp = MovTestAtom("ftyp", std::string("qt  \0\0\2\0qt  ", 12));
  std::string media;
  std::vector<std::vector<uint64_t>> chunks(tracks.size());
  std::vector<std::vector<size_t>> at(tracks.size());
  for (size_t n = 0; n < tracks.size(); ++n) {
    const MovTestTrack& t = tracks[n];
    // Each string of a sound track is a whole chunk, so chunkSampleCounts must have one entry per
    // string; in other tracks samplesPerChunk strings form a chunk.
    const size_t per = t.sound ? 1 : std::max<uint32_t>(t.samplesPerChunk, 1);
    for (size_t i = 0; i < t.samples.size(); ++i) {
      if (i % per == 0) at[n].push_back(media.size());
      media += t.samples[i];
    }
  }
  // Can be called repeatedly: the atom's size is the same for any mediaStart, and only the stored
  // offsets change.
  auto build = [&](uint64_t mediaStart) {
    std::string traks;
    for (size_t n = 0; n < tracks.size(); ++n) {
      std::vector<uint64_t> offsets;
      for (size_t o : at[n]) offsets.push_back(mediaStart + o);
      traks += TrackAtom(tracks[n], offsets, uint32_t(n + 1));
    }
    std::string mvhd(8, '\0');
    MovTestAppend32(mvhd, layout.movieTimescale);
    MovTestAppend32(mvhd, 0);
    mvhd += std::string(80, '\0');
    MovTestAppend32(mvhd, uint32_t(tracks.size() + 1));
    return MovTestAtom("moov", MovTestFullAtom("mvhd", 0, mvhd) + traks);
  };
  const uint64_t header = layout.mdat64 ? 16 : 8;
  std::string mdat;
  // A size of 0 means that the atom runs to the end of the file, so it has to be last; the moov
  // atom therefore goes first below, whatever moovFirst says.
  if (layout.mdatSizeZero) {
    mdat = std::string("\0\0\0\0mdat", 8) + media;
  } else {
    mdat = layout.mdat64 ? MovTestAtom64("mdat", media) : MovTestAtom("mdat", media);
  }
  if (layout.moovFirst || layout.mdatSizeZero) {
    // The offsets depend on the size of the atom that contains them, so it is built once with a
    // start of 0 to measure it and again with the real start.
    const size_t moovSize = build(0).size();
    const uint64_t start = ftyp.size() + moovSize + layout.extraTop.size() + header;
    return ftyp + build(start) + layout.extraTop + mdat;
  }
  // With the moov atom last, nothing of unknown size precedes the media: 20 bytes of ftyp and an
  // 8-byte header put it at 28 when extraTop is empty.
  const uint64_t start = ftyp.size() + layout.extraTop.size() + header;
  return ftyp + layout.extraTop + mdat + build(start);
}

namespace {

// Aligns the row's own length, not its position in the string: 15 bytes at an alignment of 4
// become 16. The alignment must be at least 1.
void Pad(std::string& s, size_t rowStart, uint32_t align) {
  while ((s.size() - rowStart) % align) s += '\0';
}

}  // namespace

std::string MovTestPackRgb8(const char* format, uint16_t depth, const std::vector<uint8_t>& bgra, uint32_t width,
                            uint32_t height, uint32_t rowAlign) {
  // Byte order of each pixel as indexes into B, G, R, A.
  const char* order = !std::strcmp(format, "ARGB") ? "\3\2\1\0"
                      : !std::strcmp(format, "ABGR") ? "\3\0\1\2"
                      : !std::strcmp(format, "BGRA") ? "\0\1\2\3"
                      : !std::strcmp(format, "RGBA") ? "\2\1\0\3"
                      : depth == 32             ? "\3\2\1\0"
                                                : "\2\1\0\0";
  std::string s;
  for (uint32_t y = 0; y < height; ++y) {
    const size_t start = s.size();
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
      // Keeps the top five bits of each colour and leaves the highest bit 0: R 255, G 16, B 8
      // gives 31 << 10 | 2 << 5 | 1 = 0x7C41.
      if (!std::strcmp(format, "raw ") && depth == 16) {
        MovTestAppend16(s, uint32_t(p[2] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | p[0] >> 3);
        continue;
      }
      for (int i = 0; i < (depth == 24 ? 3 : 4); ++i) s += char(p[uint8_t(order[i])]);
    }
    Pad(s, start, rowAlign);
  }
  return s;
}

// The chroma planes have full width for all formats; the 4:2:2 ones take the values at even
// columns and ignore the odd ones.
std::string MovTestPackYuv8(const char* format, const std::vector<uint8_t>& y, const std::vector<uint8_t>& cb,
                            const std::vector<uint8_t>& cr, const std::vector<uint8_t>& a, uint32_t width,
                            uint32_t height, uint32_t rowAlign) {
  const std::string f = format;
  std::string s;
  for (uint32_t row = 0; row < height; ++row) {
    const size_t start = s.size();
    const size_t base = size_t(row) * width;
    if (f == "v308" || f == "v408") {
      for (uint32_t x = 0; x < width; ++x) {
        const size_t i = base + x;
        if (f == "v308") s += {char(cr[i]), char(y[i]), char(cb[i])};
        else s += {char(cb[i]), char(y[i]), char(cr[i]), char(a[i])};
      }
    } else {
      for (uint32_t x = 0; x < width; x += 2) {
        const size_t i = base + x;
        // An odd width leaves the last pair without a second pixel, whose luma is then written as
        // 0.
        const uint8_t y1 = x + 1 < width ? y[i + 1] : 0;
        // yuv2 stores chroma as signed bytes: flipping the top bit turns the neutral 128 into 0.
        const uint8_t u = f == "yuv2" ? cb[i] ^ 0x80 : cb[i], v = f == "yuv2" ? cr[i] ^ 0x80 : cr[i];
        if (f == "2vuy") s += {char(u), char(y[i]), char(v), char(y1)};
        else s += {char(y[i]), char(u), char(y1), char(v)};
      }
    }
    Pad(s, start, rowAlign);
  }
  return s;
}

std::string MovTestPackV210(const std::vector<uint16_t>& y, const std::vector<uint16_t>& cb,
                            const std::vector<uint16_t>& cr, uint32_t width, uint32_t height) {
  // Six pixels take 16 bytes and rows are padded to groups of 48 pixels, or 128 bytes: a width of
  // 50 needs two groups, 256 bytes.
  const size_t rowBytes = (width + 47) / 48 * 128;
  std::string s;
  for (uint32_t row = 0; row < height; ++row) {
    std::string line;
    const size_t base = size_t(row) * width;
    // Columns past the width read as 0, so the last group of six needs no special case.
    auto Y = [&](uint32_t x) -> uint32_t { return x < width ? y[base + x] : 0; };
    auto U = [&](uint32_t x) -> uint32_t { return x < width ? cb[base + x] : 0; };
    auto V = [&](uint32_t x) -> uint32_t { return x < width ? cr[base + x] : 0; };
    for (uint32_t x = 0; x < width; x += 6) {
      // Three 10-bit values per word, lowest bits first, with chroma taken from even columns. A
      // value above 1023 would run into its neighbour.
      const uint32_t words[4] = {U(x) | Y(x) << 10 | V(x) << 20, Y(x + 1) | U(x + 2) << 10 | Y(x + 2) << 20,
                                 V(x + 2) | Y(x + 3) << 10 | U(x + 4) << 20, Y(x + 4) | V(x + 4) << 10 | Y(x + 5) << 20};
      for (uint32_t w : words) line += {char(w & 0xFF), char(w >> 8 & 0xFF), char(w >> 16 & 0xFF), char(w >> 24)};
    }
    line.resize(rowBytes, '\0');
    s += line;
  }
  return s;
}

std::string MovTestPackRgb10(const char* format, const std::vector<uint16_t>& rgb, uint32_t width, uint32_t height) {
  const std::string f = format;
  // r210 rows are padded to a multiple of 64 pixels, so a width of 65 is written as 128 pixels,
  // the extra ones 0.
  const uint32_t rowPixels = f == "r210" ? (width + 63) / 64 * 64 : width;
  std::string s;
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t x = 0; x < rowPixels; ++x) {
      uint32_t w = 0;
      if (x < width) {
        const uint16_t* p = &rgb[(size_t(row) * width + x) * 3];
        // r210 leaves the top two bits of the word empty, the other layouts the bottom two.
        w = f == "r210" ? uint32_t(p[0]) << 20 | uint32_t(p[1]) << 10 | p[2]
                        : uint32_t(p[0]) << 22 | uint32_t(p[1]) << 12 | uint32_t(p[2]) << 2;
      }
      // R10g has the same bit layout as the other non-r210 formats but is stored little-endian.
      if (f == "R10g") s += {char(w & 0xFF), char(w >> 8 & 0xFF), char(w >> 16 & 0xFF), char(w >> 24)};
      else MovTestAppend32(s, w);
    }
  }
  return s;
}

std::string MovTestPackRgb16(const char* format, const std::vector<uint16_t>& argb, uint32_t width, uint32_t height) {
  // The input is A, R, G, B per pixel; formats other than b64a start at index 1 and so leave alpha
  // out.
  const bool alpha = !std::strcmp(format, "b64a");
  std::string s;
  for (size_t i = 0; i < size_t(width) * height; ++i)
    for (int c = alpha ? 0 : 1; c < 4; ++c) MovTestAppend16(s, argb[i * 4 + c]);
  return s;
}

namespace {

void AnimationPixel(std::string& s, const uint8_t* p, uint16_t depth) {
  if (depth == 16) MovTestAppend16(s, uint32_t(p[2] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | p[0] >> 3);
  else if (depth == 24) s += {char(p[2]), char(p[1]), char(p[0])};
  else s += {char(p[3]), char(p[2]), char(p[1]), char(p[0])};
}

// The pixel as the frame shows it after a round trip through the depth.
bool SamePixel(const uint8_t* a, const uint8_t* b, uint16_t depth) {
  // Colours that differ in the lower three bits alone look equal at this depth: 8 and 15 match, 15
  // and 16 do not.
  if (depth == 16) return (a[0] >> 3) == (b[0] >> 3) && (a[1] >> 3) == (b[1] >> 3) && (a[2] >> 3) == (b[2] >> 3);
  return std::memcmp(a, b, depth == 24 ? 3 : 4) == 0;
}

}  // namespace

// Run-length encodes frames as differences from the one before. Lines without changes at the top
// and bottom are left out, and within a line unchanged pixels are skipped, repeats become runs and
// the rest is copied.
std::vector<std::string> MovTestEncodeAnimation(const std::vector<std::vector<uint8_t>>& frames, uint32_t width,
                                                uint32_t height, uint16_t depth, uint32_t keyInterval) {
  std::vector<std::string> out;
  for (size_t f = 0; f < frames.size(); ++f) {
    // Frame 0 is a key frame for any interval, so the frame before is never looked up where there
    // is none.
    const bool key = keyInterval == 0 || f % keyInterval == 0;
    const uint8_t* now = frames[f].data();
    const uint8_t* before = key ? nullptr : frames[f - 1].data();
    auto changed = [&](uint32_t y, uint32_t x) {
      return !before || !SamePixel(now + (size_t(y) * width + x) * 4, before + (size_t(y) * width + x) * 4, depth);
    };
    // Narrows the range to the lines from the first changed one up to, but not including, last. If
    // nothing changed, first reaches height and equals last.
    uint32_t first = 0, last = height;
    if (!key) {
      while (first < height && [&] {
        for (uint32_t x = 0; x < width; ++x)
          if (changed(first, x)) return false;
        return true;
      }())
        ++first;
      while (last > first && [&] {
        for (uint32_t x = 0; x < width; ++x)
          if (changed(last - 1, x)) return false;
        return true;
      }())
        --last;
    }
    std::string body;
    if (first == last) {
      // Nothing changed: an 8-byte sample (size and flags 0).
      std::string s;
      MovTestAppend32(s, 8);
      MovTestAppend16(s, 0);
      MovTestAppend16(s, 0);
      out.push_back(s);
      continue;
    }
    for (uint32_t y = first; y < last; ++y) {
      const uint8_t* row = now + size_t(y) * width * 4;
      body += char(1);  // skip byte: start at x = 0
      uint32_t x = 0;
      while (x < width) {
        uint32_t skip = 0;
        while (x + skip < width && !changed(y, x + skip)) ++skip;
        // The rest of the line is unchanged, and the end-of-line code is enough to leave it as it
        // was.
        if (x + skip == width) break;
        while (skip) {
          // A skip code moves on by up to 254 pixels.
          const uint32_t step = std::min<uint32_t>(skip, 254);
          body += char(0);
          // The stored number is one more than the pixels skipped, which is why a step stops at
          // 254: skipping 300 pixels writes 255 and then 47.
          body += char(step + 1);
          x += step;
          skip -= step;
        }
        // A run may cover unchanged pixels too, because it writes the value they already show. It
        // stops at 128, the largest count a negative byte can hold.
        uint32_t repeat = 1;
        while (x + repeat < width && repeat < 128 && SamePixel(row + (x + repeat) * 4, row + x * 4, depth)) ++repeat;
        // Runs of two are left to the literal branch. Codes thus start at -3 and cannot be
        // mistaken for -1, which ends a line.
        if (repeat >= 3) {
          body += char(-int(repeat));
          AnimationPixel(body, row + x * 4, depth);
          x += repeat;
          continue;
        }
        // The skip loop stopped at a changed pixel, so the count is at least 1; a 0 here would
        // read as a skip code. Repeats that begin inside the stretch are copied like other pixels.
        uint32_t literal = 0;
        while (x + literal < width && literal < 127 && changed(y, x + literal)) ++literal;
        body += char(literal);
        for (uint32_t i = 0; i < literal; ++i) AnimationPixel(body, row + (x + i) * 4, depth);
        x += literal;
      }
      body += char(-1);
    }
    std::string s;
    const bool partial = first != 0 || last != height;
    MovTestAppend32(s, uint32_t(body.size() + (partial ? 14 : 6)));
    MovTestAppend16(s, partial ? 8 : 0);
    if (partial) {
      MovTestAppend16(s, first);
      MovTestAppend16(s, 0);
      MovTestAppend16(s, last - first);
      MovTestAppend16(s, 0);
    }
    out.push_back(s + body);
  }
  return out;
}

// Writes 34 bytes per channel for each 64 frames: a 2-byte header and 64 four-bit codes. Channels
// alternate block by block, and the last block is filled up with silence, so 65 mono samples give
// 68 bytes.
std::string MovTestEncodeIma4(const std::vector<int16_t>& pcm, uint32_t channels) {
  const size_t frames = pcm.size() / channels;
  std::string out;
  std::vector<int32_t> predictor(channels, 0), index(channels, 0);
  for (size_t block = 0; block < (frames + 63) / 64; ++block) {
    for (uint32_t c = 0; c < channels; ++c) {
      // The header keeps the top 9 bits of the predictor; decoding starts from that value.
      const int32_t headerPredictor = predictor[c] & ~0x7F;
      // The step index is at most 88 and so fits in the seven bits cleared from the predictor.
      MovTestAppend16(out, uint32_t(headerPredictor & 0xFF80) | uint32_t(index[c]));
      int32_t p = int16_t(headerPredictor);
      int32_t step = index[c];
      uint8_t bytes[32] = {};
      for (int k = 0; k < 64; ++k) {
        const size_t frame = block * 64 + size_t(k);
        const int32_t sample = frame < frames ? pcm[frame * channels + c] : 0;
        const int32_t stepSize = MovIma4StepTable[step];
        int32_t diff = sample - p;
        uint8_t code = 0;
        if (diff < 0) {
          code = 8;
          diff = -diff;
        }
        // Repeats the decoder's sum, so that the predictor follows what will be heard. With a step
        // size of 16 and a difference of 21, delta starts at 2, gains 16 for bit 4 and 4 for bit
        // 1, and code 5 moves the predictor by 22.
        int32_t delta = stepSize >> 3;
        if (diff >= stepSize) { code |= 4; diff -= stepSize; delta += stepSize; }
        if (diff >= stepSize >> 1) { code |= 2; diff -= stepSize >> 1; delta += stepSize >> 1; }
        if (diff >= stepSize >> 2) { code |= 1; delta += stepSize >> 2; }
        p = std::clamp(code & 8 ? p - delta : p + delta, -32768, 32767);
        step = std::clamp(step + MovIma4IndexTable[code], 0, 88);
        // The earlier sample takes the low half of the byte: codes 5 and 9 give 0x95.
        bytes[k / 2] |= uint8_t(k % 2 ? code << 4 : code);
      }
      out.append(reinterpret_cast<const char*>(bytes), 32);
      // Predictor and step carry over per channel, so the next block continues where this one
      // ended.
      predictor[c] = p;
      index[c] = step;
    }
  }
  return out;
}
